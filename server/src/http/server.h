#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "http/router.h"

namespace tsm::http {

class WebSocketAcceptor;

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    size_t body_limit = 10 * 1024 * 1024;
    unsigned io_threads = 2;
    unsigned worker_threads = 8;
};

// HTTP/1.1 with keep-alive on Boost.Beast. Network work runs on the I/O threads; handlers,
// which may block on the database or on password hashing, run on a separate worker pool.
class Server {
  public:
    Server(ServerOptions options, const Router& router, WebSocketAcceptor* websockets);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts serving; returns the bound port (useful when asked for port 0).
    Result<uint16_t> start();
    void stop();
    // Blocks until stop() is called.
    void wait();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace tsm::http
