// Search ranking on a workspace too large to sort every match, on SQLite and PostgreSQL; on
// SQLite also while the trigram index lags behind the rows.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <set>
#include <thread>

#include "core/clock.h"
#include "db/database.h"
#include "graph/search_index.h"
#include "graph_client.h"

namespace tsm::testing {
namespace {

// More rows than the service first looks through, and more matches than it sorts at once.
constexpr int kFillers = 3500;

std::string filler(int i) {
    return "filler-" + std::to_string(10000 + i);
}

// Fillers from `newest` down to `oldest`, newest first, leaving out `skip`.
std::vector<std::string> fillers(int newest, int oldest, const std::set<int>& skip = {}) {
    std::vector<std::string> out;
    for (int i = newest; i >= oldest; --i)
        if (!skip.count(i))
            out.push_back(filler(i));
    return out;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        if (std::isalnum(ch)) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

class Search : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        service = std::make_unique<TestService>(GetParam());
        api = std::make_unique<GraphClient>(service->port(), service->sign_up_token());
        ws = api->new_workspace();
        home = api->home_view(ws);
        database = db::Database::open(service->database_url()).release_value();
    }
    bool sqlite() const { return GetParam() == Backend::Sqlite; }

    json node(const std::string& title, json extra = json::object()) {
        extra["title"] = title;
        extra["viewId"] = home;
        return api->create_node(ws, extra);
    }
    std::vector<std::string> search(const std::string& q, bool title_only = false) {
        std::string target = "/api/search?workspaceId=" + ws + "&q=" + url_encode(q);
        if (title_only)
            target += "&titleOnly=1";
        return ids_of(api->ok("GET", target)["nodes"]);
    }
    void write(const std::string& sql, const db::Params& params = {}) {
        auto done = database->transaction([&](db::Connection& c) -> Status {
            TRY(c.execute(sql, params));
            return {};
        });
        ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message;
    }
    int64_t count(const std::string& sql) {
        auto c = database->acquire().release_value();
        return c->query_one(sql).value()->int64(0);
    }

    // Filler i was edited i seconds into 2020 (older than anything made through the service).
    // Its title holds "gamma" up to 1100 and "filler" above; every 700th also "delta 노을".
    // Every body holds "delta 노을"; three of them "zeta".
    void add_fillers() {
        std::string stamp =
            sqlite() ? "printf('2020-01-01T%02d:%02d:%02d.000Z', i / 3600, i / 60 % 60, i % 60)"
                     : "format('2020-01-01T%s:%s:%s.000Z', lpad((i / 3600)::text, 2, '0'), "
                       "lpad((i / 60 % 60)::text, 2, '0'), lpad((i % 60)::text, 2, '0'))";
        write("WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < " +
                  std::to_string(kFillers) +
                  "), filler AS (SELECT i, (CASE WHEN i <= 1100 THEN 'gamma ' ELSE 'filler ' END) "
                  "|| i || (CASE WHEN i % 700 = 0 THEN ' delta 노을' ELSE '' END) AS t, 'delta "
                  "노을 본문' || (CASE WHEN i IN (5, 1500, 3000) THEN ' zeta' ELSE '' END) AS b, " +
                  stamp +
                  " AS ts FROM seq) INSERT INTO nodes (id, workspace_id, title, body, search_text, "
                  "created_at, updated_at) SELECT 'filler-' || (10000 + i), ?, t, b, t || '\n' "
                  "|| b, ts, ts FROM filler",
              {ws});
        if (sqlite())
            index_pending();
    }
    // What the background indexer does, done now.
    void index_pending() {
        auto indexed = database->transaction(
            [](db::Connection& c) { return graph::index_pending_rows(c, 1'000'000); });
        ASSERT_TRUE(indexed.ok()) << indexed.error().message;
    }

