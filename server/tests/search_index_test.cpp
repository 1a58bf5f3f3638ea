// The background trigram indexer (SQLite): pending rows reach the index, stale entries leave it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/clock.h"
#include "db/migrations.h"
#include "graph/search_index.h"
#include "test_support.h"

namespace tsm::testing {
namespace {

// Each test gets a new migrated SQLite database holding one user 'u' and one workspace 'w', which
// every inserted node refers to.
class SearchIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_fixture = std::make_unique<TestDatabase>(Backend::Sqlite);
        m_database = m_fixture->open();
        ASSERT_TRUE(db::migrate(*m_database, db::schema_migrations()).ok());
        ASSERT_TRUE(write("INSERT INTO users (id, email, password_hash, created_at, updated_at) "
                          "VALUES ('u', 'u@example.com', 'x', '2026', '2026')")
                        .ok());
        ASSERT_TRUE(write("INSERT INTO workspaces (id, name, owner_id, created_at, updated_at) "
                          "VALUES ('w', 'W', 'u', '2026', '2026')")
                        .ok());
    }

    // Runs one statement in its own transaction, so each call commits once and fires any commit
    // listeners once.
    Status write(const std::string& sql, const db::Params& params = {}) {
        return m_database->transaction([&](db::Connection& c) -> Status {
            TRY(c.execute(sql, params));
            return {};
        });
    }
    // Returns the first column of the first row. A failed query or an empty result records a
    // failed expectation and yields -1.
    int64_t count(const std::string& sql, const db::Params& params = {}) {
        auto c = m_database->acquire();
        auto row = (*c)->query_one(sql, params);
        EXPECT_TRUE(row.ok() && row->has_value()) << sql;
        return row.ok() && row->has_value() ? (**row).int64(0) : -1;
    }
    int64_t matches(const std::string& phrase) {
        // The quotes make MATCH treat the phrase as one phrase, so "배포 일정" matches only where the
        // two words are adjacent.
        return count("SELECT count(*) FROM node_search WHERE node_search MATCH ?",
                     {"\"" + phrase + "\""});
    }
    Status add_node(const std::string& id, const std::string& title) {
        // search_text is the title plus " 본문", so every node is findable by any part of its title.
        return write("INSERT INTO nodes (id, workspace_id, title, search_text, created_at, "
                     "updated_at) VALUES (?, 'w', ?, ?, '2026', '2026')",
                     {id, title, title + " 본문"});
    }

    std::unique_ptr<TestDatabase> m_fixture;
    std::unique_ptr<db::Database> m_database;
};

TEST_F(SearchIndexTest, PendingRowsReachTheIndexAndStaleOnesLeaveIt) {
    graph::SearchIndexer indexer(*m_database);
    // More rows than one indexing transaction takes.
    const int n = graph::SearchIndexer::kRowsPerTransaction + 5;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(add_node("n" + std::to_string(i), "회의록 " + std::to_string(i)).ok());
    ASSERT_TRUE(indexer.flush().ok());
    EXPECT_EQ(count("SELECT count(*) FROM node_search_pending"), 0);
    EXPECT_EQ(matches("회의록"), n);

    // The update and the delete each leave one pending row. After flush, n0 no longer holds "회의록"
    // and n1 is gone, which gives n - 2.
    ASSERT_TRUE(write("UPDATE nodes SET title = 'release plan', search_text = 'release plan' "
                      "WHERE id = 'n0'")
                    .ok());
    ASSERT_TRUE(write("DELETE FROM nodes WHERE id = 'n1'").ok());
    EXPECT_EQ(count("SELECT count(*) FROM node_search_pending"), 2);
    ASSERT_TRUE(indexer.flush().ok());
    EXPECT_EQ(matches("회의록"), n - 2);
    EXPECT_EQ(matches("release"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM node_search_pending"), 0);
}

TEST_F(SearchIndexTest, IndexesSoonAfterACommitAndBeforeItGoes) {
    {
        graph::SearchIndexer indexer(*m_database);
        // Each commit pokes the indexer, so node "a" is indexed in the background without any
        // flush.
        m_database->add_commit_listener([&indexer] { indexer.poke(); });
        ASSERT_TRUE(add_node("a", "배포 일정").ok());
        // Background work: wait for it rather than time it.
        for (int i = 0; i < 200 && count("SELECT count(*) FROM node_search_pending") > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(matches("배포 일정"), 1);
        // With the listeners cleared, b's commit pokes nothing, so the later match depends on the
        // indexer working off pending rows when it is destroyed at the end of this block.
        m_database->clear_commit_listeners();
        ASSERT_TRUE(add_node("b", "회고 메모").ok());
    }
    EXPECT_EQ(matches("회고 메모"), 1); // indexed on the way out
}

} // namespace
} // namespace tsm::testing
