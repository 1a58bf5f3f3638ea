#pragma once

#include <string_view>

namespace tsm {

// The length of the longest prefix of `s` of at most `max` bytes that does not end inside a
// UTF-8 character.
inline size_t utf8_prefix(std::string_view s, size_t max) {
    if (s.size() <= max)
        return s.size();
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace tsm
