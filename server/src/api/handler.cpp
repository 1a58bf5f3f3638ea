/*
 * Turns endpoint functions into HTTP handlers: each handler reads the bearer token, asks the
 * AuthService for the user, parses a non-empty body into a JSON object, calls the endpoint with a
 * Call and maps a returned Error through http::api_error. The three public wrappers share that
 * path and differ only in how a successful value becomes a 200 response, and the two string
 * helpers read fields of the parsed body.
 */
#include "api/handler.h"

#include "core/json_read.h"
#include "core/log.h"

namespace tsm::api {

namespace {

// Who is asking, the parsed body, and errors as `{"error": …}`; `reply` turns the endpoint's
// value into the response.
template <typename Body, typename Reply>
http::Handler authenticated(const auth::AuthService& auth, Body body, Reply reply) {
    // auth is held by reference, so the AuthService must outlive every handler made here.
    return [&auth, body = std::move(body), reply](const http::Request& request) {
        auto token = request.bearer_token();
        if (!token)
            return http::Response::json(401, {{"error", "로그인이 필요합니다"}});
        auto user = auth.authenticate(*token);
        if (!user.ok()) {
            // Only a failure of another kind is logged and mapped by its kind; an invalid or
            // expired token gets the fixed 401 below.
            if (user.error().kind != ErrorKind::Unauthorized) {
                log::error("api", user.error().message);
                return http::api_error(user.error());
            }
            return http::Response::json(401,
                                        {{"error", "로그인이 만료되었습니다. 다시 로그인하세요"}});
        }
        // An empty body becomes an empty object, so endpoints always receive an object.
        json parsed = json::object();
        if (!request.body.empty()) {
            // Depth is checked on the raw text, before parsing.
            if (json_too_deep(request.body))
                return http::Response::json(
                    400, {{"error", "요청 본문의 JSON이 너무 깊게 중첩되어 있습니다 (최대 " +
                                        std::to_string(kMaxJsonDepth) + "단계)"}});
            parsed = read_json(request.body);
            if (parsed.is_discarded())
                return http::Response::json(400, {{"error", "요청 본문이 올바른 JSON이 아닙니다"}});
            if (!parsed.is_object())
                return http::Response::json(400, {{"error", "요청 본문은 JSON 객체여야 합니다"}});
        }
        auto result = body(Call{user.value(), request, parsed});
        if (!result.ok()) {
            const Error& error = result.error();
            // Only server-side kinds are logged; request errors just go back to the caller.
            if (error.kind == ErrorKind::Internal || error.kind == ErrorKind::Unavailable)
                log::error("api", request.method + " " + request.path + ": " + error.message);
            return http::api_error(error);
        }
        return reply(result.release_value());
    };
}

} // namespace

http::Handler endpoint(const auth::AuthService& auth, Endpoint body) {
    return authenticated(auth, std::move(body),
                         [](const json& value) { return http::Response::json(200, value); });
}

http::Handler text_endpoint(const auth::AuthService& auth, TextEndpoint body) {
    // The endpoint's text is sent unchanged as the body, labelled application/json.
    return authenticated(auth, std::move(body), [](std::string text) {
        return http::Response::text(200, "application/json", std::move(text));
    });
}

http::Handler response_endpoint(const auth::AuthService& auth, ResponseEndpoint body) {
    return authenticated(auth, std::move(body), [](http::Response response) { return response; });
}

Result<std::string> required_string(const json& body, const char* name) {
    auto it = body.find(name);
    // A missing field, a non-string and an empty string all give BadRequest; e.g. {"title": 5}
    // fails for "title".
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty())
        return Error::bad_request(std::string(name) + " 값이 필요합니다");
    return it->get<std::string>();
}

std::optional<std::string> optional_string(const json& body, const char* name) {
    auto it = body.find(name);
    // A non-string counts as absent, but an empty string is returned as it is.
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace tsm::api
