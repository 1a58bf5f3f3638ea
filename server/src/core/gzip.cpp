#include "core/gzip.h"

#include <zlib.h>

#include <climits>

namespace tsm {

namespace {

constexpr int kGzipWindow = 15 + 16; // the largest window, in gzip framing
// A kept reply is compressed again after every change: the fastest level, which on JSON comes
// within a sixth of the default's size in under half its time.
constexpr int kLevel = 1;

} // namespace

Result<DeflatedPiece> deflate_piece(std::string_view text) {
    if (text.size() > UINT_MAX)
        return Error::internal("gzip: input too large");
    z_stream stream{};
    // Raw deflate: the pieces share one gzip header and trailer.
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error::internal("gzip: cannot start");
    DeflatedPiece piece;
    piece.size = text.size();
    piece.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    piece.data.resize(deflateBound(&stream, static_cast<uLong>(text.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(piece.data.data());
    stream.avail_out = static_cast<uInt>(piece.data.size());
    // A sync flush ends the piece byte-aligned with everything emitted, and not as the last block.
    int rc = deflate(&stream, Z_SYNC_FLUSH);
    size_t written = piece.data.size() - stream.avail_out;
    bool whole = rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
    deflateEnd(&stream);
    if (!whole)
        return Error::internal("gzip: compression failed");
    piece.data.resize(written);
    piece.data.shrink_to_fit();
    return piece;
}

std::string_view gzip_header() {
    static constexpr char header[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
    return std::string_view(header, sizeof header);
}

std::string gzip_end(const std::vector<const DeflatedPiece*>& pieces) {
    uLong crc = crc32(0, nullptr, 0);
    uint64_t size = 0;
    for (const auto* piece : pieces) {
        crc = crc32_combine(crc, piece->crc, static_cast<z_off_t>(piece->size));
        size += piece->size;
    }
    // An empty last block, then CRC-32 and size modulo 2^32, little-endian.
    std::string end = {'\x03', '\x00'};
    for (uint64_t v : {static_cast<uint64_t>(crc), size})
        for (int i = 0; i < 4; ++i)
            end += static_cast<char>((v >> (8 * i)) & 0xFF);
    return end;
}

Result<std::string> gunzip(std::string_view data, size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindow) != Z_OK)
        return Error::internal("gunzip: cannot start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        size_t got = sizeof chunk - stream.avail_out;
        if (out.size() + got > limit) {
            inflateEnd(&stream);
            return Error::bad_request("gunzip: more than the limit");
        }
        out.append(chunk, got);
        if (rc == Z_OK && got == 0 && stream.avail_in == 0)
            break; // truncated input
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return Error::bad_request("gunzip: not a whole gzip member");
    return out;
}

} // namespace tsm
