#include "https_server.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace tsm::updater::testing {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so keys, certificates and sessions are
// released on every exit path.
template <typename T, void (*F)(T*)> struct Free {
    void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Free<X509, X509_free>>;
using SslPtr = std::unique_ptr<SSL, Free<SSL, SSL_free>>;

// Throwing makes any failed setup step abort the constructor, and with it the test.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test TLS setup failed: ") + what);
}

// The context names both the issuer and the subject, so values such as "hash" and "keyid" can be
// derived from their keys. X509_add_ext stores a copy, which is why the local extension is freed.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
                  bool ca) {
    CertPtr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
        add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

// Loops because SSL_write may send only part of the data. It gives up quietly on the first
// failure, such as a client that hung up.
void write_all(SSL* ssl, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

struct HttpsServer::Tls {
    std::unique_ptr<SSL_CTX, Free<SSL_CTX, SSL_CTX_free>> ctx;
};

HttpsServer::HttpsServer(const std::filesystem::path& dir) : m_tls(std::make_unique<Tls>()) {
    // A client that hangs up early (refused certificate, aborted download) must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr leaf_key(EVP_EC_gen("P-256"));
    check(ca_key && leaf_key, "keys");
    CertPtr ca = make_cert(ca_key.get(), "Tessamer Test Authority", nullptr, nullptr, 1, true);
    CertPtr leaf = make_cert(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);

    // Written before the thread starts, so the file exists as soon as the constructor returns.
    m_ca_file = dir / "ca.pem";
    FILE* f = std::fopen(m_ca_file.c_str(), "w");
    check(f != nullptr, "ca file");
    PEM_write_X509(f, ca.get());
    std::fclose(f);

    m_tls->ctx.reset(SSL_CTX_new(TLS_server_method()));
    check(m_tls->ctx != nullptr, "context");
    check(SSL_CTX_use_certificate(m_tls->ctx.get(), leaf.get()) == 1, "certificate");
    check(SSL_CTX_use_PrivateKey(m_tls->ctx.get(), leaf_key.get()) == 1, "private key");

    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(m_listen >= 0, "socket");
    // Port 0 from value-initialisation lets the kernel pick a free port; getsockname then reads
    // back which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(::listen(m_listen, 16) == 0, "listen");
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    check(::pipe2(m_stop, O_CLOEXEC) == 0, "pipe");
    // Started last, so serve() sees the context, the socket and the stop pipe fully set up.
    m_thread = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    // The byte wakes poll() in serve(). The join comes before the closes so the thread never polls
    // descriptors that are already closed. (void)! silences unused-result warnings on write.
    if (m_stop[1] >= 0)
        (void)!::write(m_stop[1], "x", 1);
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_listen, m_stop[0], m_stop[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void HttpsServer::set(const std::string& path, Route route) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(route);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> HttpsServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// poll() waits without a timeout and simply retries on error, for example on EINTR. The stop pipe
// is checked before accept, so shutdown wins even when a connection is pending.
void HttpsServer::serve() {
    while (true) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Handled inline, so clients are served strictly one after another and requests() lists
        // them in arrival order.
        handle(fd);
        ::close(fd);
    }
}

void HttpsServer::handle(int fd) {
    SslPtr ssl(SSL_new(m_tls->ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return;
    }
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the head, or stops past 64 KiB. Any request body is
    // left unread.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = SSL_read(ssl.get(), buf, sizeof buf);
        if (n <= 0)
            return;
        head.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    // The path is the second token of the request line: "GET /a.tar.gz HTTP/1.1" gives
    // "/a.tar.gz". A query string stays part of the path, so routes must match it exactly.
    if (size_t sp = head.find(' '); sp != std::string::npos) {
        size_t sp2 = head.find(' ', sp + 1);
        path = head.substr(sp + 1, sp2 - sp - 1);
    }
    Route route;
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        // Heads are recorded even for paths without a route, which are answered with 404.
        m_requests.push_back(head);
        if (auto it = m_routes.find(path); it != m_routes.end()) {
            route = it->second;
            found = true;
        }
    }
    if (!found)
        route = Route{404, "Not Found", "not found", true, std::string::npos, {}};

    std::string out = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
    out += "Connection: close\r\n";
    // A 204, or a route with send_length false, gets no Content-Length; in the second case the
    // body ends when the connection closes.
    if (route.send_length && route.status != 204)
        out += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    for (const auto& [k, v] : route.headers)
        out += k + ": " + v + "\r\n";
    out += "\r\n";
    write_all(ssl.get(), out);
    // Content-Length still announces the whole body, so with cut_after set the client sees a short
    // read.
    std::string body = route.body.substr(0, std::min(route.cut_after, route.body.size()));
    // Several writes, so that the client sees more than one piece.
    constexpr size_t piece = 16384;
    for (size_t at = 0; at < body.size(); at += piece)
        write_all(ssl.get(), body.substr(at, piece));
    // close_notify is sent only for complete responses, so a cut response ends abruptly at the TLS
    // level.
    if (route.cut_after == std::string::npos)
        SSL_shutdown(ssl.get());
}

// Binds an ephemeral loopback port, reads its number and closes the socket, leaving nothing
// listening there.
uint16_t unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace tsm::updater::testing
