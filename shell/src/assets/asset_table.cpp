/*
 * Looks up packed assets by key and decompresses them on demand. find binary-searches the entries,
 * which must be sorted by key. load Brotli-decodes an entry's slice of the blob, and script_hashes
 * joins the global hashes with the entry's own.
 */
#include "assets/asset_table.h"

#include <algorithm>
#include <brotli/decode.h>

namespace tessamer::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
    auto all = entries();
    auto it = std::lower_bound(all.begin(), all.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == all.end() || it->key != key)
        return nullptr;
    return &*it;
}

// Succeeds only when the output is exactly raw_size bytes; a failed decode or a result of any
// other size gives nullopt.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size,
                                         std::size_t raw_size) {
    std::string out(raw_size, '\0');
    std::size_t out_size = raw_size;
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(size, data, &out_size, dst) != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    if (out_size != raw_size)
        return std::nullopt;
    return out;
}

std::optional<std::string> AssetTable::load(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (!e)
        return std::nullopt;
    return brotli_decode(data_.blob + e->offset, e->size, e->raw_size);
}

// The global hashes come first, then the page's own; an unknown key gets only the global ones.
std::vector<std::string_view> AssetTable::script_hashes(std::string_view key) const {
    std::vector<std::string_view> out(data_.global_hashes,
                                      data_.global_hashes + data_.global_hash_count);
    if (const AssetEntry* e = find(key))
        out.insert(out.end(), data_.page_hashes + e->hash_begin,
                   data_.page_hashes + e->hash_begin + e->hash_count);
    return out;
}

} // namespace tessamer::shell
