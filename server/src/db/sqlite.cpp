#include "db/sqlite.h"

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "db/wal_vfs.h"

namespace tsm::db {
namespace {

class SqliteConnection final : public Connection {
  public:
    explicit SqliteConnection(sqlite3* handle) : m_db(handle) {}
    sqlite3* handle() const { return m_db; }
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

// Replaces SQLite's automatic checkpoint, which runs inside the commit that crosses the mark and
// so holds every queued writer through the copy and its fsync. Commits only note the log's size;
// a thread of its own copies the log back on a connection of its own. Under steady load some
// reader always holds an older snapshot, so passive checkpoints never let the log start over and
// it would grow without bound: past a size the checkpointer waits for those readers (busy
// timeout) and restarts the log.
class Checkpointer {
  public:
    // Eight times SQLite's default: a page changed again before the copy is copied once, and
    // index pages hit at random are, so rarer checkpoints copy fewer pages per commit.
    static constexpr int kPassiveFrames = 8000;
    static constexpr int kRestartFrames = 32000; // about 128 MB of 4 KiB pages

    explicit Checkpointer(std::unique_ptr<SqliteConnection> connection)
        : m_connection(std::move(connection)) {
        m_thread = std::thread([this] { run(); });
    }
    ~Checkpointer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // The WAL hook of every connection: called after each commit with the log's length.
    static int after_commit(void* self, sqlite3*, const char*, int frames) {
        static_cast<Checkpointer*>(self)->note(frames);
        return SQLITE_OK;
    }

  private:
    void note(int frames) {
        {
            std::lock_guard lock(m_mutex);
            if (frames < m_seen)
                m_next = kPassiveFrames; // the log started over
            m_seen = frames;
            if (frames < m_next)
                return;
            // A reader on an old snapshot keeps the log from starting over after a checkpoint;
            // without this gap every later commit would checkpoint (and sync) a few pages again.
            m_next = frames + kPassiveFrames / 4;
            m_frames = std::max(m_frames, frames);
        }
        m_wake.notify_one();
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || m_frames > 0; });
            if (m_stopping)
                return;
            int frames = std::exchange(m_frames, 0);
            lock.unlock();
            int mode =
                frames >= kRestartFrames ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE;
            sqlite3_wal_checkpoint_v2(m_connection->handle(), nullptr, mode, nullptr, nullptr);
            lock.lock();
        }
    }

    std::unique_ptr<SqliteConnection> m_connection;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_frames = 0;
    int m_seen = 0;
    int m_next = kPassiveFrames;
    bool m_stopping = false;
    std::thread m_thread;
};

// Page cache per connection. A reader's cache is dropped whenever anyone commits, so readers
// keep little and lean on the system's file cache; the one writer's cache stays valid across
// its own commits, so it keeps more.
constexpr int kReaderCacheKiB = 1024;
// Every write batch keeps each job in a savepoint, whose journal holds the original of every
// page the job changes. Up to this size it stays in memory; beyond, it goes to a temporary file
// (two writes per page, plus opening and deleting it). The size is also the piece in which the
// journal is written out when it spills, and the unix VFS cannot write a piece of 128 KiB or
// more (it reports the disk full): it must stay below that.
constexpr int kStatementJournalSpill = 120 << 10;
constexpr int kWriterCacheKiB = 8192;

Result<std::unique_ptr<SqliteConnection>>
connect(const std::string& path, Checkpointer* checkpointer, int cache_kib = kReaderCacheKiB) {
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &handle, flags, wal_gathering_vfs()) != SQLITE_OK) {
        std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close_v2(handle);
        return Error::internal("cannot open " + path + ": " + message);
    }
    auto connection = std::make_unique<SqliteConnection>(handle);
    sqlite3_busy_timeout(handle, 10000);
    if (checkpointer)
        sqlite3_wal_hook(handle, Checkpointer::after_commit, checkpointer);
    else
        sqlite3_wal_autocheckpoint(handle, 0);
    // No memory-mapped reads: each pooled connection would map the whole file and the process
    // would report it once per connection. Temporary files stay files: a statement journal
    // inside a savepoint holds every page the statement changes, and a full-text merge changes
    // tens of megabytes of them.
    TRY(connection->execute_script("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; "
                                   "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-" +
                                   std::to_string(cache_kib) + ";"));
    return connection;
}

// Owns the checkpointer that every connection's hook points at, and closes the connections before
// the checkpointer goes.
class SqliteDatabase final : public Database {
  public:
    SqliteDatabase(std::string path, std::unique_ptr<Checkpointer> checkpointer,
                   std::unique_ptr<SqliteConnection> watcher)
        : Database(
              Dialect::Sqlite,
              [this]() -> Result<std::unique_ptr<Connection>> {
                  return std::unique_ptr<Connection>(TRY(connect(m_path, m_checkpointer.get())));
              },
              8),
          m_path(std::move(path)), m_checkpointer(std::move(checkpointer)),
          m_watcher(std::move(watcher)) {}
    ~SqliteDatabase() override { close_connections(); }

    // A connection that never writes sees every commit, this process's or another's, as a new
    // data version.
    std::optional<int64_t> data_version() const override {
        std::lock_guard lock(m_watch_mutex);
        auto row = m_watcher->query_one("PRAGMA data_version");
        if (!row.ok() || !*row)
            return std::nullopt;
        return (*row)->int64(0);
    }

  protected:
    Result<std::unique_ptr<Connection>> make_writer() override {
        return std::unique_ptr<Connection>(
            TRY(connect(m_path, m_checkpointer.get(), kWriterCacheKiB)));
    }

  private:
    std::string m_path;
    std::unique_ptr<Checkpointer> m_checkpointer;
    mutable std::mutex m_watch_mutex;
    std::unique_ptr<SqliteConnection> m_watcher;
};

} // namespace

Result<std::unique_ptr<Database>> open_sqlite(const std::string& path) {
    // Memory statistics put one process-wide lock around every allocation SQLite makes; nothing
    // here reads them. Only possible before the library starts, so the first open does it.
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalSpill);
    });
    // Open the checkpointer's connection now, so a bad path fails at start rather than on the
    // first request.
    auto own = TRY(connect(path, nullptr));
    auto watcher = TRY(connect(path, nullptr));
    auto database = std::make_unique<SqliteDatabase>(
        path, std::make_unique<Checkpointer>(std::move(own)), std::move(watcher));
    database->enable_write_batching();
    return std::unique_ptr<Database>(std::move(database));
}

} // namespace tsm::db
