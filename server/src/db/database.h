#pragma once
// One interface over SQLite and PostgreSQL. SQL is written once with `?` placeholders and
// portable types (TEXT, BIGINT, DOUBLE PRECISION; booleans as 0/1 integers; times as ISO text).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace tsm::db {

enum class Dialect { Sqlite, Postgres };

struct Value {
    std::variant<std::nullptr_t, int64_t, double, std::string> v;

    Value() : v(nullptr) {}
    Value(std::nullptr_t) : v(nullptr) {}
    Value(int i) : v(static_cast<int64_t>(i)) {}
    Value(int64_t i) : v(i) {}
    Value(bool b) : v(static_cast<int64_t>(b ? 1 : 0)) {}
    Value(double d) : v(d) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(const std::optional<std::string>& s) {
        if (s)
            v = *s;
        else
            v = nullptr;
    }
};
using Params = std::vector<Value>;

class Row {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> names,
        std::vector<std::optional<std::string>> cells)
        : m_names(std::move(names)), m_cells(std::move(cells)) {}

    size_t size() const { return m_cells.size(); }
    bool is_null(size_t i) const { return !m_cells.at(i).has_value(); }
    const std::optional<std::string>& at(size_t i) const { return m_cells.at(i); }
    std::string text(size_t i) const { return m_cells.at(i).value_or(std::string{}); }
    int64_t int64(size_t i) const;
    double real(size_t i) const;
    bool boolean(size_t i) const { return int64(i) != 0; }

    // By column name; throws std::out_of_range for a name the query does not return (a bug).
    size_t index(std::string_view name) const;
    std::string text(std::string_view name) const { return text(index(name)); }
    int64_t int64(std::string_view name) const { return int64(index(name)); }
    bool is_null(std::string_view name) const { return is_null(index(name)); }
    std::optional<std::string> get(std::string_view name) const { return at(index(name)); }

  private:
    friend class RowBuffer;
    std::shared_ptr<const std::vector<std::string>> m_names;
    std::vector<std::optional<std::string>> m_cells;
};

// One row refilled for every result row, so reading thousands of rows reuses its strings.
class RowBuffer {
  public:
    explicit RowBuffer(std::shared_ptr<const std::vector<std::string>> names, size_t columns)
        : m_row(std::move(names), std::vector<std::optional<std::string>>(columns)) {}
    void set_null(size_t i) { m_row.m_cells[i].reset(); }
    void set(size_t i, std::string_view text) {
        auto& cell = m_row.m_cells[i];
        if (!cell)
            cell.emplace();
        cell->assign(text);
    }
    const Row& row() const { return m_row; }

  private:
    Row m_row;
};

using Rows = std::vector<Row>;

class Connection {
  public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;
    virtual Result<Rows> query(std::string_view sql, const Params& params = {}) = 0;
    // Calls `each` for every result row without keeping them; the row is valid during the call,
    // and `each` must not run the same statement text again.
    virtual Status query_each(std::string_view sql, const Params& params,
                              const std::function<Status(const Row&)>& each);
    // Returns the number of rows changed.
    virtual Result<int64_t> execute(std::string_view sql, const Params& params = {}) = 0;
    // Several statements without parameters (migrations).
    virtual Status execute_script(std::string_view sql) = 0;
    virtual Status begin() = 0;
    // A read-only snapshot: never takes the write lock, so readers do not queue behind writers.
    virtual Status begin_read() = 0;
    virtual Status commit() = 0;
    virtual void rollback() = 0;
    virtual bool in_transaction() const = 0;
    // False once the connection is broken and must not go back into the pool.
    virtual bool healthy() const { return true; }

    Result<std::optional<Row>> query_one(std::string_view sql, const Params& params = {});
};

class Database;

// A connection borrowed from the pool; returns itself when it goes out of scope.
class PooledConnection {
  public:
    PooledConnection(Database* owner, std::unique_ptr<Connection> connection)
        : m_owner(owner), m_connection(std::move(connection)) {}
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();
    Connection& operator*() { return *m_connection; }
    Connection* operator->() { return m_connection.get(); }

  private:
    Database* m_owner;
    std::unique_ptr<Connection> m_connection;
};

class Database {
  public:
    using Factory = std::function<Result<std::unique_ptr<Connection>>()>;

