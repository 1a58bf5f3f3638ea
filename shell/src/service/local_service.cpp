/*
 * Finds or starts the local HTTP service the program uses. parse_service_url splits a URL into
 * scheme, host and port, and is_loopback_host decides whether that address is local.
 * service_healthy probes GET /health under one deadline shared by every resolved address.
 * LocalService::ensure returns an empty handle when the URL is remote, non-http or already
 * answering. Otherwise it forks and execs the server with the address from listen_argument and
 * polls health until the server answers, exits or runs out of time. A handle that owns a child
 * stops it on destruction or move-assignment.
 */
#include "service/local_service.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tessamer::shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<ServiceAddress> parse_service_url(const std::string& url) {
    auto sep = url.find("://");
    if (sep == std::string::npos)
        return std::nullopt;
    ServiceAddress a;
    a.scheme = url.substr(0, sep);
    if (a.scheme != "http" && a.scheme != "https")
        return std::nullopt;
    std::string rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string port;
    if (rest.starts_with("[")) {
        auto close = rest.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        a.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return std::nullopt;
            port = rest.substr(close + 2);
        }
    } else {
        auto colon = rest.find(':');
        a.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            port = rest.substr(colon + 1);
    }
    if (a.host.empty())
        return std::nullopt;
    if (port.empty()) {
        a.port = a.scheme == "https" ? 443 : 80;
    } else {
        // At most five digits are allowed before stoi, so it cannot overflow or throw; the range
        // check then rejects values such as 0 and 99999.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        a.port = std::stoi(port);
        if (a.port < 1 || a.port > 65535)
            return std::nullopt;
    }
    return a;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

std::string listen_argument(const ServiceAddress& addr) {
    // A colon means an IPv6 host, which needs brackets so the port separator stays unambiguous.
    if (addr.host.find(':') != std::string::npos)
        return "[" + addr.host + "]:" + std::to_string(addr.port);
    return addr.host + ":" + std::to_string(addr.port);
}

namespace {

// Closes the socket when it leaves scope, including on each continue in the probe loop.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Returns false once the deadline has passed, on timeout, or on a poll error; poll gets only the
// milliseconds that remain.
bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, int(left.count())) == 1;
}

} // namespace

bool service_healthy(const ServiceAddress& addr, std::chrono::milliseconds timeout) {
    if (addr.scheme != "http")
        return false; // only the plain local service is probed
    // One deadline covers every address tried and its reply, so the timeout bounds the whole probe
    // rather than each address.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string port = std::to_string(addr.port);
    if (::getaddrinfo(addr.host.c_str(), port.c_str(), &hints, &res) != 0)
        return false;
    bool ok = false;
    for (addrinfo* ai = res; ai && !ok; ai = ai->ai_next) {
        Fd s{::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
        if (s.fd < 0)
            continue;
        // A non-blocking connect usually returns EINPROGRESS. Writability then signals that the
        // attempt finished, and SO_ERROR tells whether it succeeded.
        if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS || !wait_fd(s.fd, POLLOUT, deadline))
                continue;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0)
                continue;
        }
        std::string req = "GET /health HTTP/1.1\r\nHost: " + listen_argument(addr) +
                          "\r\nConnection: close\r\n\r\n";
        if (::send(s.fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()))
            continue;
        std::string head;
        char buf[256];
        // Reading stops once the first line has arrived, when the peer closes, or at the deadline;
        // only the status line is checked.
        while (head.find("\r\n") == std::string::npos && wait_fd(s.fd, POLLIN, deadline)) {
            ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            head.append(buf, std::size_t(n));
        }
        // Setting ok ends the loop, so later addresses are tried only after a failure.
        ok = head.starts_with("HTTP/1.1 200") || head.starts_with("HTTP/1.0 200");
    }
    ::freeaddrinfo(res);
    return ok;
}

LocalService::LocalService(LocalService&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
}

// The current child is stopped before taking the other's pid. The source is left at -1 so its
// destructor does nothing.
LocalService& LocalService::operator=(LocalService&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

LocalService::~LocalService() {
    stop();
}

// Sends SIGTERM and polls for exit up to 100 times at 50 ms, about five seconds, before SIGKILL
// and a blocking wait that reaps the child.
void LocalService::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

Result<LocalService> LocalService::ensure(const std::string& service_url, const fs::path& server,
                                          const fs::path& data_dir,
                                          std::chrono::milliseconds wait) {
    auto addr = parse_service_url(service_url);
    // An unparsable, non-loopback or non-http URL returns an empty handle rather than an error,
    // and a service that already answers is reused without a child.
    if (!addr || !is_loopback_host(addr->host) || addr->scheme != "http")
        return LocalService();
    if (service_healthy(*addr, 300ms))
        return LocalService();
    std::error_code ec;
    if (!fs::exists(server, ec))
        return Error{"local service not found at " + server.string()};
    fs::create_directories(data_dir, ec);
    if (ec)
        return Error{"cannot create data directory " + data_dir.string() + ": " + ec.message()};

    // argv points into the strings held by args, which must stay alive until execv; both are built
    // before fork.
    std::vector<std::string> args{server.string(), "--listen", listen_argument(*addr), "--data-dir",
                                  data_dir.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return Error{std::string("cannot start the local service: ") + std::strerror(errno)};
    // The child only sets its death signal, checks its parent and execs. Exit 1 means the parent
    // was already gone before the signal was set, and 127 means exec failed; start-up reports that
    // as the exit status.
    if (pid == 0) {
        // The service must not outlive the program, even when the program is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Owning the pid from here on means the timeout error return still stops and reaps the child
    // through the destructor.
    LocalService service(pid);
    auto deadline = std::chrono::steady_clock::now() + wait;
    // Each round probes health for up to 200 ms, then checks whether the child exited, then sleeps
    // 25 ms.
    while (std::chrono::steady_clock::now() < deadline) {
        if (service_healthy(*addr, 200ms))
            return service;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has already reaped the child, so pid_ is cleared before the destructor could
            // signal that pid again.
            service.pid_ = -1;
            // Another instance may have won the race for the address.
            if (service_healthy(*addr, 300ms))
                return LocalService();
            return Error{"the local service exited during start-up (status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"};
        }
        std::this_thread::sleep_for(25ms);
    }
    return Error{"the local service did not answer at " + service_url + "/health"};
}

} // namespace tessamer::shell
