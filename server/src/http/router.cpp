/*
 * Dispatches requests by exact path and method, answers preflights, and reports wrong methods and
 * unknown API paths. Every reply handle builds gets the CORS headers. The server calls pace before
 * handle to choose a thread, and pace looks routes up the same way handle does.
 */
#include "http/router.h"

namespace tsm::http {

void add_cors_headers(const Request& request, Response& response) {
    // Bearer tokens, never cookies, so any origin may read the replies.
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_header("Access-Control-Expose-Headers", "X-Supabase-Api-Version");
    if (request.method == "OPTIONS") {
        response.set_header("Access-Control-Allow-Methods",
                            "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        response.set_header("Access-Control-Allow-Headers",
                            "authorization, apikey, content-type, x-client-info, "
                            "x-supabase-api-version, accept, accept-profile, content-profile, "
                            "prefer, x-upsert");
        // Browsers may cache this preflight answer for 86400 seconds, one day.
        response.set_header("Access-Control-Max-Age", "86400");
    }
    response.add_vary("Origin");
}

void Router::add(const std::string& method, const std::string& path, Handler handler, Pace pace) {
    // A second add for the same path and method replaces the first.
    m_routes[path][method] = Route{std::move(handler), pace};
}

const Router::Route* Router::find(const std::string& path, const std::string& method) const {
    auto routes = m_routes.find(path);
    if (routes == m_routes.end())
        return nullptr;
    // HEAD is served by the GET route; the server drops the body when writing.
    auto route = routes->second.find(method == "HEAD" ? "GET" : method);
    return route == routes->second.end() ? nullptr : &route->second;
}

Pace Router::pace(const Request& request) const {
    const Route* route = find(request.path, request.method);
    // Requests with no route, such as those the fallback serves, count as quick.
    return route ? route->pace : Pace::Quick;
}

Response Router::handle(const Request& request) const {
    Response response;
    // Any OPTIONS request is treated as a preflight and gets 204 before routes are consulted,
    // whatever the path.
    if (request.method == "OPTIONS") {
        response = Response::no_content();
    } else if (const Route* route = find(request.path, request.method)) {
        response = route->handler(request);
    } else if (auto path = m_routes.find(request.path); path != m_routes.end()) {
        std::string allowed;
        // The map keeps methods sorted, so Allow reads as "GET, POST".
        for (const auto& [name, unused] : path->second)
            allowed += (allowed.empty() ? "" : ", ") + name;
        response =
            Response::json(405, {{"error", "허용되지 않는 메서드입니다: " + request.method}});
        response.set_header("Allow", allowed);
    } else if (request.path.starts_with("/api/") || request.path == "/api") {
        response = Response::json(404, {{"error", "알 수 없는 API 경로입니다: " + request.path}});
    } else if (m_fallback) {
        response = m_fallback(request);
    } else {
        response = Response::json(404, {{"error", "not found"}});
    }
    add_cors_headers(request, response);
    return response;
}

} // namespace tsm::http
