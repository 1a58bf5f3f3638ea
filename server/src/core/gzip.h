#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tsm {

// The data of a gzip member; fails on anything else or on more than `limit` bytes.
Result<std::string> gunzip(std::string_view data, size_t limit);

// Text deflated on its own, so that pieces can be joined into one gzip member (as pigz does) and
// a changed piece compressed again without the rest: each ends on a byte boundary, none is last.
struct DeflatedPiece {
    std::string data;
    uint32_t crc = 0; // CRC-32 of the text
    size_t size = 0;  // bytes of text
};
Result<DeflatedPiece> deflate_piece(std::string_view text);
// The framing of a gzip member made of pieces: the header, and the end written after the last.
std::string_view gzip_header();
std::string gzip_end(const std::vector<const DeflatedPiece*>& pieces);

} // namespace tsm
