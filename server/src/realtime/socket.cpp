/*
 * Serves the realtime WebSocket endpoint. RealtimeAcceptor checks the path and the apikey query
 * parameter, then hands the TCP stream to a Socket, which completes the handshake. With a good
 * key, the Socket attaches to the Hub, passes each text message it reads to the hub, and writes
 * the frames given to send in order. Every asynchronous handler captures a shared_ptr to its
 * Socket, so the Socket lives while any operation is pending.
 */
#include "realtime/socket.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

#include "core/log.h"
#include "core/random.h"
#include "http/message.h"

namespace tsm::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

// This is the limit on frames waiting in m_queue; a send that finds this many pending closes the
// connection instead of queueing.
constexpr size_t kMaxQueuedFrames = 10000;
// Incoming messages are capped at 1 MiB through read_message_max; a larger one makes the read
// fail, and the socket then finishes.
constexpr size_t kMaxFrameBytes = 1024 * 1024;

class Socket final : public Outbox, public std::enable_shared_from_this<Socket> {
  public:
    Socket(beast::tcp_stream&& stream, Hub& hub) : m_ws(std::move(stream)), m_hub(hub) {}

    // The handshake completes even when key_ok is false, so the client gets a WebSocket close with
    // policy_error and a reason rather than a refused upgrade. Only a good key attaches to the hub
    // and starts the read loop.
    void start(beast::http::request<beast::http::string_body> request, bool key_ok) {
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.read_message_max(kMaxFrameBytes);
        m_ws.async_accept(request, [self = shared_from_this(), key_ok](beast::error_code ec) {
            if (ec)
                return;
            if (!key_ok) {
                self->m_ws.async_close(
                    websocket::close_reason(websocket::close_code::policy_error, "invalid apikey"),
                    [self](beast::error_code) {});
                return;
            }
            self->m_client = self->m_hub.attach(self);
            self->read();
        });
    }

    // The work is posted to the stream's executor. A queue size of one after the push means no
    // write was in flight, so this frame starts the write chain; otherwise the running chain sends
    // it later.
    void send(std::string frame) override {
        asio::post(m_ws.get_executor(),
                   [self = shared_from_this(), f = std::move(frame)]() mutable {
                       if (self->m_closed)
                           return;
                       if (self->m_queue.size() >= kMaxQueuedFrames) {
                           // A client this far behind is gone in all but name; it reconnects and
                           // refetches.
                           log::warn("realtime", "closing a client that stopped reading");
                           self->m_closed = true;
                           self->m_ws.async_close(websocket::close_code::try_again_later,
                                                  [self](beast::error_code) { self->finish(); });
                           return;
                       }
                       self->m_queue.push_back(std::move(f));
                       if (self->m_queue.size() == 1)
                           self->write();
                   });
    }

  private:
    void read() {
        m_ws.async_read(m_buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->finish();
            // Binary messages are dropped, and the buffer is emptied either way so the next read
            // starts clean.
            if (self->m_ws.got_text()) {
                std::string text = beast::buffers_to_string(self->m_buffer.data());
                self->m_hub.receive(self->m_client, text);
            }
            self->m_buffer.consume(self->m_buffer.size());
            self->read();
        });
    }

    // Only one async_write is outstanding at a time. The frame stays at the front until its write
    // completes because the buffer refers to it; std::deque keeps references valid on push_back.
    void write() {
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_queue.front()),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             if (ec)
                                 return self->finish();
                             self->m_queue.pop_front();
                             if (!self->m_queue.empty())
                                 self->write();
                         });
    }

    // This runs on any read or write error and after an overflow close. Because m_client is reset
    // after detaching, a second call does not detach again.
    void finish() {
        m_closed = true;
        m_queue.clear();
        if (m_client) {
            m_hub.detach(m_client);
            m_client.reset();
        }
    }

    websocket::stream<beast::tcp_stream> m_ws;
    beast::flat_buffer m_buffer;
    Hub& m_hub;
    std::shared_ptr<Hub::Client> m_client;
    std::deque<std::string> m_queue;
    bool m_closed = false;
};

} // namespace

// Other paths return false so the caller can route them elsewhere; this path always takes the
// stream. For "/realtime/v1/websocket?apikey=k&x=1", "apikey=k&x=1" is parsed and "k" is compared
// with the publishable key; a repeated apikey lets the last one decide.
bool RealtimeAcceptor::accept(beast::tcp_stream& stream,
                              beast::http::request<beast::http::string_body>& request,
                              const std::string& path) {
    if (path != "/realtime/v1/websocket")
        return false;
    std::string target(request.target());
    auto question = target.find('?');
    bool key_ok = false;
    if (question != std::string::npos) {
        for (const auto& [name, value] : http::parse_query(target.substr(question + 1))) {
            if (name == "apikey")
                key_ok = constant_time_equal(value, m_publishable_key);
        }
    }
    std::make_shared<Socket>(std::move(stream), m_hub)->start(std::move(request), key_ok);
    return true;
}

} // namespace tsm::realtime
