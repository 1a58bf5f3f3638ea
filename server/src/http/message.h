#pragma once
// The service's own request and reply types: handlers never see Boost.Beast.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tsm::http {

struct Request {
    std::string method;
    std::string target; // as sent: path and query
    std::string path;   // percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string remote_address;

    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> query_param(std::string_view name) const;
    // The token of an `Authorization: Bearer …` header.
    std::optional<std::string> bearer_token() const;
    // Whether Accept-Encoding allows a gzip body.
    bool accepts_gzip() const;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // When not empty, sent instead of `body`, in order: a reply kept by a cache goes out without
    // a copy, and one kept in parts without joining them.
    std::vector<std::shared_ptr<const std::string>> body_parts;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(int status, const nlohmann::json& value);
    static Response no_content();
    static Response text(int status, std::string content_type, std::string body);
    void set_header(std::string name, std::string value);
    // Adds a request header the reply depends on to Vary.
    void add_vary(std::string_view header);
};

int status_for(ErrorKind kind);
// `{"error": message}` with the status the error's kind maps to: every /api failure.
Response api_error(const Error& error);

// Splits "a=1&b=%20" into decoded pairs; '+' reads as a space.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);
std::string percent_decode(std::string_view text, bool plus_is_space);

} // namespace tsm::http
