#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build) and their order.

#include "tsm/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsm::updater {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre; // pre-release identifiers
    std::string build;            // ignored for ordering

    // Leading "v" characters are dropped: v1.2.3 and 1.2.3 are the same version.
    static Result<Version> parse(std::string_view text);
    std::string to_string() const;
};

std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) {
    return compare(a, b) < 0;
}
inline bool operator>(const Version& a, const Version& b) {
    return compare(a, b) > 0;
}
inline bool operator==(const Version& a, const Version& b) {
    return compare(a, b) == 0;
}

} // namespace tsm::updater
