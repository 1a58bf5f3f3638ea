#pragma once
// Shared pieces of the load generators: a keep-alive HTTP connection and timed runs with
// latency percentiles. Loopback only; every run is bounded in time.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

inline constexpr const char* kKey = "sb_publishable_tessamer_local_0000000000000000";

struct Connection {
    boost::asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;

    unsigned short port;
    std::string accept_encoding; // sent when set, as browsers send "gzip, deflate, br"

    explicit Connection(unsigned short p) : port(p) { connect(); }

    void connect() {
        stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        stream.socket().set_option(boost::asio::ip::tcp::no_delay(true));
    }

    // The service closes keep-alive connections left idle for a while: reconnect once, as
    // browsers do.
    http::response<http::string_body> send(http::verb method, const std::string& target,
                                           const std::string& body, const std::string& bearer) {
        try {
            return send_once(method, target, body, bearer);
        } catch (const boost::system::system_error&) {
            beast::error_code ignored;
            stream.socket().close(ignored);
            buffer.consume(buffer.size());
            connect();
            return send_once(method, target, body, bearer);
        }
    }

    http::response<http::string_body> send_once(http::verb method, const std::string& target,
                                                const std::string& body,
                                                const std::string& bearer) {
        http::request<http::string_body> request{method, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.set("apikey", kKey);
        request.keep_alive(true);
        if (!bearer.empty())
            request.set(http::field::authorization, "Bearer " + bearer);
        if (!accept_encoding.empty())
            request.set(http::field::accept_encoding, accept_encoding);
        if (!body.empty()) {
            request.set(http::field::content_type, "application/json");
            request.body() = body;
        }
        request.prepare_payload();
        http::write(stream, request);
        return read_response();
    }

    // Beast's own read takes at most 64 KiB per call; a megabyte reply would cost the client a
    // system call per 64 KiB on the same two cores as the service, so the load generator reads
    // in large pieces and hands them to the parser.
    http::response<http::string_body> read_response() {
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.body_limit(256u << 20);
        for (;;) {
            if (buffer.size() > 0) {
                beast::error_code ec;
                size_t used = parser.put(buffer.data(), ec);
                buffer.consume(used);
                if (ec && ec != http::error::need_more)
                    throw boost::system::system_error(ec);
                if (parser.is_done())
                    return parser.release();
                if (used > 0 && !ec)
                    continue;
            }
            buffer.commit(stream.socket().read_some(buffer.prepare(1 << 20)));
        }
    }
};

struct Figures {
    size_t count = 0;
    size_t errors = 0;
    double seconds = 0;
    double p50_ms = 0, p99_ms = 0, max_ms = 0;
};

// Latencies in milliseconds, in any order.
inline Figures summarize(std::vector<double> all, size_t errors, double seconds) {
    std::sort(all.begin(), all.end());
    Figures f;
    f.seconds = seconds;
    f.count = all.size();
    f.errors = errors;
    if (!all.empty()) {
        f.p50_ms = all[all.size() / 2];
        f.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
        f.max_ms = all.back();
    }
    return f;
}

template <typename F> Figures run(unsigned threads, double seconds, F&& make_worker) {
    std::vector<std::vector<double>> latencies(threads);
    std::atomic<size_t> errors{0};
    auto start = Clock::now();
    auto deadline = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto once = make_worker();
            while (Clock::now() < deadline) {
                auto begin = Clock::now();
                bool ok = once();
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                if (ok)
                    latencies[t].push_back(ms);
                else
                    ++errors;
            }
        });
    }
    for (auto& thread : pool)
        thread.join();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    return summarize(std::move(all), errors,
                     std::chrono::duration<double>(Clock::now() - start).count());
}

// The text of one keep-alive request, as the clients send it.
inline std::string request_text(std::string_view method, std::string_view target,
                                std::string_view body, std::string_view bearer) {
    std::string text;
    text.reserve(256 + bearer.size() + body.size());
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    text.append("apikey: ").append(kKey).append("\r\n");
    if (!bearer.empty())
        text.append("Authorization: Bearer ").append(bearer).append("\r\n");
    if (!body.empty())
        text.append("Content-Type: application/json\r\n");
    text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    text.append(body);
    return text;
}

// Runs `total` requests over `clients` keep-alive connections with one request in flight on
// each, all driven from one thread as wrk does: on cores shared with the service, a thread per
// client would spend about as much on its own wake-ups as the service spends on the request.
// `request(i)` gives request i's text (request_text); `check(i, response)` says whether it did
// what was asked.
template <typename Request, typename Check>
Figures run_evented(unsigned short port, unsigned clients, size_t total, Request&& request,
                    Check&& check) {
    struct Client {
        explicit Client(boost::asio::io_context& io) : socket(io) {}
        boost::asio::ip::tcp::socket socket;
        beast::flat_buffer buffer;
        std::optional<http::response_parser<http::string_body>> parser;
        std::string text;
        size_t index = 0;
        Clock::time_point begin;
    };
    boost::asio::io_context io(1);
    std::vector<double> latencies;
    latencies.reserve(total);
    size_t next = 0, errors = 0;
    std::function<void(Client&)> send_next = [&](Client& c) {
        if (next >= total)
            return;
        c.index = next++;
        c.text = request(c.index);
        c.parser.emplace();
        c.parser->body_limit(256u << 20);
        c.begin = Clock::now();
        boost::asio::async_write(
            c.socket, boost::asio::buffer(c.text), [&, client = &c](beast::error_code ec, size_t) {
                if (ec) {
                    ++errors; // the connection is gone: this client stops
                    return;
                }
                http::async_read(client->socket, client->buffer, *client->parser,
                                 [&, client](beast::error_code ec, size_t) {
                                     if (ec) {
                                         ++errors;
                                         return;
                                     }
                                     double ms = std::chrono::duration<double, std::milli>(
                                                     Clock::now() - client->begin)
                                                     .count();
                                     if (check(client->index, client->parser->get()))
                                         latencies.push_back(ms);
                                     else
                                         ++errors;
                                     send_next(*client);
                                 });
            });
    };
    std::vector<std::unique_ptr<Client>> pool;
    for (unsigned i = 0; i < clients; ++i) {
        auto& c = *pool.emplace_back(std::make_unique<Client>(io));
        c.socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        c.socket.set_option(boost::asio::ip::tcp::no_delay(true));
    }
    auto start = Clock::now();
    for (auto& c : pool)
        send_next(*c);
    io.run();
    return summarize(std::move(latencies), errors,
                     std::chrono::duration<double>(Clock::now() - start).count());
}

inline void print(const char* name, unsigned threads, const Figures& f) {
    std::printf("| %s | %u | %zu | %zu | %.1f | %.2f | %.2f | %.2f |\n", name, threads, f.count,
                f.errors, f.count / f.seconds, f.p50_ms, f.p99_ms, f.max_ms);
}

} // namespace bench
