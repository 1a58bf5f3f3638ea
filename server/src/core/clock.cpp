/*
 * Formats system-clock times as UTC ISO-8601 text with milliseconds, and gives the current time in
 * whole Unix seconds.
 */
#include "core/clock.h"

#include <cstdio>
#include <ctime>

namespace tsm {

std::string iso8601(std::chrono::system_clock::time_point when) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // The milliseconds are split into whole seconds for gmtime_r and a remainder for the fraction:
    // 1500 ms past the epoch gives 1970-01-01T00:00:01.500Z.
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return buffer;
}

std::string iso8601_now() {
    return iso8601(std::chrono::system_clock::now());
}

int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace tsm
