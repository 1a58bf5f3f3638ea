#include "db/sqlite.h"

#include <sqlite3.h>

#include <unordered_map>

namespace tsm::db {
namespace {

class SqliteConnection final : public Connection {
  public:
    explicit SqliteConnection(sqlite3* handle) : m_db(handle) {}
    ~SqliteConnection() override {
        for (auto& [sql, statement] : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
    }

    Dialect dialect() const override { return Dialect::Sqlite; }

    Result<Rows> query(std::string_view sql, const Params& params) override {
        Rows rows;
        TRY(query_each(sql, params, [&](const Row& row) -> Status {
            rows.push_back(row);
            return {};
        }));
        return rows;
    }

    Status query_each(std::string_view sql, const Params& params,
                      const std::function<Status(const Row&)>& each) override {
        auto* statement = TRY(prepare(sql, params));
        std::optional<RowBuffer> buffer;
        for (;;) {
            int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                return fail(statement);
            int count = sqlite3_column_count(statement);
            if (!buffer) {
                auto names = std::make_shared<std::vector<std::string>>();
                for (int i = 0; i < count; ++i)
                    names->emplace_back(sqlite3_column_name(statement, i));
                buffer.emplace(std::move(names), static_cast<size_t>(count));
            }
            for (int i = 0; i < count; ++i) {
                if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
                    buffer->set_null(i);
                    continue;
                }
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                buffer->set(i, std::string_view(text, sqlite3_column_bytes(statement, i)));
            }
            if (auto done = each(buffer->row()); !done.ok()) {
                sqlite3_reset(statement);
                return done;
            }
        }
        sqlite3_reset(statement);
        return {};
    }

    Result<int64_t> execute(std::string_view sql, const Params& params) override {
        auto* statement = TRY(prepare(sql, params));
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE)
            return fail(statement);
        sqlite3_reset(statement);
        return static_cast<int64_t>(sqlite3_changes(m_db));
    }

    Status execute_script(std::string_view sql) override {
        std::string text(sql);
        char* message = nullptr;
        if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string reason = message ? message : "unknown error";
            sqlite3_free(message);
            return Error::internal("sqlite: " + reason);
        }
        return {};
    }

    // IMMEDIATE takes the write lock up front, so a transaction never fails half-way on BUSY.
    Status begin() override { return execute_script("BEGIN IMMEDIATE"); }
    // Deferred: the snapshot starts at the first read and never blocks a writer.
    Status begin_read() override { return execute_script("BEGIN"); }
    bool in_transaction() const override { return !sqlite3_get_autocommit(m_db); }
    Status commit() override { return execute_script("COMMIT"); }
    void rollback() override {
        if (!sqlite3_get_autocommit(m_db))
            (void)execute_script("ROLLBACK");
    }

  private:
    Result<sqlite3_stmt*> prepare(std::string_view sql, const Params& params) {
        std::string key(sql);
        sqlite3_stmt* statement = nullptr;
        if (auto it = m_statements.find(key); it != m_statements.end()) {
            statement = it->second;
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        } else {
            if (sqlite3_prepare_v3(m_db, key.c_str(), static_cast<int>(key.size()),
                                   SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
                return Error::internal(std::string("sqlite prepare: ") + sqlite3_errmsg(m_db));
            }
            m_statements.emplace(std::move(key), statement);
        }
        for (size_t i = 0; i < params.size(); ++i) {
            int index = static_cast<int>(i + 1);
            const auto& v = params[i].v;
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::nullptr_t>(v))
                rc = sqlite3_bind_null(statement, index);
            else if (auto* n = std::get_if<int64_t>(&v))
                rc = sqlite3_bind_int64(statement, index, *n);
            else if (auto* d = std::get_if<double>(&v))
                rc = sqlite3_bind_double(statement, index, *d);
            else {
                const auto& s = std::get<std::string>(v);
                rc = sqlite3_bind_text(statement, index, s.data(), static_cast<int>(s.size()),
                                       SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK)
                return Error::internal(std::string("sqlite bind: ") + sqlite3_errmsg(m_db));
        }
        return statement;
    }

    Error fail(sqlite3_stmt* statement) {
        std::string message = sqlite3_errmsg(m_db);
        int code = sqlite3_extended_errcode(m_db);
        sqlite3_reset(statement);
        if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
            return Error::conflict("sqlite: " + message);
        if ((code & 0xff) == SQLITE_BUSY)
            return Error::unavailable("sqlite: " + message);
        return Error::internal("sqlite: " + message);
    }

    sqlite3* m_db;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

// Replaces SQLite's automatic checkpoint. Under steady load some reader always holds an older
// snapshot, so passive checkpoints never let the log start over and it grows without bound;
// past a size the writer waits (busy timeout) for those readers and restarts the log.
int checkpoint_after_commit(void*, sqlite3* db, const char* schema, int frames) {
    constexpr int kPassiveFrames = 1000;  // SQLite's own default
    constexpr int kRestartFrames = 16000; // about 64 MB of 4 KiB pages
    if (frames >= kRestartFrames)
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    else if (frames >= kPassiveFrames)
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

Result<std::unique_ptr<Connection>> connect(const std::string& path) {
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close_v2(handle);
        return Error::internal("cannot open " + path + ": " + message);
    }
    auto connection = std::make_unique<SqliteConnection>(handle);
    sqlite3_busy_timeout(handle, 10000);
    sqlite3_wal_hook(handle, checkpoint_after_commit, nullptr);
    // No memory-mapped reads: each pooled connection would map the whole file and the process
    // would report it once per connection.
    TRY(connection->execute_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; "
                                   "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-8192;"));
    return std::unique_ptr<Connection>(std::move(connection));
}

} // namespace

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path) {
    // Open one connection now, so a bad path fails at start rather than on the first request.
    auto first = TRY(connect(path));
    auto database = std::make_unique<Database>(
        Dialect::Sqlite, [path] { return connect(path); }, 8);
    database->adopt(std::move(first));
    database->enable_write_batching();
    return database;
}

} // namespace tsm::db
