/*
 * Reads the release feed. check_endpoint accepts only https endpoints, and fill_placeholders puts
 * the running app's values into the endpoint template. parse_manifest turns the feed's JSON into a
 * ReleaseManifest, and find_platform picks the download entry for this machine. Parsing keeps the
 * raw JSON and validates the version through Version::parse and pub_date through is_rfc3339. It
 * accepts either a top-level url and signature or a platforms object, and stops at the first bad
 * field with an error.
 */
#include "manifest.h"

#include <algorithm>
#include <cctype>

namespace tsm::updater {
namespace {

// tolower gets an unsigned char value because a negative char would be outside its domain.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Scanning resumes after the inserted text, so a replacement that contains `from` is not expanded
// again; an empty `from` returns at once instead of looping forever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// A missing or null field gives an empty string when optional and an error when required; a
// present non-string value is an error either way.
Result<std::string> string_field(const nlohmann::json& obj, const char* name, bool required) {
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) {
        if (required)
            return Error{std::string("missing field `") + name + "`"};
        return std::string();
    }
    if (!it->is_string())
        return Error{std::string("invalid type for field `") + name + "`: expected a string"};
    return it->get<std::string>();
}

Result<PlatformEntry> platform_entry(const nlohmann::json& value, const std::string& key) {
    if (!value.is_object())
        return Error{"invalid platform entry `" + key + "`: expected an object"};
    PlatformEntry entry;
    entry.url = TRY(string_field(value, "url", true));
    entry.signature = TRY(string_field(value, "signature", true));
    return entry;
}

// Bounds are checked first, so callers may probe past the end; e.g. digits("12", 1, 2) is false.
bool digits(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size())
        return false;
    for (size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

// Assumes digits() already passed for the same range; e.g. "0931" read at 2 for 2 gives 31.
int number(std::string_view s, size_t pos, size_t n) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

} // namespace

Status check_endpoint(std::string_view url) {
    if (lower(url.substr(0, 8)) != "https://")
        return Error{kInsecureEndpoint};
    return {};
}

std::string fill_placeholders(std::string_view url, const PlaceholderValues& values) {
    std::string out(url);
    std::vector<std::pair<std::string, std::string>> names = {
        {"current_version", values.current_version},
        {"target", values.target},
        {"arch", values.arch},
    };
    if (values.bundle_type)
        names.emplace_back("bundle_type", *values.bundle_type);
    for (const auto& [name, value] : names) {
        replace_all(out, "{{" + name + "}}", value);
        replace_all(out, "%7B%7B" + name + "%7D%7D", value);
        replace_all(out, "%7b%7b" + name + "%7d%7d", value);
    }
    return out;
}

bool is_rfc3339(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2))
        return false;
    // A length of at least 20 guarantees that the fixed positions up to 19 exist; 'T', 't' or a
    // space may separate date and time.
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ')
        return false;
    if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
        return false;
    int month = number(s, 5, 2), day = number(s, 8, 2), hour = number(s, 11, 2),
        minute = number(s, 14, 2), second = number(s, 17, 2);
    int year = number(s, 0, 4);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    // Every fourth year is a leap year, except centuries not divisible by 400; February then
    // allows 29 days, while e.g. month 4 allows 30, so day 31 fails.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0))
        return false;
    // A second of 60 is allowed to admit a leap second.
    if (hour > 23 || minute > 59 || second > 60)
        return false;
    size_t pos = 19;
    // An optional fraction needs at least one digit and may have any number of them.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
            ++pos;
        if (pos == start)
            return false;
    }
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z'))
        return pos + 1 == s.size();
    // A numeric offset must be exactly ±HH:MM and end the string; e.g. "+05:30" starting at pos
    // leaves pos + 6 == size.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        if (!digits(s, pos + 1, 2) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2) || pos + 6 != s.size())
            return false;
        return number(s, pos + 1, 2) <= 23 && number(s, pos + 4, 2) <= 59;
    }
    // A missing zone designator fails.
    return false;
}

Result<ReleaseManifest> parse_manifest(const nlohmann::json& doc) {
    if (!doc.is_object())
        return Error{"invalid release manifest: expected a JSON object"};
    ReleaseManifest m;
    // raw keeps the whole document, including members not parsed here.
    m.raw = doc;
    std::string version = TRY(string_field(doc, "version", true));
    m.version = TRY(Version::parse(version));
    std::string notes = TRY(string_field(doc, "notes", false));
    // string_field returns "" for a null or missing notes field, so presence is checked again to
    // leave notes unset rather than empty.
    if (doc.contains("notes") && !doc["notes"].is_null())
        m.notes = notes;
    if (doc.contains("pub_date") && !doc["pub_date"].is_null()) {
        std::string date = TRY(string_field(doc, "pub_date", false));
        if (!is_rfc3339(date))
            return Error{"invalid `pub_date`: \"" + date + "\" is not an RFC 3339 time"};
        m.pub_date = date;
    }

    bool has_url = doc.contains("url") && !doc["url"].is_null();
    bool has_sig = doc.contains("signature") && !doc["signature"].is_null();
    // When both top-level fields are present, the single form is chosen and any platforms object
    // is ignored. When only one is present and platforms is absent, the error names the missing
    // one.
    if (has_url && has_sig) {
        PlatformEntry entry;
        entry.url = TRY(string_field(doc, "url", true));
        entry.signature = TRY(string_field(doc, "signature", true));
        m.single = entry;
        return m;
    }
    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || platforms->is_null()) {
        if (has_url)
            return Error{"the `signature` field was not set on the updater response"};
        if (has_sig)
            return Error{"the `url` field was not set on the updater response"};
        return Error{"missing field `platforms`"};
    }
    if (!platforms->is_object())
        return Error{"invalid type for field `platforms`: expected an object"};
    // Each entry needs string url and signature; one bad entry fails the whole manifest.
    for (const auto& [key, value] : platforms->items())
        m.platforms[key] = TRY(platform_entry(value, key));
    return m;
}

Result<PlatformEntry> find_platform(const ReleaseManifest& manifest,
                                    const std::vector<std::string>& keys) {
    // The single form answers any key list, even an empty one.
    if (manifest.single)
        return *manifest.single;
    for (const auto& key : keys) {
        auto it = manifest.platforms.find(key);
        if (it != manifest.platforms.end())
            return it->second;
    }
    // The error names the last key tried, or an empty name when keys is empty.
    return Error{"the platform `" + (keys.empty() ? std::string() : keys.back()) +
                 "` was not found in the response `platforms` object"};
}

} // namespace tsm::updater
