// The local service the desktop program talks to by default: reused when it already answers,
// otherwise started as a child process that ends with the program.
#pragma once
#include "core/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessamer::shell {

struct ServiceAddress {
    std::string scheme;
    std::string host; // without brackets for IPv6
    int port = 0;
};

std::optional<ServiceAddress> parse_service_url(const std::string& url);
bool is_loopback_host(const std::string& host);
// GET /health answered with 200 within the timeout.
bool service_healthy(const ServiceAddress& addr, std::chrono::milliseconds timeout);
// "127.0.0.1:4680", "[::1]:4680".
std::string listen_argument(const ServiceAddress& addr);

class LocalService {
  public:
    LocalService() = default;
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;
    LocalService(LocalService&& other) noexcept;
    LocalService& operator=(LocalService&& other) noexcept;
    ~LocalService();

    // Does nothing for a remote address or a service that already answers; otherwise starts
    // `server` with the address and data dir and waits until it answers.
    static Result<LocalService> ensure(const std::string& service_url,
                                       const std::filesystem::path& server,
                                       const std::filesystem::path& data_dir,
                                       std::chrono::milliseconds wait);

    bool owns_child() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Terminates the child (TERM, then KILL after a grace period).
    void stop();

  private:
    explicit LocalService(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

} // namespace tessamer::shell
