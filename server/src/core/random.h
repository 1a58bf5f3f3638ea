#pragma once

#include <string>
#include <string_view>

namespace tsm {

// Version-4 UUID from the system's secure random source.
std::string new_uuid();
// n random bytes as lower-case hex.
std::string random_hex(size_t bytes);
// Lower-case hex SHA-256 of the text: how tokens are kept at rest.
std::string sha256_hex(std::string_view text);
bool is_uuid(std::string_view text);
// Compares in time independent of where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace tsm
