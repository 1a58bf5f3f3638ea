#pragma once

#include <functional>
#include <map>
#include <string>

#include "http/message.h"

namespace tsm::http {

using Handler = std::function<Response(const Request&)>;

// Exact-path routes by method, and one fallback for everything else (static files).
// Adds the CORS headers to every reply and answers preflights itself.
class Router {
  public:
    void add(const std::string& method, const std::string& path, Handler handler);
    void set_fallback(Handler handler) { m_fallback = std::move(handler); }
    Response handle(const Request& request) const;

  private:
    std::map<std::string, std::map<std::string, Handler>> m_routes; // path -> method -> handler
    Handler m_fallback;
};

// Headers a browser page on another origin (the shell's page scheme) needs to call the service.
void add_cors_headers(const Request& request, Response& response);

} // namespace tsm::http