    std::unique_ptr<TestService> service;
    std::unique_ptr<GraphClient> api;
    std::unique_ptr<db::Database> database;
    std::string ws, home;
};

TEST_P(Search, RanksTitleTiersOverManyMatches) {
    add_fillers();
    std::string exact = node("DELTA")["id"];
    std::string sunset = node("노을")["id"];
    std::string zeta = node("Zeta")["id"];
    std::string zeta_notes = node("zeta notes")["id"];
    std::string body_only = node("본문만", {{"body", "오늘의 delta 노을 기록"}})["id"];

    const std::set<int> sevens = {700, 1400, 2100, 2800, 3500};
    // Exact title, then titles holding the query, then the rest; newest edit first in each.
    std::vector<std::string> titled = {filler(3500), filler(2800), filler(2100), filler(1400),
                                       filler(700)};
    auto expected = join({{exact}, titled, {body_only}, fillers(3499, 3457, sevens)});
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(search("delta"), expected);
    expected[0] = sunset;
    EXPECT_EQ(search("노을"), expected); // too short for trigrams
    EXPECT_EQ(search("delta", true), join({{exact}, titled}));
    EXPECT_EQ(search("노을", true), join({{sunset}, titled}));

    // Title matches only among older edits, more than are sorted at once.
    EXPECT_EQ(search("gamma"), fillers(1100, 1051));
    EXPECT_EQ(search("gamma", true), fillers(1100, 1051));
    // Title matches among the latest edits fill the page.
    EXPECT_EQ(search("filler"), fillers(3500, 3451));
    EXPECT_EQ(search("fi", true), fillers(3500, 3451));
    // Few matches: case-insensitive exact title first.
    EXPECT_EQ(search("zeta"), join({{zeta, zeta_notes}, {filler(3000), filler(1500), filler(5)}}));
    EXPECT_EQ(search("ZETA N"), std::vector<std::string>{zeta_notes});
    EXPECT_EQ(search("없는말").size(), 0u);

    if (!sqlite())
        return;
    // Rows the trigram index has not caught up with are matched by their live text: a renamed
    // node by its new title only, an added one at once, a deleted one no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the indexer settles
    index_pending();
    // The index keeps a title apart from the text after it; a match across the two is found.
    EXPECT_EQ(search("본문만\n오늘"), std::vector<std::string>{body_only});
    write("UPDATE nodes SET title = 'Omega', search_text = 'Omega\n' WHERE id = ?", {zeta});
    write("UPDATE nodes SET title = 'filler 3400 delta', search_text = 'filler 3400 delta\n' "
          "WHERE id = ?",
          {filler(3400)});
    write("INSERT INTO nodes (id, workspace_id, title, search_text, created_at, updated_at) "
          "VALUES ('fresh', ?, 'fresh delta', 'fresh delta\n', ?, ?)",
          {ws, iso8601_now(), iso8601_now()});
    write("DELETE FROM nodes WHERE id = ?", {filler(2800)});
    ASSERT_EQ(count("SELECT count(*) FROM node_search_pending"), 4);
    ASSERT_EQ(count("SELECT count(*) FROM node_search WHERE node_search MATCH 'title : \"zeta\"'"),
              2); // still the old title

    EXPECT_EQ(search("omega"), std::vector<std::string>{zeta});
    EXPECT_EQ(search("zeta"), join({{zeta_notes}, {filler(3000), filler(1500), filler(5)}}));
    titled = {"fresh", filler(3500), filler(3400), filler(2100), filler(1400), filler(700)};
    EXPECT_EQ(search("delta", true), join({{exact}, titled}));
    expected = join({{exact}, titled, {body_only}, fillers(3499, 3458, sevens)});
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(search("delta"), expected);
    EXPECT_EQ(search("2800 delta").size(), 0u);
}

// Queries that span a space or punctuation find the text that holds them as written, and not
// the same words apart or with a letter where the break was (what the trigram key turns breaks
// into on PostgreSQL).
TEST_P(Search, MatchesAcrossWordBreaks) {
    std::string together = node("배포 일정 회의")["id"];
    node("배포 3 일정");
    std::string lettered = node("배포q일정")["id"];
    std::string percent = node("할인 50% 행사")["id"];
    node("할인 50q 행사");
    std::string body = node("Foo", {{"body", "see release-notes/v1.2 now"}})["id"];
    const std::pair<const char*, std::string> cases[] = {
        {"배포 일", together},        {"포q일", lettered}, {"50%", percent},
        {"release-notes/v1.2", body}, {"NOTES/V1", body},
    };
    for (const auto& [q, id] : cases)
        EXPECT_EQ(search(q), std::vector<std::string>{id}) << q;

    if (sqlite())
        return;
    // The planner can answer the key from its index only while both spell it alike.
    auto c = database->acquire().release_value();
    ASSERT_TRUE(c->execute_script("SET enable_seqscan = off").ok());
    for (const char* column : {"title", "search_text"}) {
        std::string plan;
        auto explained = c->query_each(
            "EXPLAIN SELECT id FROM nodes WHERE " + graph::trigram_key_sql(column) + " ILIKE ?",
            {"%" + graph::trigram_key("배포 일") + "%"}, [&](const db::Row& row) -> Status {
                plan += row.text(0) + "\n";
                return {};
            });
        ASSERT_TRUE(explained.ok()) << explained.error().message;
        EXPECT_NE(plan.find(std::string("nodes_") + column + "_trgm_key"), std::string::npos)
            << plan;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Search, ::testing::ValuesIn(available_backends()),
                         [](const auto& info) { return backend_name(info.param); });

// A PostgreSQL role that may not add extensions gets no trigram indexes; the service still
// starts and search still finds substrings, by reading the rows.
TEST(SearchWithoutTrigrams, PostgresSearchesWithoutTheExtension) {
    if (available_backends().size() < 2)
        GTEST_SKIP() << "no PostgreSQL test cluster";
    TestService service(Backend::Postgres, {}, Owner::PlainRole);
    auto database = db::Database::open(service.database_url()).release_value();
    auto c = database->acquire().release_value();
    EXPECT_EQ(c->query_one("SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'")
                  .value()
                  ->int64(0),
              0);

    GraphClient api(service.port(), service.sign_up_token());
    std::string ws = api.new_workspace();
    std::string wanted = api.create_node(ws, {{"title", "3분기 회고 Release Notes"}})["id"];
    api.create_node(ws, {{"title", "다른 노드"}, {"body", "relea se"}});
    for (const char* q : {"회고", "release", "NOTES", "분기 회"}) {
        json reply = api.ok("GET", "/api/search?workspaceId=" + ws + "&q=" + url_encode(q));
        ASSERT_EQ(reply["nodes"].size(), 1u) << q;
        EXPECT_EQ(reply["nodes"][0]["id"], wanted) << q;
    }
}

} // namespace
} // namespace tsm::testing
