#pragma once
// The one way an /api endpoint is written: who is asking is established first, the JSON body is
// parsed, and a returned Error becomes the `{"error": …}` reply.

#include <nlohmann/json.hpp>

#include <functional>

#include "auth/auth_service.h"
#include "core/result.h"
#include "http/router.h"

namespace tsm::api {

using nlohmann::json;

struct Call {
    const auth::Principal& user;
    const http::Request& request;
    const json& body; // the parsed JSON object; empty for a bodiless request
};

using Endpoint = std::function<Result<json>(const Call&)>;

http::Handler endpoint(const auth::AuthService& auth, Endpoint body);

// The same for large replies written with JsonWriter: the endpoint returns the JSON text.
using TextEndpoint = std::function<Result<std::string>(const Call&)>;
http::Handler text_endpoint(const auth::AuthService& auth, TextEndpoint body);

// The same for endpoints that shape the reply themselves (headers, a shared body).
using ResponseEndpoint = std::function<Result<http::Response>(const Call&)>;
http::Handler response_endpoint(const auth::AuthService& auth, ResponseEndpoint body);

// Body field readers with the user-facing errors of bad input.
Result<std::string> required_string(const json& body, const char* name);
std::optional<std::string> optional_string(const json& body, const char* name);

} // namespace tsm::api
