#pragma once

#include <string>
#include <string_view>

namespace tsm {

// Version-4 UUID from the system's secure random source.
std::string new_uuid();
// Version-7 UUID: the time in milliseconds, then random bits. Records keyed by these land at the
// end of their indexes instead of in a random page, which keeps bulk inserts cheap.
std::string new_ordered_uuid();
// n random bytes as lower-case hex.
std::string random_hex(size_t bytes);
// Lower-case hex SHA-256 of the text: how tokens are kept at rest.
std::string sha256_hex(std::string_view text);
bool is_uuid(std::string_view text);
// Compares in time independent of where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace tsm
