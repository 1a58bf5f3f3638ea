/*
 * Tests URL parsing, loopback detection, the /health probe against an in-process listener, and the
 * early returns of LocalService::ensure that never start a server.
 */
#include "service/local_service.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tessamer::shell;
using namespace std::chrono_literals;

TEST(LocalService, ParsesServiceUrls) {
    auto a = parse_service_url("http://127.0.0.1:4680");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->host, "127.0.0.1");
    EXPECT_EQ(a->port, 4680);
    auto b = parse_service_url("https://api.example.com/base");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->port, 443);
    auto c = parse_service_url("http://[::1]:5000/");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->host, "::1");
    EXPECT_EQ(listen_argument(*c), "[::1]:5000");
    EXPECT_EQ(listen_argument(*a), "127.0.0.1:4680");
    // Rejected: no scheme, an unsupported scheme, an empty host, ports out of range or with
    // non-digits, and an unclosed IPv6 bracket.
    for (const char* bad : {"127.0.0.1:4680", "ftp://x", "http://", "http://h:0", "http://h:99999",
                            "http://h:12a", "http://[::1"})
        EXPECT_FALSE(parse_service_url(bad)) << bad;
}

TEST(LocalService, LoopbackHosts) {
    for (const char* h : {"127.0.0.1", "127.1.2.3", "localhost", "::1"})
        EXPECT_TRUE(is_loopback_host(h)) << h;
    for (const char* h : {"10.0.0.1", "0.0.0.0", "example.com", "128.0.0.1", "localhost.evil"})
        EXPECT_FALSE(is_loopback_host(h)) << h;
}

namespace {

// A one-shot HTTP listener answering every request with `status_line`.
struct TinyServer {
    int fd = -1;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};

    // The address leaves the port at 0, so the kernel picks a free port and getsockname reads it
    // back.
    explicit TinyServer(std::string status_line) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Answers each connection after a single read, whatever was sent, then closes it; a failed
        // accept ends the thread.
        thread = std::thread([this, status_line] {
            while (!stop) {
                int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    return;
                char buf[512];
                (void)::recv(c, buf, sizeof buf, 0);
                std::string reply = status_line + "\r\nContent-Length: 0\r\n\r\n";
                (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    // shutdown wakes the blocked accept so it fails and the thread returns before join.
    ~TinyServer() {
        stop = true;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        thread.join();
    }
};

} // namespace

TEST(LocalService, HealthCheck) {
    TinyServer up("HTTP/1.1 200 OK");
    EXPECT_TRUE(service_healthy(ServiceAddress{"http", "127.0.0.1", up.port}, 1000ms));
    TinyServer sick("HTTP/1.1 503 Service Unavailable");
    EXPECT_FALSE(service_healthy(ServiceAddress{"http", "127.0.0.1", sick.port}, 1000ms));
    // Probing the port of a destroyed listener expects a refused connection, not a timeout.
    int closed_port = 0;
    {
        TinyServer gone("HTTP/1.1 200 OK");
        closed_port = gone.port;
    }
    EXPECT_FALSE(service_healthy(ServiceAddress{"http", "127.0.0.1", closed_port}, 300ms));
}

TEST(LocalService, ReusesARunningServiceAndLeavesRemoteOnesAlone) {
    TinyServer up("HTTP/1.1 200 OK");
    // The server path does not exist, so success shows the health probe answered before any start
    // was tried.
    auto reused = LocalService::ensure("http://127.0.0.1:" + std::to_string(up.port),
                                       "/nonexistent/tessamer-server", "/tmp", 1s);
    ASSERT_TRUE(reused);
    EXPECT_FALSE(reused->owns_child());
    auto remote = LocalService::ensure("https://api.example.com", "/nonexistent", "/tmp", 1s);
    ASSERT_TRUE(remote);
    EXPECT_FALSE(remote->owns_child());
}

TEST(LocalService, MissingServerIsAnError) {
    // Expects nothing to answer on port 1, so ensure reaches the executable check and reports the
    // server as not found.
    auto r = LocalService::ensure("http://127.0.0.1:1", "/nonexistent/tessamer-server", "/tmp", 1s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("not found"), std::string::npos);
}
