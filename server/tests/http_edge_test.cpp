// The HTTP edge as a browser on another origin and a careless caller meet it.
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/server.h"
#include "test_support.h"

namespace tsm::testing {
namespace {

// Sends one preflight per method, listing every header the client sends, and expects 204, a
// wildcard origin, and the method and each header among the allowed ones. The checks are substring
// searches, so order and separators in those lists do not matter.
TEST(HttpEdge, PreflightAllowsWhatTheClientSends) {
    TestService service;
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
        auto reply = http_request(
            service.port(), "OPTIONS", "/api/workspaces",
            {{"origin", "tessamer://localhost"},
             {"access-control-request-method", method},
             {"access-control-request-headers",
              "apikey,authorization,content-type,x-client-info,x-supabase-api-version"}});
        EXPECT_EQ(reply.status, 204) << method;
        EXPECT_EQ(reply.headers["access-control-allow-origin"], "*");
        EXPECT_NE(reply.headers["access-control-allow-methods"].find(method), std::string::npos);
        for (const char* header :
             {"authorization", "content-type", "apikey", "x-client-info", "x-supabase-api-version"})
            EXPECT_NE(reply.headers["access-control-allow-headers"].find(header), std::string::npos)
                << header;
    }
    // An ordinary request from another origin gets the wildcard origin too, and exposes the API
    // version header so browser code can read it.
    auto plain =
        http_request(service.port(), "GET", "/health", {{"origin", "tessamer://localhost"}});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.headers["access-control-allow-origin"], "*");
    EXPECT_EQ(plain.headers["access-control-expose-headers"], "X-Supabase-Api-Version");
}

