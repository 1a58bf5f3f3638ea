// The embedded export: Brotli-compressed files keyed by path, plus the script hashes.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessamer::shell {

// Layout written by the asset generator (shell/build/assetgen.cpp).
struct AssetEntry {
    std::string_view key;     // "/index.html"; entries are sorted by key
    std::uint32_t offset;     // into the blob; keys with equal content share one range
    std::uint32_t size;       // compressed size
    std::uint32_t raw_size;   // decompressed size
    std::uint32_t hash_begin; // page script hashes: page_hashes[hash_begin, +hash_count)
    std::uint32_t hash_count;
};

struct AssetTableData {
    const AssetEntry* entries;
    std::size_t entry_count;
    const unsigned char* blob;
    std::size_t blob_size;
    const std::string_view* global_hashes;
    std::size_t global_hash_count;
    const std::string_view* page_hashes;
    std::size_t page_hash_count;
};

class AssetTable {
  public:
    explicit AssetTable(const AssetTableData& data) : data_(data) {}

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Decompressed bytes of `key`, or nothing when the key is absent.
    std::optional<std::string> load(std::string_view key) const;
    // Global script hashes followed by the page hashes of `key`.
    std::vector<std::string_view> script_hashes(std::string_view key) const;

    std::span<const AssetEntry> entries() const { return {data_.entries, data_.entry_count}; }
    std::span<const std::string_view> global_hashes() const {
        return {data_.global_hashes, data_.global_hash_count};
    }
    std::size_t stored_bytes() const { return data_.blob_size; }
    const AssetEntry* find(std::string_view key) const;

  private:
    AssetTableData data_;
};

// Bare Brotli decode of one stored range; exposed for the benchmark.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size,
                                         std::size_t raw_size);

} // namespace tessamer::shell
