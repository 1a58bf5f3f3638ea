#include "core/gzip.h"

#include <zlib.h>

#include <climits>

namespace tsm {

namespace {

constexpr int kGzipWindow = 15 + 16; // the largest window, with a gzip header and trailer
// A kept reply is compressed again after every change: the fastest level, which on JSON comes
// within a sixth of the default's size in under half its time.
constexpr int kLevel = 1;

} // namespace

Result<std::string> gzip(std::string_view data) {
    if (data.size() > UINT_MAX)
        return Error::internal("gzip: input too large");
    z_stream stream{};
    if (deflateInit2(&stream, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Error::internal("gzip: cannot start");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    // Grown as it fills rather than sized for the worst case, which is larger than the input.
    std::string out;
    out.reserve(data.size() / 6 + 64);
    char chunk[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = deflate(&stream, Z_FINISH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return Error::internal("gzip: compression failed");
    return out;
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