    Database(Dialect dialect, Factory factory, size_t max_connections);
    virtual ~Database() = default;

    // Opens "sqlite:<path>" or a "postgresql://…" / "postgres://…" URL.
    static Result<std::unique_ptr<Database>> open(const std::string& url);

    Dialect dialect() const { return m_dialect; }
    // A number that changes with every commit to the database, whoever makes it; read before a
    // snapshot, a reply built from the snapshot is current while the number stays the same.
    // Empty where the database cannot tell cheaply (PostgreSQL).
    virtual std::optional<int64_t> data_version() const { return std::nullopt; }
    Result<PooledConnection> acquire();
    // Puts an already open connection into the pool.
    void adopt(std::unique_ptr<Connection> connection);

    // Runs `body` in one transaction: committed when it returns success, rolled back otherwise.
    // With write batching on (SQLite), concurrent writers share one transaction, each inside a
    // savepoint of its own, and each hears its outcome only after the shared commit.
    template <typename F>
    auto transaction(F&& body) -> decltype(body(std::declval<Connection&>())) {
        using R = decltype(body(std::declval<Connection&>()));
        if (m_batch_writes) {
            std::optional<R> result;
            WriteJob job;
            job.run = [&](Connection& c) {
                result.emplace(body(c));
                return result->ok();
            };
            run_batched(job);
            if (job.exception)
                std::rethrow_exception(job.exception);
            if (job.failure)
                return *job.failure;
            return std::move(*result);
        }
        auto connection = TRY(acquire());
        if (auto begun = connection->begin(); !begun.ok())
            return begun.release_error();
        auto result = body(*connection);
        if (!result.ok()) {
            connection->rollback();
            return result;
        }
        if (auto committed = connection->commit(); !committed.ok()) {
            connection->rollback();
            return committed.release_error();
        }
        after_commit();
        return result;
    }

    // Runs `body` on one consistent snapshot without taking the write lock.
    template <typename F> auto read(F&& body) -> decltype(body(std::declval<Connection&>())) {
        auto connection = TRY(acquire());
        if (auto begun = connection->begin_read(); !begun.ok())
            return begun.release_error();
        auto result = body(*connection);
        // Nothing was written, so ending the snapshot cannot lose anything.
        connection->rollback();
        return result;
    }

    // Writers queue up and the first of them commits the whole queue at once (SQLite: one
    // writer at a time, so sharing commits is what lifts the write rate).
    void enable_write_batching() { m_batch_writes = true; }

    // Called after every commit made through this object (the SQLite change pump and search
    // indexer listen). Set up before use; cleared when the listeners go.
    void add_commit_listener(std::function<void()> listener) {
        m_commit_listeners.push_back(std::move(listener));
    }
    void clear_commit_listeners() { m_commit_listeners.clear(); }

  protected:
    // Closes the idle connections and the writer (borrowed ones must be back by now).
    void close_connections();
    // The connection batches are written on; by default one like the pool's.
    virtual Result<std::unique_ptr<Connection>> make_writer() { return m_factory(); }

  private:
    friend class PooledConnection;
    struct WriteJob {
        std::function<bool(Connection&)> run; // false: roll back this job's savepoint
        std::optional<Error> failure;         // the shared transaction failed
        std::exception_ptr exception;
        bool own_error = false; // rolled back by its own failure, whatever the batch does
        bool done = false;
        std::condition_variable wake; // under m_write_mutex
    };
    void run_batched(WriteJob& job);
    void run_batch(std::vector<WriteJob*>& batch);
    void release(std::unique_ptr<Connection> connection);
    void after_commit() {
        for (const auto& listener : m_commit_listeners)
            listener();
    }

    Dialect m_dialect;
    Factory m_factory;
    size_t m_max_connections;
    size_t m_open = 0;
    std::vector<std::unique_ptr<Connection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::function<void()>> m_commit_listeners;

    bool m_batch_writes = false;
    // Batches run on one connection of their own: its page cache stays valid across commits,
    // where a pooled connection would find its cache stale after every other connection's write.
    std::unique_ptr<Connection> m_writer;
    std::mutex m_write_mutex;
    std::deque<WriteJob*> m_write_queue;
    bool m_write_leader = false;
};

} // namespace tsm::db
