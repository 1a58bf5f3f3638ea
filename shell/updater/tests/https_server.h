#pragma once
// A loopback HTTPS server for tests, with a throw-away certificate authority made at start.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsm::updater::testing {

struct Route {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    bool send_length = true;              // false: no Content-Length, body ends with the connection
    size_t cut_after = std::string::npos; // announce the whole body but close after this many bytes
    std::vector<std::pair<std::string, std::string>> headers;
};

class HttpsServer {
  public:
    // Writes the authority's certificate to <dir>/ca.pem.
    explicit HttpsServer(const std::filesystem::path& dir);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void set(const std::string& path, Route route);
    std::string url(const std::string& path) const;
    const std::filesystem::path& ca_file() const { return m_ca_file; }
    uint16_t port() const { return m_port; }
    // Request heads received so far, oldest first.
    std::vector<std::string> requests() const;

  private:
    void serve();
    void handle(int fd);

    struct Tls;
    std::unique_ptr<Tls> m_tls;
    std::filesystem::path m_ca_file;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
uint16_t unused_port();

} // namespace tsm::updater::testing
