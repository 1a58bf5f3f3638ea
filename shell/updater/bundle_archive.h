#pragma once
// Unpacking an update archive (gzip-compressed tar of one bundle directory) into a directory.

#include "tsm/result.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace tsm::updater {

// Every entry's first path component (the bundle directory's own name) is dropped and the rest is
// written below `dest`, which must exist. Refused, failing the whole extraction: absolute paths,
// ".." components, entries that would be written through a symbolic link, entries other than
// files, directories and links, and archives whose entries do not all sit in one top directory.
// Only access permission bits are kept. On failure `dest` may hold a partial tree; the caller
// removes it.
Status extract_bundle_archive(std::span<const uint8_t> archive, const std::filesystem::path& dest);

} // namespace tsm::updater