TEST(HttpEdge, FailuresAreJsonWithAnErrorText) {
    Config config;
    // A 4096-byte limit lets the 8192-character name overflow while every other body stays far
    // below it.
    config.body_limit = 4096;
    TestService service(Backend::Sqlite, config);
    std::string token = service.sign_up_token();
    std::string bearer = "Bearer " + token;
    const std::vector<std::pair<std::string, std::string>> json_type = {
        {"content-type", "application/json"}};

    struct Case {
        const char* what;
        const char* method;
        const char* target;
        bool authorized;
        std::string body;
        int status;
    };
    // Unknown /api paths are expected to answer 404 even without a token, and 405 is reserved for
    // a path that exists under other methods.
    const Case cases[] = {
        {"no token", "GET", "/api/workspaces", false, "", 401},
        {"malformed JSON", "POST", "/api/workspaces", true, "{\"name\": ", 400},
        {"JSON that is not an object", "POST", "/api/workspaces", true, "[1,2]", 400},
        {"unknown /api path", "GET", "/api/does-not-exist", true, "", 404},
        {"unknown /api path without a token", "GET", "/api/nothing/here", false, "", 404},
        {"method the path does not offer", "PUT", "/api/workspaces", true, "{}", 405},
        {"body over the limit", "POST", "/api/workspaces", true,
         "{\"name\":\"" + std::string(8192, 'x') + "\"}", 413},
    };
    for (const auto& c : cases) {
        // Every case sends a JSON content type, so the cases differ only in method, target, token
        // and body.
        auto headers = json_type;
        if (c.authorized)
            headers.emplace_back("authorization", bearer);
        auto reply = http_request(service.port(), c.method, c.target, headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        auto body = reply.json();
        ASSERT_TRUE(body.is_object()) << c.what << ": " << reply.body;
        ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << c.what;
        EXPECT_FALSE(body["error"].get<std::string>().empty()) << c.what;
        EXPECT_EQ(reply.headers["content-type"], "application/json") << c.what;
    }

    // Tokens that are not ours, or tampered with, are refused the same way.
    std::string tampered = token;
    // Swaps the middle character between A and B so the token always differs from the original: a
    // middle 'A' becomes 'B', and anything else becomes 'A'.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    // Covers a token that is not in three parts, a signed one with one character changed, and one
    // with three parts that are not valid.
    for (const std::string& bad : {std::string("garbage"), tampered, std::string("a.b.c")}) {
        auto reply = http_request(service.port(), "GET", "/api/workspaces",
                                  {{"authorization", "Bearer " + bad}});
        EXPECT_EQ(reply.status, 401) << bad;
        EXPECT_TRUE(reply.json().contains("error"));
    }
    // Nothing was created by any of the refused requests.
    auto list = http_request(service.port(), "GET", "/api/workspaces", {{"authorization", bearer}});
    EXPECT_EQ(list.json()["workspaces"].size(), 0u);
}

// Connections share a few threads; a handler marked long must not hold up the others on its
// thread. One connection thread makes every connection share it.
TEST(HttpEdge, LongHandlersLeaveTheConnectionThreadFree) {
    // mutex guards the three flags, and changed is notified whenever one of them is set.
    std::mutex mutex;
    std::condition_variable changed;
    bool slow_started = false, released = false, released_in_time = false;
    http::Router router;
    router.add(
        "GET", "/slow",
        [&](const http::Request&) {
            std::unique_lock lock(mutex);
            slow_started = true;
            changed.notify_all();
            // Released only once the quick request is answered; the timeout only ends a failing
            // run instead of hanging it.
            released_in_time =
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
            return http::Response::json(200, {{"slow", true}});
        },
        http::Pace::Long);
    router.add("GET", "/quick", [](const http::Request&) {
        return http::Response::json(200, {{"quick", true}});
    });
    http::ServerOptions options;
    // With one thread of each kind, an answered /quick while /slow still blocks shows that the
    // long handler left the connection thread.
    options.connection_threads = 1;
    options.worker_threads = 1;
    http::Server server(options, router, nullptr);
    auto port = server.start();
    ASSERT_TRUE(port.ok());

    HttpReply slow;
    std::thread slow_client([&] { slow = http_request(*port, "GET", "/slow"); });
    {
        std::unique_lock lock(mutex);
        // /quick is sent only once the slow handler is running, so the two requests truly overlap.
        changed.wait(lock, [&] { return slow_started; });
    }
    // If the long handler held the connection thread, this call would wait until the 10-second
    // timeout freed /slow, and released_in_time would end up false.
    auto quick = http_request(*port, "GET", "/quick");
    {
        std::lock_guard lock(mutex);
        // Set under the lock so the handler's wait predicate cannot miss it; the notify follows
        // once the lock is released.
        released = true;
    }
    changed.notify_all();
    // Joining before the checks makes slow and released_in_time settled and safe to read.
    slow_client.join();
    EXPECT_EQ(quick.status, 200);
    EXPECT_EQ(slow.status, 200);
    EXPECT_TRUE(released_in_time) << "the quick request waited for the long one";
    server.stop();
}

// A connection that sends nothing is closed once the read timeout passes; one that keeps asking
// stays open however long it lives, since each request moves the deadline.
TEST(HttpEdge, QuietConnectionsAreClosedBusyOnesKept) {
    http::Router router;
    router.add("GET", "/ping", [](const http::Request&) {
        return http::Response::json(200, {{"pong", true}});
    });
    http::ServerOptions options;
    // The busy loop runs 1200 ms, four times this timeout, so a deadline that each request did not
    // move would close that connection.
    options.read_timeout = std::chrono::milliseconds(300);
    http::Server server(options, router, nullptr);
    auto port = server.start();
    ASSERT_TRUE(port.ok());
    namespace asio = boost::asio;
    namespace bhttp = boost::beast::http;
    asio::io_context io;
    auto connect = [&] {
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), *port});
        return socket;
    };

    auto busy = connect();
    auto started = std::chrono::steady_clock::now();
    int answered = 0;
    // One buffer is reused across reads, so any bytes read past one response stay there for the
    // next.
    boost::beast::flat_buffer buffer;
    // A ping roughly every 100 ms over 1200 ms gives up to about 12 requests; at least 8 must
    // succeed, which leaves room for slow round trips.
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1200)) {
        // Version 11 is HTTP/1.1, which keeps the connection open between requests by default.
        bhttp::request<bhttp::empty_body> ping{bhttp::verb::get, "/ping", 11};
        ping.set(bhttp::field::host, "127.0.0.1");
        bhttp::write(busy, ping);
        bhttp::response<bhttp::string_body> pong;
        boost::beast::error_code ec;
        bhttp::read(busy, buffer, pong, ec);
        ASSERT_FALSE(ec) << "closed after " << answered << " requests: " << ec.message();
        EXPECT_EQ(pong.result_int(), 200);
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(answered, 8);

    // Half a request line, then silence.
    auto quiet = connect();
    // A partial request line gives the server bytes to wait on but never a complete request, so
    // only the read timeout can end the connection.
    asio::write(quiet, asio::buffer(std::string("GET /pi")));
    started = std::chrono::steady_clock::now();
    pollfd readable{quiet.native_handle(), POLLIN, 0};
    // poll waits up to 5000 ms for the socket to become readable, and a close by the server makes
    // it so; a return of 0 means it stayed open.
    ASSERT_EQ(::poll(&readable, 1, 5000), 1) << "the quiet connection was left open";
    auto waited = std::chrono::steady_clock::now() - started;
    char byte;
    boost::beast::error_code ec;
    quiet.read_some(asio::buffer(&byte, 1), ec);
    // eof shows the server closed the connection rather than answering the partial request.
    EXPECT_EQ(ec, asio::error::eof);
    // At least 250 ms is a little under the 300 ms timeout to allow for timing slack, and the
    // upper bound matches the poll limit.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    server.stop();
}

// A reply the client does not take is given up after the write timeout, even when the read
// timeout is far longer.
TEST(HttpEdge, StalledRepliesAreGivenUp) {
    // 64 << 20 bytes is 64 MiB, far more than socket buffers hold, so the server's write stalls
    // while the client reads nothing.
    const std::string big(64 << 20, 'x');
    http::Router router;
    router.add("GET", "/big", [&](const http::Request&) {
        http::Response r;
        r.status = 200;
        r.body = big;
        return r;
    });
    http::ServerOptions options;
    options.read_timeout = std::chrono::seconds(3);
    // 200 ms against a 3 s read timeout means only the write timeout can end the connection within
    // the 1500 ms pause.
    options.write_timeout = std::chrono::milliseconds(200);
    http::Server server(options, router, nullptr);
    auto port = server.start();
    ASSERT_TRUE(port.ok());
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), *port});
    asio::write(socket, asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: x\r\n\r\n")));
    // Reading nothing for 1500 ms lets the stalled write outlast its 200 ms timeout many times
    // over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t received = 0;
    std::vector<char> chunk(1 << 20);
    boost::beast::error_code ec;
    // Reads until the connection ends; a total short of the body shows the reply was abandoned
    // rather than finished.
    while (!ec)
        received += socket.read_some(asio::buffer(chunk), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_LT(received, big.size());
    server.stop();
}

} // namespace
} // namespace tsm::testing
