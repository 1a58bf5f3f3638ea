/*
 * Reads what a request carries (headers, query pairs, bearer token, gzip acceptance), builds
 * replies, maps error kinds to statuses and decodes percent escapes. Header lookups ignore case
 * and return the first match, while query lookups compare exactly. Replies start from Response's
 * defaults, so JSON is the content type unless it is cleared or replaced.
 */
#include "http/message.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tsm::http {

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Sizes are compared first so std::equal never reads past name; bytes then compare in
        // lower case, so "Authorization" matches "authorization".
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> Request::bearer_token() const {
    auto value = header("authorization");
    // Seven is the length of "bearer " with its space, so a shorter value cannot hold a token.
    if (!value || value->size() < 7)
        return std::nullopt;
    std::string scheme = value->substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme != "bearer ")
        return std::nullopt;
    std::string token = value->substr(7);
    // Only leading spaces are dropped, so "Bearer   abc" gives "abc", and a header of just "Bearer
    // " gives no token.
    while (!token.empty() && token.front() == ' ')
        token.erase(token.begin());
    if (token.empty())
        return std::nullopt;
    return token;
}

bool Request::accepts_gzip() const {
    auto value = header("accept-encoding");
    if (!value)
        return false;
    // "gzip" or "gzip;q=0.5" allow it, "gzip;q=0" refuses it; "*" speaks for gzip when gzip is
    // not named.
    std::optional<bool> star;
    std::string_view rest = *value;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::string lowered;
        for (char c : item)
            if (c != ' ' && c != '\t')
                lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto semicolon = lowered.find(';');
        std::string coding = lowered.substr(0, semicolon);
        if (coding != "gzip" && coding != "*")
            continue;
        bool allowed = true;
        // Only a q= that is the first parameter is read: "gzip;q=0.5" parses 0.5 and allows,
        // "gzip;q=0" parses 0 and refuses, and digits strtod cannot read count as 0.
        if (semicolon != std::string::npos && lowered.compare(semicolon + 1, 2, "q=") == 0)
            allowed = std::strtod(lowered.c_str() + semicolon + 3, nullptr) > 0;
        // A named gzip decides at once, but "*" is only noted. So "*;q=0, gzip" still allows gzip,
        // "br, *" allows it through the star, and "br" alone refuses it.
        if (coding == "gzip")
            return allowed;
        star = allowed;
    }
    return star.value_or(false);
}

Response Response::json(int status, const nlohmann::json& value) {
    Response response;
    response.status = status;
    response.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

Response Response::no_content() {
    Response response;
    response.status = 204;
    // With the content type empty, the writer sends no Content-Type header.
    response.content_type.clear();
    return response;
}

Response Response::text(int status, std::string content_type, std::string body) {
    Response response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

void Response::set_header(std::string name, std::string value) {
    // Names match exactly, case included; the first match is replaced, and otherwise the header is
    // appended.
    for (auto& [key, existing] : headers) {
        if (key == name) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void Response::add_vary(std::string_view header) {
    // The name is added to the existing Vary value, as in "Accept-Encoding, Origin", so no second
    // Vary header is sent.
    for (auto& [key, existing] : headers) {
        if (key == "Vary") {
            existing += ", ";
            existing += header;
            return;
        }
    }
    headers.emplace_back("Vary", std::string(header));
}

int status_for(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::BadRequest:
        return 400;
    case ErrorKind::Unauthorized:
        return 401;
    case ErrorKind::Forbidden:
        return 403;
    case ErrorKind::NotFound:
        return 404;
    case ErrorKind::Conflict:
        return 409;
    case ErrorKind::PayloadTooLarge:
        return 413;
    case ErrorKind::Unprocessable:
        return 422;
    case ErrorKind::TooManyRequests:
        return 429;
    case ErrorKind::Unavailable:
        return 503;
    case ErrorKind::Internal:
        return 500;
    }
    // Reached only by a value outside the listed kinds.
    return 500;
}

Response api_error(const Error& error) {
    // Internal details (SQL, paths) are logged by the caller, never sent.
    std::string message = error.kind == ErrorKind::Internal ? "서버 오류가 발생했습니다"
                          : error.kind == ErrorKind::Unavailable
                              ? "서버가 잠시 응답할 수 없습니다. 다시 시도해 주세요"
                              : error.message;
    return Response::json(status_for(error.kind), {{"error", message}});
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two more characters, so a "%" at the end or followed by non-hex digits
        // is kept as is: "%zz" stays "%zz".
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // A decoded byte skips the plus rule, so "%2B" gives "+" while a bare "+" may
                // become a space.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty parts, as between "&&" or after a trailing "&", are skipped.
        if (part.empty())
            continue;
        auto eq = part.find('=');
        // A part without "=" gets an empty value, and only the first "=" splits, so "a=b=c" gives
        // "a" and "b=c".
        if (eq == std::string_view::npos)
            out.emplace_back(percent_decode(part, true), "");
        else
            out.emplace_back(percent_decode(part.substr(0, eq), true),
                             percent_decode(part.substr(eq + 1), true));
    }
    return out;
}

} // namespace tsm::http
