// Load generator for the service: sign-in rate and latency, and GET /api/workspaces throughput and
// latency over concurrent keep-alive connections. Loopback only; every loop is bounded in time.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

const char* kKey = "sb_publishable_tessamer_local_0000000000000000";

struct Connection {
    boost::asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;

    explicit Connection(unsigned short port) {
        stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        stream.socket().set_option(boost::asio::ip::tcp::no_delay(true));
    }

    http::response<http::string_body> send(http::verb method, const std::string& target,
                                           const std::string& body, const std::string& bearer) {
        http::request<http::string_body> request{method, target, 11};
        request.set(http::field::host, "127.0.0.1");
        request.set("apikey", kKey);
        request.keep_alive(true);
        if (!bearer.empty())
            request.set(http::field::authorization, "Bearer " + bearer);
        if (!body.empty()) {
            request.set(http::field::content_type, "application/json");
            request.body() = body;
        }
        request.prepare_payload();
        http::write(stream, request);
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response;
    }
};

struct Figures {
    size_t count = 0;
    size_t errors = 0;
    double seconds = 0;
    double p50_ms = 0, p99_ms = 0, max_ms = 0;
};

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
    Figures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    figures.count = all.size();
    figures.errors = errors;
    if (!all.empty()) {
        figures.p50_ms = all[all.size() / 2];
        figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
        figures.max_ms = all.back();
    }
    return figures;
}

void print(const char* name, unsigned threads, const Figures& f) {
    std::printf("| %s | %u | %zu | %zu | %.1f | %.2f | %.2f | %.2f |\n", name, threads, f.count,
                f.errors, f.count / f.seconds, f.p50_ms, f.p99_ms, f.max_ms);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessamer-bench PORT [SECONDS]\n");
        return 2;
    }
    auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    const unsigned clients = 8;

    std::string email = "bench-" + std::to_string(std::time(nullptr)) + "@example.com";
    std::string password = "bench-password";
    json credentials = {{"email", email}, {"password", password}};
    Connection setup(port);
    auto signed_up = setup.send(http::verb::post, "/auth/v1/signup", credentials.dump(), "");
    if (signed_up.result_int() != 200) {
        std::fprintf(stderr, "sign-up failed: %s\n", signed_up.body().c_str());
        return 1;
    }
    std::string token = json::parse(signed_up.body())["access_token"];
    for (int i = 0; i < 5; ++i)
        setup.send(http::verb::post, "/api/workspaces",
                   json{{"name", "Bench " + std::to_string(i)}}.dump(), token);

    std::printf("| measurement | clients | requests | errors | per second | p50 ms | p99 ms | "
                "max ms |\n|---|---|---|---|---|---|---|---|\n");
    auto sign_in = run(clients, seconds, [&] {
        auto connection = std::make_shared<Connection>(port);
        return [connection, body = credentials.dump()] {
            return connection
                       ->send(http::verb::post, "/auth/v1/token?grant_type=password", body, "")
                       .result_int() == 200;
        };
    });
    print("password sign-in", clients, sign_in);

    auto list = run(clients, seconds, [&] {
        auto connection = std::make_shared<Connection>(port);
        return [connection, token] {
            return connection->send(http::verb::get, "/api/workspaces", "", token).result_int() ==
                   200;
        };
    });
    print("GET /api/workspaces", clients, list);
    return 0;
}
