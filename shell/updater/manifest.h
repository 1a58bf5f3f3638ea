#pragma once
// The release feed: endpoint templates and the release manifest the feed serves.

#include "tsm/result.h"
#include "version.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsm::updater {

inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct PlatformEntry {
    std::string url;
    std::string signature; // Base64 of the .minisig file
};

struct ReleaseManifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date; // RFC 3339, validated
    std::optional<PlatformEntry> single; // url + signature at the top level
    std::map<std::string, PlatformEntry> platforms;
    nlohmann::json raw;
};

Status check_endpoint(std::string_view url);

struct PlaceholderValues {
    std::string current_version;
    std::string target;
    std::string arch;
    std::optional<std::string> bundle_type; // left in place when unknown
};

// Fills {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, also when URL parsing has
// percent-encoded the braces (%7B%7B...%7D%7D).
std::string fill_placeholders(std::string_view url, const PlaceholderValues& values);

Result<ReleaseManifest> parse_manifest(const nlohmann::json& doc);

// Looks the keys up in order (the single-platform form answers every key).
Result<PlatformEntry> find_platform(const ReleaseManifest& manifest,
                                    const std::vector<std::string>& keys);

bool is_rfc3339(std::string_view text);

} // namespace tsm::updater
