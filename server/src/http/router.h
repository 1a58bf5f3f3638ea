#pragma once

#include <functional>
#include <map>
#include <string>

#include "http/message.h"

namespace tsm::http {

using Handler = std::function<Response(const Request&)>;

// How long a handler may hold its thread. Quick ones run on the connection's own thread; long
// ones (password hashing, building a large reply) go to a worker so they never hold up the other
// connections that share that thread.
enum class Pace { Quick, Long };

// Exact-path routes by method, and one fallback for everything else (static files).
// Adds the CORS headers to every reply and answers preflights itself.
class Router {
  public:
    void add(const std::string& method, const std::string& path, Handler handler,
             Pace pace = Pace::Quick);
    void set_fallback(Handler handler) { m_fallback = std::move(handler); }
    Response handle(const Request& request) const;
    Pace pace(const Request& request) const;

  private:
    struct Route {
        Handler handler;
        Pace pace;
    };
    const Route* find(const std::string& path, const std::string& method) const;

    std::map<std::string, std::map<std::string, Route>> m_routes; // path -> method -> route
    Handler m_fallback;
};

// Headers a browser page on another origin (the shell's page scheme) needs to call the service.
void add_cors_headers(const Request& request, Response& response);

} // namespace tsm::http
