// Storage behaviour every backend must share.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "db/migrations.h"
#include "db/postgres.h"
#include "realtime/change_feed.h"
#include "test_support.h"

namespace tsm::testing {
namespace {

// Runs each test against every available backend. SetUp opens a new test database and applies the
// schema migrations, failing the test if they do not apply.
class DatabaseTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        m_fixture = std::make_unique<TestDatabase>(GetParam());
        m_database = m_fixture->open();
        auto migrated = db::migrate(*m_database, db::schema_migrations());
        ASSERT_TRUE(migrated.ok()) << migrated.error().message;
    }

    // Inserts a users row with the given id, which the change feed test needs as a workspace's
    // owner_id.
    Status add_user(const std::string& id) {
        return m_database->transaction([&](db::Connection& c) -> Status {
            TRY(c.execute("INSERT INTO users (id, email, password_hash, created_at, updated_at) "
                          "VALUES (?, ?, 'x', ?, ?)",
                          {id, id + "@example.com", iso8601_now(), iso8601_now()}));
            return {};
        });
    }

    std::unique_ptr<TestDatabase> m_fixture;
    std::unique_ptr<db::Database> m_database;
};

TEST_P(DatabaseTest, MigratingAgainChangesNothing) {
    // A second migrate on an already migrated database must succeed and leave one
    // schema_migrations row per migration.
    ASSERT_TRUE(db::migrate(*m_database, db::schema_migrations()).ok());
    auto c = m_database->acquire();
    ASSERT_TRUE(c.ok());
    auto rows = (*c)->query("SELECT version FROM schema_migrations ORDER BY version");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), db::schema_migrations().size());
}

TEST_P(DatabaseTest, FailedTransactionLeavesNothing) {
    // The insert runs and then the callback returns an error, so the transaction must roll the
    // insert back.
    auto result = m_database->transaction([&](db::Connection& c) -> Status {
        TRY(c.execute("INSERT INTO server_settings (key, value) VALUES ('a', '1')"));
        return Error::bad_request("changed my mind");
    });
    EXPECT_FALSE(result.ok());
    auto c = m_database->acquire();
    auto row = (*c)->query_one("SELECT value FROM server_settings WHERE key = 'a'");
    ASSERT_TRUE(row.ok());
    EXPECT_FALSE(row->has_value());
}

TEST_P(DatabaseTest, ValuesRoundTripAndDuplicatesAreConflicts) {
    auto c = m_database->acquire();
    // The value holds quotes and a question mark; bound as a parameter, it is stored as written
    // and not read as a placeholder.
    ASSERT_TRUE((*c)->execute("INSERT INTO server_settings (key, value) VALUES (?, ?)",
                              {"한글 키", "it's \"quoted\" ? text"})
                    .ok());
    auto row = (*c)->query_one("SELECT value, NULL AS missing FROM server_settings WHERE key = ?",
                               {"한글 키"});
    ASSERT_TRUE(row.ok()) << row.error().message;
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->text("value"), "it's \"quoted\" ? text");
    EXPECT_TRUE((*row)->is_null("missing"));
    // Inserting the same key again must fail with the Conflict kind.
    auto again =
        (*c)->execute("INSERT INTO server_settings (key, value) VALUES (?, ?)", {"한글 키", "x"});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind, ErrorKind::Conflict);
}

