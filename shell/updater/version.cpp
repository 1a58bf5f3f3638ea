/*
 * Parses semantic version text into a Version, prints it back, and orders two versions. Parsing
 * removes any leading 'v' characters and then cuts off the build part at the first '+'. Next it
 * cuts off the pre-release identifiers at the first '-', and finally it requires exactly three
 * numeric core fields. Comparison looks at major, minor and patch, then at pre-release
 * identifiers; the build never affects the order. to_string prints without the stripped 'v' and
 * otherwise reproduces the accepted text.
 */
#include "version.h"

#include <charconv>

namespace tsm::updater {
namespace {

bool is_numeric(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

Result<uint64_t> parse_number(std::string_view s, std::string_view whole) {
    auto bad = [&] { return Error{"invalid semantic version: \"" + std::string(whole) + "\""}; };
    // A lone "0" passes but "01" fails. A value too large for uint64_t makes from_chars report an
    // error, so it is rejected here as well.
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0'))
        return bad();
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size())
        return bad();
    return n;
}

// Empty pieces are kept, so "1..2" or a trailing '.' produces an empty part that the numeric and
// identifier checks then reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
    std::string_view whole = text;
    // Several 'v's are all stripped, so "vv1.2.3" parses. The error message still quotes the
    // untouched text.
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    auto bad = [&] { return Error{"invalid semantic version: \"" + std::string(whole) + "\""}; };

    Version v;
    // The build is removed first because build identifiers may contain '-'. For "1.0.0+b-5",
    // searching for '-' first would take "5" as a pre-release.
    if (size_t plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        for (auto id : split(build, '.')) {
            if (!is_identifier(id))
                return bad();
        }
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            // Only all-digit identifiers are held to the leading-zero rule: "01" fails, while
            // "a01" and "-01" pass.
            if (!is_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0'))
                return bad();
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return bad();
    v.major = TRY(parse_number(core[0], whole));
    v.minor = TRY(parse_number(core[1], whole));
    v.patch = TRY(parse_number(core[2], whole));
    return v;
}

std::string Version::to_string() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i)
        s += (i == 0 ? "-" : ".") + pre[i];
    if (!build.empty())
        s += "+" + build;
    return s;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A release ranks above any of its pre-releases.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() <=> b.pre.empty();
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        bool xn = is_numeric(x);
        bool yn = is_numeric(y);
        // Comparing by length and then by text orders numbers correctly, so "2" comes before "10".
        if (xn && yn) {
            // No leading zeros, so longer means larger.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
            if (auto c = x <=> y; c != 0)
                return c;
            continue;
        }
        // Within a pre-release, a numeric identifier ranks below an alphanumeric one: "1" <
        // "alpha".
        if (xn != yn)
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        if (auto c = x <=> y; c != 0)
            return c;
    }
    // When every shared identifier is equal, the longer list is greater: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.pre.size() <=> b.pre.size();
}

} // namespace tsm::updater
