/*
 * Serves HTTP over Boost.Beast. Connections are accepted on the first event loop and spread
 * round-robin over one loop per connection thread. There a Session reads each request, converts it
 * to the service's Request, routes it and writes the reply, repeating while keep-alive holds.
 * Quick routes are answered on the loop's thread; long ones run on the worker pool and their reply
 * is posted back to the loop. One timer per session closes connections that stop making progress,
 * and WebSocket upgrades go to the given acceptor.
 */
#include "http/server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.h"
#include "http/upgrade.h"

namespace tsm::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

using BeastRequest = bhttp::request<bhttp::string_body>;
// A body sent from several buffers kept elsewhere, several at a time, so each write gathers many.
struct PartsBody {
    using value_type = std::vector<asio::const_buffer>;

    // prepare_payload uses this sum for Content-Length.
    static std::uint64_t size(const value_type& parts) {
        std::uint64_t n = 0;
        for (const auto& part : parts)
            n += part.size();
        return n;
    }

    class writer {
      public:
        using const_buffers_type = std::vector<asio::const_buffer>;

        template <bool isRequest, class Fields>
        writer(const bhttp::header<isRequest, Fields>&, const value_type& parts) : m_parts(parts) {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (m_next >= m_parts.size())
                return boost::none;
            // Up to 64 buffers go out per call, with a flag telling whether more follow: 150 parts
            // go out as 64, 64 and 22, the last with false.
            size_t end = std::min(m_next + kPartsPerWrite, m_parts.size());
            const_buffers_type some(m_parts.begin() + static_cast<std::ptrdiff_t>(m_next),
                                    m_parts.begin() + static_cast<std::ptrdiff_t>(end));
            m_next = end;
            return std::make_pair(std::move(some), m_next < m_parts.size());
        }

      private:
        static constexpr size_t kPartsPerWrite = 64;
        const value_type& m_parts;
        size_t m_next = 0;
    };
};

using BeastResponse = bhttp::response<PartsBody>;

