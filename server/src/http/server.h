#pragma once

#include <chrono>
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
    // Each connection thread serves its share of the connections, quick handlers included; a
    // handler waiting on the database holds up only that share. Enough of them lets the writes
    // of many clients meet in one batch.
    unsigned connection_threads = 8;
    // For the handlers marked Pace::Long.
    unsigned worker_threads = 4;
    // A connection is closed when the next request takes longer than this to arrive, or a reply
    // longer than `write_timeout` to leave.
    std::chrono::milliseconds read_timeout{75'000};
    std::chrono::milliseconds write_timeout{30'000};
};

// HTTP/1.1 with keep-alive on Boost.Beast.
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
