// Writes the embedded export to a directory, for serving it without the shell.
#pragma once
#include "assets/asset_table.h"
#include "core/result.h"

#include <filesystem>

namespace tessamer::shell {

// Keys must be plain relative paths (no "", "." or ".." segments).
bool is_safe_key(std::string_view key);
// Extracts into <parent>/client-<fingerprint> unless it is there already; returns that dir.
Result<std::filesystem::path> extract_assets(const AssetTable& table,
                                             const std::filesystem::path& parent);

} // namespace tessamer::shell