Request to_request(BeastRequest& in, const std::string& remote) {
    Request out;
    out.method = std::string(in.method_string());
    out.target = std::string(in.target());
    auto question = out.target.find('?');
    // The path keeps '+' as '+', while query pairs read it as a space.
    out.path = percent_decode(std::string_view(out.target).substr(0, question), false);
    if (question != std::string::npos)
        out.query = parse_query(std::string_view(out.target).substr(question + 1));
    for (const auto& field : in) {
        std::string name(field.name_string());
        // Names are lower-cased here, as Request::header's callers expect.
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    // The body is moved out; on_read has already taken version, keep-alive and method from the
    // request.
    out.body = std::move(in.body());
    out.remote_address = remote;
    return out;
}

// A reply on its way out: the body is either owned here or shared with a cache, and the Beast
// message only points at it, so megabytes are never copied.
struct Outgoing {
    std::string owned;
    std::vector<std::shared_ptr<const std::string>> shared;
    BeastResponse message;
};

std::shared_ptr<Outgoing> to_beast(Response&& in, unsigned version, bool keep_alive, bool head) {
    auto out = std::make_shared<Outgoing>();
    BeastResponse& m = out->message;
    // Beast's set replaces a field of the same name, so a handler's header overrides the Server or
    // Content-Type value set here.
    m.result(static_cast<bhttp::status>(in.status));
    m.version(version);
    m.set(bhttp::field::server, "tessamer");
    if (!in.content_type.empty())
        m.set(bhttp::field::content_type, in.content_type);
    for (const auto& [name, value] : in.headers)
        m.set(name, value);
    m.keep_alive(keep_alive);
    out->shared = std::move(in.body_parts);
    // Shared parts, when present, replace the owned body entirely.
    if (out->shared.empty()) {
        out->owned = std::move(in.body);
        m.body().emplace_back(out->owned.data(), out->owned.size());
    }
    for (const auto& part : out->shared)
        if (!part->empty())
            m.body().emplace_back(part->data(), part->size());
    // Content-Length is computed before a HEAD reply's body is dropped, so HEAD reports the length
    // a GET would send.
    m.prepare_payload();
    if (head)
        m.body() = {};
    return out;
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    struct Timeouts {
        std::chrono::milliseconds read;
        std::chrono::milliseconds write;
    };

    Session(tcp::socket socket, const Router& router, asio::thread_pool& workers,
            WebSocketAcceptor* websockets, size_t body_limit, Timeouts timeouts)
        : m_stream(std::move(socket)), m_quiet_timer(m_stream.get_executor()), m_router(router),
          m_workers(workers), m_websockets(websockets), m_body_limit(body_limit),
          m_timeouts(timeouts) {
        beast::error_code ec;
        // If this fails, the remote address stays empty and the session still runs.
        auto endpoint = m_stream.socket().remote_endpoint(ec);
        if (!ec)
            m_remote = endpoint.address().to_string();
    }

    void run() {
        // Runs on the stream's executor, the loop the socket was accepted onto, so every handler
        // of this session runs on that loop's thread.
        asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read(); });
    }

  private:
    void read() {
        // A Beast parser reads one message, so each request gets a fresh parser with its limits
        // set again; headers over 32 KiB fail the read.
        m_parser.emplace();
        m_parser->body_limit(m_body_limit);
        m_parser->header_limit(32 * 1024);
        close_if_quiet_for(m_timeouts.read);
        bhttp::async_read(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // A peer that closed, reset or went quiet, or a read cancelled by close, ends the session
        // without a reply.
        if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted ||
            ec == beast::error::timeout || ec == asio::error::connection_reset ||
            ec == asio::error::eof)
            return close();
        if (ec == bhttp::error::body_limit) {
            Response refused = Response::json(
                413, {{"error", "요청 본문이 너무 큽니다 (최대 " +
                                    std::to_string(m_body_limit / (1024 * 1024)) + " MiB)"}});
            // A blank request has no OPTIONS method, so only the basic CORS headers are added;
            // keep-alive false closes the connection once the 413 is written.
            Request bare;
            add_cors_headers(bare, refused);
            return send(std::move(refused), 11, false, false);
        }
        if (ec) {
            Response bad = Response::json(400, {{"error", "잘못된 HTTP 요청입니다"}});
            return send(std::move(bad), 11, false, false);
        }
        BeastRequest request = m_parser->release();
        if (beast::websocket::is_upgrade(request)) {
            std::string path(request.target().substr(0, request.target().find('?')));
            // The timer is disarmed first: with no deadline, its handler returns without closing a
            // socket the WebSocket may now own.
            m_closing_at.reset();
            m_quiet_timer.cancel();
            // A true result means the acceptor took the stream; otherwise the upgrade gets a 404
            // and the connection closes.
            if (m_websockets && m_websockets->accept(m_stream, request, path))
                return;
            Response missing = Response::json(404, {{"error", "no WebSocket endpoint here"}});
            return send(std::move(missing), request.version(), false, false);
        }
        unsigned version = request.version();
        bool keep_alive = request.keep_alive();
        bool head = request.method() == bhttp::verb::head;
        // A shared pointer lets the request survive the trip to a worker and back.
        auto converted = std::make_shared<Request>(to_request(request, m_remote));
        if (m_router.pace(*converted) == Pace::Quick)
            return send(respond(*converted), version, keep_alive, head);
        // The worker builds the reply, then posts the write back to the session's loop, so the
        // stream is written only from its own thread.
        asio::post(m_workers, [self = shared_from_this(), converted, version, keep_alive, head] {
            Response response = self->respond(*converted);
            asio::post(self->m_stream.get_executor(),
                       [self, response = std::move(response), version, keep_alive, head]() mutable {
                           self->send(std::move(response), version, keep_alive, head);
                       });
        });
    }

    Response respond(const Request& request) const {
        // A thrown exception skips the router's CORS step, so the headers are added to this 500
        // here; the exception text goes only to the log.
        try {
            return m_router.handle(request);
        } catch (const std::exception& e) {
            log::error("http", std::string("handler threw: ") + e.what());
            Response response = Response::json(500, {{"error", "서버 오류가 발생했습니다"}});
            add_cors_headers(request, response);
            return response;
        }
    }

    void send(Response response, unsigned version, bool keep_alive, bool head) {
        auto outgoing = to_beast(std::move(response), version, keep_alive, head);
        // The write deadline replaces the read deadline set before the request was read.
        close_if_quiet_for(m_timeouts.write);
        bhttp::async_write(m_stream, outgoing->message,
                           [self = shared_from_this(), outgoing](beast::error_code ec, size_t) {
                               // A write error or a reply without keep-alive ends the connection;
                               // otherwise the next request is read from the same stream.
                               if (ec || !outgoing->message.keep_alive())
                                   return self->close();
                               self->read();
                           });
    }

    void close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.close();
        // Once the deadline is cleared, a pending timer handler returns without acting.
        m_closing_at.reset();
        m_quiet_timer.cancel();
    }

    // A connection that makes no progress for `limit` (a read or a write) is closed. Only a
    // deadline moves with each request; the one timer checks it and waits again if it has moved,
    // so a request does not re-arm the loop's timer twice. The timer never waits longer than the
    // shorter limit, so a deadline brought forward (a reply's after a read's) is still met.
    void close_if_quiet_for(std::chrono::milliseconds limit) {
        // A deadline already set means a wait is pending, so only the deadline moves and that wait
        // picks it up.
        bool waiting = m_closing_at.has_value();
        m_closing_at = std::chrono::steady_clock::now() + limit;
        if (!waiting)
            wait_quiet();
    }

    void wait_quiet() {
        // With a read limit of 30 s and a write limit of 10 s, the timer wakes at least every 10
        // s, or at the deadline if that is sooner.
        auto check_by =
            std::chrono::steady_clock::now() + std::min(m_timeouts.read, m_timeouts.write);
        m_quiet_timer.expires_at(std::min(*m_closing_at, check_by));
        m_quiet_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->m_closing_at)
                return; // cancelled: closed, or handed to a WebSocket
            // If woken before the deadline, whether by the periodic check or because the deadline
            // moved, it waits again instead of closing.
            if (std::chrono::steady_clock::now() < *self->m_closing_at)
                return self->wait_quiet();
            self->close();
        });
    }

    beast::tcp_stream m_stream;
    asio::steady_timer m_quiet_timer;
    std::optional<std::chrono::steady_clock::time_point> m_closing_at;
    beast::flat_buffer m_buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
    const Router& m_router;
    asio::thread_pool& m_workers;
    WebSocketAcceptor* m_websockets;
    size_t m_body_limit;
    Timeouts m_timeouts;
    std::string m_remote;
};

} // namespace

