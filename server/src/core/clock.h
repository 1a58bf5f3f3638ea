#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tsm {

// Timestamps are stored as ISO-8601 UTC text with milliseconds, which sorts as time does.
std::string iso8601(std::chrono::system_clock::time_point when);
std::string iso8601_now();
int64_t unix_seconds_now();

} // namespace tsm
