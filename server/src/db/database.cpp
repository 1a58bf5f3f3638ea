#include "db/database.h"

#include <charconv>
#include <stdexcept>

#include "db/postgres.h"
#include "db/sqlite.h"

namespace tsm::db {

int64_t Row::int64(size_t i) const {
    const auto& cell = m_cells.at(i);
    if (!cell)
        return 0;
    int64_t value = 0;
    std::from_chars(cell->data(), cell->data() + cell->size(), value);
    return value;
}

double Row::real(size_t i) const {
    const auto& cell = m_cells.at(i);
    if (!cell)
        return 0;
    return std::strtod(cell->c_str(), nullptr);
}

size_t Row::index(std::string_view name) const {
    for (size_t i = 0; i < m_names->size(); ++i) {
        if ((*m_names)[i] == name)
            return i;
    }
    throw std::out_of_range("no column " + std::string(name));
}

Result<std::optional<Row>> Connection::query_one(std::string_view sql, const Params& params) {
    auto rows = TRY(query(sql, params));
    if (rows.empty())
        return std::optional<Row>{};
    return std::optional<Row>{std::move(rows.front())};
}

PooledConnection::~PooledConnection() {
    if (m_owner && m_connection)
        m_owner->release(std::move(m_connection));
}

Database::Database(Dialect dialect, Factory factory, size_t max_connections)
    : m_dialect(dialect), m_factory(std::move(factory)), m_max_connections(max_connections) {}

Result<PooledConnection> Database::acquire() {
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [&] { return !m_idle.empty() || m_open < m_max_connections; });
    if (!m_idle.empty()) {
        auto connection = std::move(m_idle.back());
        m_idle.pop_back();
        return PooledConnection(this, std::move(connection));
    }
    ++m_open;
    lock.unlock();
    auto made = m_factory();
    if (!made.ok()) {
        std::lock_guard relock(m_mutex);
        --m_open;
        m_available.notify_one();
        return made.release_error();
    }
    return PooledConnection(this, made.release_value());
}

void Database::adopt(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(m_mutex);
    ++m_open;
    m_idle.push_back(std::move(connection));
    m_available.notify_one();
}

void Database::release(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(m_mutex);
    if (connection->healthy())
        m_idle.push_back(std::move(connection));
    else
        --m_open;
    m_available.notify_one();
}

Result<std::unique_ptr<Database>> Database::open(const std::string& url) {
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        return open_postgres(url);
    if (url.starts_with("sqlite:"))
        return open_sqlite(url.substr(7));
    return Error::bad_request(
        "unsupported database URL (expected sqlite:<path> or postgresql://…)");
}

} // namespace tsm::db