struct Server::Impl {
    ServerOptions options;
    const Router& router;
    WebSocketAcceptor* websockets;
    // One event loop per connection thread: a connection lives on one loop, and its quick
    // handlers run right there, so a request crosses no thread on its way in or out.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    // Work guards keep each loop's run from returning while it has no connections; stop clears
    // them.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    size_t next_loop = 0;
    asio::thread_pool workers;
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopped = false;

    // At least one loop exists even when zero connection threads are asked for, and each
    // io_context is told one thread will run it.
    static std::vector<std::unique_ptr<asio::io_context>> make_loops(unsigned count) {
        std::vector<std::unique_ptr<asio::io_context>> made;
        for (unsigned i = 0; i < std::max(count, 1u); ++i)
            made.push_back(std::make_unique<asio::io_context>(1));
        return made;
    }

    // Members initialize in declaration order, so options is set before loops and workers read
    // from it, and loops exist before the acceptor binds to the first one.
    Impl(ServerOptions o, const Router& r, WebSocketAcceptor* w)
        : options(std::move(o)), router(r), websockets(w),
          loops(make_loops(options.connection_threads)), workers(options.worker_threads),
          acceptor(*loops.front()) {
        for (auto& loop : loops)
            keep_running.push_back(asio::make_work_guard(*loop));
    }

    void accept() {
        // The acceptor's own loop only hands the socket over; the next loop in turn serves it.
        auto& loop = *loops[next_loop++ % loops.size()];
        // The loop passed here owns the accepted socket, so its Session runs on that loop, not on
        // the acceptor's.
        acceptor.async_accept(loop, [this](beast::error_code ec, tcp::socket s) {
            // Aborted means stop closed the acceptor, so no further accept is queued; any other
            // error only drops that connection.
            if (ec == asio::error::operation_aborted)
                return;
            if (!ec) {
                s.set_option(tcp::no_delay(true), ec);
                std::make_shared<Session>(
                    std::move(s), router, workers, websockets, options.body_limit,
                    Session::Timeouts{options.read_timeout, options.write_timeout})
                    ->run();
            }
            accept();
        });
    }
};

Server::Server(ServerOptions options, const Router& router, WebSocketAcceptor* websockets)
    : m_impl(std::make_unique<Impl>(std::move(options), router, websockets)) {}

Server::~Server() {
    stop();
}

Result<uint16_t> Server::start() {
    beast::error_code ec;
    auto address = asio::ip::make_address(m_impl->options.host, ec);
    // make_address takes a literal address only, so a host name fails here.
    if (ec)
        return Error::bad_request("invalid listen address: " + m_impl->options.host);
    tcp::endpoint endpoint{address, m_impl->options.port};
    auto& acceptor = m_impl->acceptor;
    // Each step runs only if the steps before it succeeded, and the first error is reported with
    // host and port.
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return Error::unavailable("cannot listen on " + m_impl->options.host + ":" +
                                  std::to_string(m_impl->options.port) + ": " + ec.message());
    // Reading the bound port back gives the real port when port 0 asked the system to choose one.
    uint16_t port = acceptor.local_endpoint().port();
    // The first accept is queued before any thread starts, so it runs as soon as the first loop
    // does.
    m_impl->accept();
    for (auto& loop : m_impl->loops)
        m_impl->threads.emplace_back([&loop = *loop] { loop.run(); });
    return port;
}

void Server::stop() {
    if (!m_impl)
        return;
    {
        // The flag lets stop run only once, whether called directly or by the destructor.
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopped)
            return;
        m_impl->stopped = true;
    }
    // The acceptor is closed from its own loop, not from the calling thread.
    asio::post(m_impl->acceptor.get_executor(), [this] {
        beast::error_code ignored;
        m_impl->acceptor.close(ignored);
    });
    m_impl->keep_running.clear();
    for (auto& loop : m_impl->loops)
        loop->stop();
    // Loop threads are joined first, then workers, and only after both are waiters notified.
    for (auto& t : m_impl->threads)
        t.join();
    m_impl->threads.clear();
    m_impl->workers.join();
    m_impl->stopped_cv.notify_all();
}

void Server::wait() {
    std::unique_lock lock(m_impl->mutex);
    // Returns as soon as stop has set the flag; a waiter already blocked is woken only after stop
    // has joined every thread.
    m_impl->stopped_cv.wait(lock, [this] { return m_impl->stopped; });
}

} // namespace tsm::http
