/*
 * Builds the throw-away fixtures the service tests share: temporary directories, databases, a
 * blocking HTTP client and a started service. A SQLite database is just a file in its own
 * temporary directory. A PostgreSQL database is created, and later dropped, through the admin URL
 * taken from the environment, optionally with a login role of its own. TestService builds its data
 * directory, then its database, then starts the Service, so members are destroyed in reverse: the
 * service stops before its database is dropped.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/random.h"

namespace tsm::testing {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// libsodium must be ready before any test runs.
[[maybe_unused]] const bool sodium_ready = [] {
    // This static initializer runs before main and so before any test. sodium_init returns a
    // negative value only on failure, and the whole process aborts then.
    if (sodium_init() < 0)
        std::abort();
    return true;
}();

// Null for an unset or empty variable, so available_backends then offers SQLite only.
const char* pg_admin_url() {
    const char* url = std::getenv("TESSAMER_TEST_PG_URL");
    return (url && *url) ? url : nullptr;
}

// The admin URL with another user and database: postgresql://user@host:port/db.
std::string pg_url(const std::string& user, const std::string& database) {
    std::string admin = pg_admin_url();
    auto scheme = admin.find("://") + 3;
    auto at = admin.find('@', scheme);
    std::string rest = admin.substr(at == std::string::npos ? scheme : at + 1);
    return admin.substr(0, scheme) + user + "@" + rest.substr(0, rest.rfind('/') + 1) + database;
}

// Opens a new Database for each call and turns any failure into a runtime_error. The default URL
// is read afresh on each call.
void admin_exec(const std::string& sql, const std::string& url = pg_admin_url()) {
    auto admin = db::Database::open(url);
    if (!admin.ok())
        throw std::runtime_error(admin.error().message);
    auto connection = admin.value()->acquire();
    if (!connection.ok())
        throw std::runtime_error(connection.error().message);
    auto done = (*connection)->execute_script(sql);
    if (!done.ok())
        throw std::runtime_error(done.error().message);
}

} // namespace

std::string backend_name(Backend backend) {
    return backend == Backend::Sqlite ? "sqlite" : "postgres";
}

std::vector<Backend> available_backends() {
    if (pg_admin_url())
        return {Backend::Sqlite, Backend::Postgres};
    return {Backend::Sqlite};
}

TempDir::TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern string must be writable; data() is
    // writable here.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessamer-cpp-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

TestDatabase::TestDatabase(Backend backend, Owner owner) {
    if (backend == Backend::Sqlite) {
        m_url = "sqlite:" + m_dir.path() + "/test.db";
        return;
    }
    // The random suffix keeps concurrent test databases on one cluster apart. The URL then swaps
    // the admin URL's last path segment for the new name.
    m_pg_name = "tsm_cpp_" + random_hex(8);
    admin_exec("CREATE DATABASE " + m_pg_name);
    std::string admin = pg_admin_url();
    m_url = admin.substr(0, admin.rfind('/') + 1) + m_pg_name;
    if (owner == Owner::PlainRole) {
        m_pg_role = m_pg_name + "_user";
        admin_exec("CREATE ROLE " + m_pg_role + " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE");
        // m_url still names the new database as admin here, and the grant must run connected to
        // that database because schema rights belong to each database.
        admin_exec("GRANT CREATE, USAGE ON SCHEMA public TO " + m_pg_role, m_url);
        m_url = pg_url(m_pg_role, m_pg_name);
    }
}

TestDatabase::~TestDatabase() {
    // SQLite leaves m_pg_name empty, so there is nothing to drop. FORCE drops the database even
    // while connections to it remain. The role is dropped after the database that held its tables.
    // Errors are swallowed so the destructor never throws.
    if (m_pg_name.empty())
        return;
    try {
        admin_exec("DROP DATABASE IF EXISTS " + m_pg_name + " WITH (FORCE)");
        if (!m_pg_role.empty())
            admin_exec("DROP ROLE IF EXISTS " + m_pg_role);
    } catch (...) {
    }
}

std::unique_ptr<db::Database> TestDatabase::open() const {
    auto database = db::Database::open(m_url);
    if (!database.ok())
        throw std::runtime_error(database.error().message);
    return database.release_value();
}

HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::string& body) {
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // One connection per request, spoken as HTTP/1.1 with a fixed Host header.
    bhttp::request<bhttp::string_body> request{bhttp::string_to_verb(method), target, 11};
    request.set(bhttp::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers)
        request.set(name, value);
    request.body() = body;
    // prepare_payload sets Content-Length, so a POST or PATCH with an empty body still sends
    // Content-Length: 0.
    if (!body.empty() || method == "POST" || method == "PATCH")
        request.prepare_payload();
    bhttp::write(stream, request);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD reply may announce a length but carries no body; skip stops the parser waiting for
    // one.
    if (method == "HEAD")
        parser.skip(true);
    bhttp::read(stream, buffer, parser);
    auto response = parser.release();
    HttpReply reply;
    reply.status = response.result_int();
    // Header names are lower-cased for lookup; when a header repeats, the last value wins.
    for (const auto& field : response) {
        std::string name(field.name_string());
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = std::string(field.value());
    }
    reply.body = response.body();
    beast::error_code ignored;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    return reply;
}

TestService::TestService(Backend backend, Config overrides, Owner owner)
    : m_database(backend, owner) {
    Config config = std::move(overrides);
    config.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, which port() then reads back from the service.
    // Host, data directory, database and quiet always override what the caller passed.
    config.port = 0;
    config.data_dir = m_data.path();
    config.database_url = m_database.url();
    config.quiet = true;
    auto started = Service::start(config);
    if (!started.ok())
        throw std::runtime_error(started.error().message);
    m_service = started.release_value();
}

std::string TestService::sign_up_token() {
    // The counter and the random hex keep each email distinct within a run and across runs. A
    // non-200 reply throws with the reply body.
    static std::atomic<int> counter{0};
    nlohmann::json body = {
        {"email", "cpp-" + random_hex(6) + "-" + std::to_string(counter++) + "@example.com"},
        {"password", "password-123"}};
    auto reply = http_request(
        port(), "POST", "/auth/v1/signup",
        {{"apikey", kDefaultPublishableKey}, {"content-type", "application/json"}}, body.dump());
    if (reply.status != 200)
        throw std::runtime_error("sign-up failed: " + reply.body);
    return reply.json()["access_token"].get<std::string>();
}

} // namespace tsm::testing
