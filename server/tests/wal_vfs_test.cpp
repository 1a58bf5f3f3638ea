// The log's writes are gathered in memory; what a commit wrote must be on file by the time
// anyone can see the commit, and must outlive the process that wrote it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/wal_vfs.h"
#include "test_support.h"

namespace tsm::testing {
namespace {

// One connection through the gathering VFS, as the service opens them.
class Handle {
  public:
    explicit Handle(const std::string& path) {
        const char* vfs = db::wal_gathering_vfs();
        if (!vfs || sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                    vfs) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(m_db, 10000);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    }
    ~Handle() { sqlite3_close_v2(m_db); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }
    // The first column of the first row.
    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        int rc = sqlite3_step(statement);
        const auto* value = rc == SQLITE_ROW
                                ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                                : nullptr;
        std::string out = value ? value : "";
        sqlite3_finalize(statement);
        if (rc != SQLITE_ROW)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return out;
    }
    int64_t number(const std::string& sql) { return std::stoll(text(sql)); }

  private:
    sqlite3* m_db = nullptr;
};

// Commits of one small page up to several times the gathering limit.
std::string commit_sql(int i) {
    int bytes = (i % 7) * 60000 + 100;
    return "BEGIN IMMEDIATE; INSERT INTO blobs(size, data) VALUES (" + std::to_string(bytes) +
           ", zeroblob(" + std::to_string(bytes) +
           ")); UPDATE tally SET n = n + 1, bytes = bytes + " + std::to_string(bytes) + "; COMMIT;";
}

TEST(WalVfs, ReadersSeeWholeCommitsWhileTheWriterGathers) {
    TempDir dir;
    std::string path = dir.path() + "/gather.db";
    Handle writer(path);
    writer.exec("CREATE TABLE blobs (id INTEGER PRIMARY KEY, size INTEGER, data BLOB);"
                "CREATE TABLE tally (n INTEGER, bytes INTEGER); INSERT INTO tally VALUES (0, 0);");
    constexpr int kCommits = 300;
    std::atomic<bool> writing{true};
    std::atomic<int> mismatches{0}, reads{0};
    std::string reader_error;
    std::thread reader([&] {
        try {
            Handle r(path);
            while (writing.load()) {
                r.exec("BEGIN");
                int64_t rows = r.number("SELECT count(*) FROM blobs");
                int64_t bytes = r.number("SELECT coalesce(sum(length(data)), 0) FROM blobs");
                int64_t sizes = r.number("SELECT coalesce(sum(size), 0) FROM blobs");
                if (rows != r.number("SELECT n FROM tally") ||
                    bytes != r.number("SELECT bytes FROM tally") || bytes != sizes)
                    ++mismatches;
                r.exec("COMMIT");
                ++reads;
            }
        } catch (const std::exception& e) {
            reader_error = e.what();
        }
    });
    for (int i = 0; i < kCommits; ++i)
        writer.exec(commit_sql(i));
    writing = false;
    reader.join();
    EXPECT_EQ(reader_error, "");
    EXPECT_EQ(mismatches.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(writer.number("SELECT n FROM tally"), kCommits);
    EXPECT_EQ(writer.text("PRAGMA quick_check"), "ok");
}

// Another connection (another process) appends to the log between this one's commits, so
// this one's next frame is not where it last left off: a one-page commit written there must
// still be on file before anyone can see it.
TEST(WalVfs, WritersTakingTurnsCommitWholly) {
    TempDir dir;
    std::string path = dir.path() + "/turns.db";
    Handle first(path), second(path);
    first.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);");
    for (int i = 0; i < 50; ++i) {
        // One row of a few bytes: a one-frame commit; then a larger one from the other side.
        first.exec("INSERT INTO t (v) VALUES ('a')");
        second.exec("INSERT INTO t (v) VALUES (hex(randomblob(" + std::to_string(100 + i * 37) +
                    ")))");
        ASSERT_EQ(second.number("SELECT count(*) FROM t"), 2 * i + 2);
        ASSERT_EQ(first.number("SELECT count(*) FROM t"), 2 * i + 2);
    }
    Handle reader(path);
    EXPECT_EQ(reader.number("SELECT count(*) FROM t WHERE v = 'a'"), 50);
    EXPECT_EQ(reader.text("PRAGMA quick_check"), "ok");
}

// A transaction larger than the writer's cache writes frames before it commits; when it rolls
// back, what was gathered of them must not reach the file later, over what another connection
// has committed there since.
TEST(WalVfs, ARolledBackTransactionLeavesNothingToWriteLater) {
    TempDir dir;
    std::string path = dir.path() + "/rollback.db";
    auto database = db::Database::open("sqlite:" + path);
    ASSERT_TRUE(database.ok());
    auto& service = **database;
    Handle other(path);
    other.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB);");
    auto rolled_back = service.transaction([&](db::Connection& c) -> Status {
        // Just past the writer's page cache (8 MiB): a few frames written before the commit.
        for (int i = 0; i < 172; ++i)
            TRY(c.execute("INSERT INTO t (v) VALUES (zeroblob(50000))"));
        return Error::internal("rolled back on purpose");
    });
    ASSERT_FALSE(rolled_back.ok());
    for (int i = 0; i < 20; ++i)
        other.exec("INSERT INTO t (v) VALUES (randomblob(30000))");
    auto counted = service.transaction([&](db::Connection& c) -> Result<int64_t> {
        auto row = TRY(c.query_one("SELECT count(*) FROM t"));
        TRY(c.execute("INSERT INTO t (v) VALUES (randomblob(10))"));
        return row->int64(0);
    });
    ASSERT_TRUE(counted.ok()) << counted.error().message;
    EXPECT_EQ(*counted, 20);
    Handle reader(path);
    EXPECT_EQ(reader.number("SELECT count(*) FROM t"), 21);
    EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
}

TEST(WalVfs, CommitsOutliveAKilledProcess) {
    TempDir dir;
    std::string path = dir.path() + "/killed.db";
    {
        Handle setup(path);
        setup.exec(
            "CREATE TABLE blobs (id INTEGER PRIMARY KEY, size INTEGER, data BLOB);"
            "CREATE TABLE tally (n INTEGER, bytes INTEGER); INSERT INTO tally VALUES (0, 0);");
    }
    constexpr int kCommits = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No checkpoint, no close: everything committed is only in the log, as the process left it.
        try {
            Handle h(path);
            h.exec("PRAGMA wal_autocheckpoint = 0;");
            for (int i = 0; i < kCommits; ++i)
                h.exec(commit_sql(i));
            raise(SIGKILL);
        } catch (...) {
            _exit(2);
        }
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    Handle after(path);
    EXPECT_EQ(after.number("SELECT n FROM tally"), kCommits);
    EXPECT_EQ(after.number("SELECT count(*) FROM blobs"), kCommits);
    EXPECT_EQ(after.number("SELECT sum(length(data)) FROM blobs"),
              after.number("SELECT bytes FROM tally"));
    EXPECT_EQ(after.text("PRAGMA quick_check"), "ok");
}

} // namespace
} // namespace tsm::testing
