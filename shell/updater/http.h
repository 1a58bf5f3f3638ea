#pragma once
// HTTPS GET on libcurl: only https (redirects included), the system trust store or SSL_CERT_FILE.

#include "tsm/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tsm::updater {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    // A successful response whose body would exceed this many bytes fails: at once when its
    // Content-Length says so, else as soon as the received bytes pass it.
    std::optional<uint64_t> max_body;
};

// The error text of a body over HttpRequest::max_body.
std::string body_too_large(uint64_t limit);

struct HttpResponse {
    long status = 0;
    std::string reason;                     // "Not Found"; canonical text when the peer sent none
    std::optional<uint64_t> content_length; // of the final response, when announced
    std::vector<uint8_t> body;              // collected only for successful statuses
    bool success() const { return status >= 200 && status < 300; }
    std::string status_text() const { return std::to_string(status) + " " + reason; }
};

// Called with each piece of a successful response's body as it arrives.
using ChunkHandler =
    std::function<void(std::span<const uint8_t> piece, std::optional<uint64_t> content_length)>;

// Transport failures (no connection, TLS, cut-off body) are errors with the HTTP stack's text;
// a non-success status is not an error here (the body is then dropped unread).
Result<HttpResponse> http_get(const HttpRequest& request, const ChunkHandler& on_chunk = {});

std::string canonical_reason(long status);

} // namespace tsm::updater