TEST_P(DatabaseTest, ConcurrentWritersLoseNoUpdate) {
    {
        auto c = m_database->acquire();
        ASSERT_TRUE(
            (*c)->execute("INSERT INTO server_settings (key, value) VALUES ('n', '0')").ok());
    }
    // Two threads each run 40 read-increment-write transactions on one counter, so the total must
    // be 80; a lost update would leave it lower. On PostgreSQL the SELECT locks the row with FOR
    // UPDATE. On SQLite the plain SELECT is used, and the transaction alone must keep the
    // increments apart.
    auto work = [&] {
        for (int i = 0; i < 40; ++i) {
            auto done = m_database->transaction([&](db::Connection& c) -> Status {
                auto row = TRY(
                    c.query_one(c.dialect() == db::Dialect::Postgres
                                    ? "SELECT value FROM server_settings WHERE key = 'n' FOR UPDATE"
                                    : "SELECT value FROM server_settings WHERE key = 'n'"));
                TRY(c.execute("UPDATE server_settings SET value = ? WHERE key = 'n'",
                              {std::to_string(std::stoi(row->text(0)) + 1)}));
                return {};
            });
            ASSERT_TRUE(done.ok()) << done.error().message;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    auto c = m_database->acquire();
    auto total = (*c)->query_one("SELECT value FROM server_settings WHERE key = 'n'");
    ASSERT_TRUE(total.ok() && total->has_value());
    EXPECT_EQ((*total)->text(0), "80");
}

// Writers that run at the same time may share one commit: each keeps its own outcome, and one
// writer's failure or exception takes nothing of the others' with it.
TEST_P(DatabaseTest, SimultaneousWritersKeepTheirOwnOutcome) {
    constexpr int kWriters = 12;
    std::vector<std::thread> threads;
    std::vector<bool> ok(kWriters), threw(kWriters);
    // Writer i's outcome follows i % 4: 0 commits, 1 returns an error, 2 throws, 3 fails on its
    // own duplicate insert. Of the 12 writers, only 0, 4 and 8 may leave a row.
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            try {
                auto done = m_database->transaction([&](db::Connection& c) -> Status {
                    TRY(c.execute("INSERT INTO server_settings (key, value) VALUES (?, 'v')",
                                  {"w" + std::to_string(i)}));
                    if (i % 4 == 1)
                        return Error::bad_request("refused");
                    if (i % 4 == 2)
                        throw std::runtime_error("broken");
                    if (i % 4 == 3) // a duplicate key: the engine's own error
                        TRY(c.execute("INSERT INTO server_settings (key, value) VALUES (?, 'v')",
                                      {"w" + std::to_string(i)}));
                    return {};
                });
                ok[i] = done.ok();
            } catch (const std::runtime_error&) {
                threw[i] = true;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    auto c = m_database->acquire();
    for (int i = 0; i < kWriters; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ok[i], i % 4 == 0);
        // The exception must come out of transaction to the caller rather than be turned into a
        // Status.
        EXPECT_EQ(threw[i], i % 4 == 2);
        auto row = (*c)->query_one("SELECT 1 FROM server_settings WHERE key = ?",
                                   {"w" + std::to_string(i)});
        ASSERT_TRUE(row.ok());
        EXPECT_EQ(row->has_value(), i % 4 == 0);
    }
}

// A write that changes megabytes of existing pages (a migration's new index, a large
// workspace's deletion) keeps their originals in its savepoint's journal, which then goes to a
// file; it must commit like any other.
TEST_P(DatabaseTest, WritesChangingManyPagesCommit) {
    // 20000 rows of 400 bytes, about 8 MB, so the later UPDATE rewrites many existing pages.
    const std::string filler(400, 'x');
    ASSERT_TRUE(m_database
                    ->transaction([&](db::Connection& c) -> Status {
                        for (int i = 0; i < 20000; ++i)
                            TRY(c.execute("INSERT INTO server_settings (key, value) VALUES (?, ?)",
                                          {"k" + std::to_string(i), filler}));
                        return {};
                    })
                    .ok());
    // execute returns the number of changed rows, which transaction passes through as its result.
    auto changed = m_database->transaction([&](db::Connection& c) -> Result<int64_t> {
        return c.execute("UPDATE server_settings SET value = ? WHERE key LIKE 'k%'",
                         {std::string(400, 'y')});
    });
    ASSERT_TRUE(changed.ok()) << changed.error().message;
    EXPECT_EQ(*changed, 20000);
    auto c = m_database->acquire();
    auto row = (*c)->query_one("SELECT count(*) FROM server_settings WHERE value LIKE 'y%'");
    ASSERT_TRUE(row.ok() && row->has_value());
    EXPECT_EQ((*row)->int64(0), 20000);
}

// A reader's snapshot neither blocks a writer nor sees what the writer commits meanwhile.
TEST_P(DatabaseTest, ReadsSeeOneSnapshotWithoutBlockingWriters) {
    ASSERT_TRUE(
        m_database
            ->transaction([&](db::Connection& c) -> Status {
                TRY(c.execute("INSERT INTO server_settings (key, value) VALUES ('r', '1')"));
                return {};
            })
            .ok());
    // The writer commits inside the read callback while the snapshot is open, and it must succeed
    // there. The second SELECT must still see '1', so the joined result is "11".
    auto seen = m_database->read([&](db::Connection& c) -> Result<std::string> {
        auto before = TRY(c.query_one("SELECT value FROM server_settings WHERE key = 'r'"));
        auto written = m_database->transaction([&](db::Connection& w) -> Status {
            TRY(w.execute("UPDATE server_settings SET value = '2' WHERE key = 'r'"));
            return {};
        });
        if (!written.ok())
            return written.release_error();
        auto after = TRY(c.query_one("SELECT value FROM server_settings WHERE key = 'r'"));
        return before->text(0) + after->text(0);
    });
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(*seen, "11");
}

TEST_P(DatabaseTest, ChangeFeedReportsCommittedChangesInOrder) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<realtime::Change> seen;
    // The callback may run on another thread, so changes are collected under the mutex, and
    // arrived wakes the waiting test.
    auto feed = realtime::start_change_feed(
        *m_database, m_fixture->url(), [&](const std::vector<realtime::Change>& changes) {
            std::lock_guard lock(mutex);
            seen.insert(seen.end(), changes.begin(), changes.end());
            arrived.notify_all();
        });
    ASSERT_TRUE(feed.ok()) << feed.error().message;
    // Each commit pokes the feed, as Service does.
    m_database->add_commit_listener([f = feed.value().get()] { f->poke(); });
    ASSERT_TRUE(add_user("u1").ok());

    auto run = [&](const char* sql, const db::Params& params) {
        auto done = m_database->transaction([&](db::Connection& c) -> Status {
            TRY(c.execute(sql, params));
            return {};
        });
        ASSERT_TRUE(done.ok()) << done.error().message;
    };
    // A rolled-back change is never reported.
    (void)m_database->transaction([&](db::Connection& c) -> Status {
        TRY(c.execute("INSERT INTO workspaces (id, name, owner_id, created_at, updated_at) "
                      "VALUES ('ghost', 'g', 'u1', 'now', 'now')"));
        return Error::bad_request("roll back");
    });
    // Three committed statements on w1 are expected back as INSERT, UPDATE and DELETE, in that
    // order.
    run("INSERT INTO workspaces (id, name, owner_id, created_at, updated_at) "
        "VALUES ('w1', 'one', 'u1', 'now', 'now')",
        {});
    run("UPDATE workspaces SET name = 'two' WHERE id = 'w1'", {});
    run("DELETE FROM workspaces WHERE id = 'w1'", {});

    std::unique_lock lock(mutex);
    // Waits up to 5 seconds for three changes, then requires exactly three, so the rolled-back
    // ghost row must add none.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 3; }));
    ASSERT_EQ(seen.size(), 3u);
    const char* types[] = {"INSERT", "UPDATE", "DELETE"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].table, "workspaces");
        EXPECT_EQ(seen[i].type, types[i]);
        EXPECT_EQ(seen[i].id, "w1");
        // For a workspaces row, the workspace id is the row's own id.
        EXPECT_EQ(seen[i].workspace_id, "w1");
        // Only the timestamp's length of 24 characters is checked.
        EXPECT_EQ(seen[i].commit_timestamp.size(), 24u) << seen[i].commit_timestamp;
    }
    lock.unlock();
    // The listener holds a raw pointer to the feed, which is destroyed when the test body returns,
    // while the database lives in the fixture until teardown.
    m_database->clear_commit_listeners();
}

// Each instantiation is named by backend_name, so failures show which backend ran.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, ::testing::ValuesIn(available_backends()),
                         [](const auto& info) { return backend_name(info.param); });

// number_placeholders turns each ? into $1, $2 and so on in order, leaving a ? inside
// single-quoted text or a double-quoted identifier as written.
TEST(Placeholders, AreNumberedOutsideQuotedText) {
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT ?", "SELECT $1"},
        {"a = ? AND b = ?", "a = $1 AND b = $2"},
        {"x = '?' AND y = ?", "x = '?' AND y = $1"},
        {"\"we?ird\" = ?", "\"we?ird\" = $1"},
        {"no params", "no params"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(db::number_placeholders(in), out) << in;
}

} // namespace
} // namespace tsm::testing
