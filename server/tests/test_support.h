#pragma once
// Fixtures for the service's C++ tests: throw-away databases on both backends, a started service,
// and a small blocking HTTP client.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "db/database.h"
#include "service.h"

namespace tsm::testing {

enum class Backend { Sqlite, Postgres };
std::string backend_name(Backend backend);
// Both backends when the PostgreSQL test cluster is given (TESSAMER_TEST_PG_URL), else SQLite.
std::vector<Backend> available_backends();

class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// A fresh, empty database; a PostgreSQL one is dropped again on destruction.
// On PostgreSQL, `Owner::PlainRole` connects as a role of its own that may create tables in the
// database but not extensions, as on a managed server without the right to add them.
enum class Owner { Admin, PlainRole };

class TestDatabase {
  public:
    explicit TestDatabase(Backend backend, Owner owner = Owner::Admin);
    ~TestDatabase();
    const std::string& url() const { return m_url; }
    std::unique_ptr<db::Database> open() const;

  private:
    TempDir m_dir;
    std::string m_url;
    std::string m_pg_name;
    std::string m_pg_role;
};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = {});

class TestService {
  public:
    explicit TestService(Backend backend = Backend::Sqlite, Config overrides = {},
                         Owner owner = Owner::Admin);
    uint16_t port() const { return m_service->port(); }
    const std::string& database_url() const { return m_database.url(); }
    // Signs up a fresh user and returns its access token.
    std::string sign_up_token();

  private:
    TempDir m_data;
    TestDatabase m_database;
    std::unique_ptr<Service> m_service;
};

} // namespace tsm::testing
