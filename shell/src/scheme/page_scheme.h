// The page scheme: maps a request URL to an asset and builds the answer.
#pragma once
#include "assets/asset_table.h"
#include "config/settings.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessamer::shell {

inline constexpr std::string_view kSchemeName = "tessamer";
inline constexpr std::string_view kSchemeOrigin = "tessamer://localhost";

struct Resolution {
    std::string path; // decoded request path (no leading "/"), used for the content type
    std::string key;  // matched key, empty when nothing matched
};

// Cut at "?"/"#", strip the origin and one trailing "/", percent-decode, then try
// path, path.html, path/index.html and index.html.
Resolution resolve_request(std::string_view url, const AssetTable& table);

std::string percent_decode(std::string_view in);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(std::string_view in);
// Content type from the leading bytes, else from the requested path's extension.
std::string content_type_for(std::string_view body, std::string_view requested_path);
// The configured policy with 'self' ensured and the hashes appended to script-src.
std::string page_csp(const std::string& configured, const std::vector<std::string_view>& hashes);

struct SchemeAnswer {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type included
    std::string body;
};

SchemeAnswer answer_request(std::string_view url, const AssetTable& table,
                            const std::string& configured_csp);

} // namespace tessamer::shell
