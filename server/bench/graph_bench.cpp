// Load generator for the graph endpoints: seeds one workspace through the API (node creates are
// the first measurement), then measures a 2,000-node view's context and search over the whole
// workspace, beside a raw SQLite insert loop for scale.

#include <sqlite3.h>

#include <fstream>
#include <random>

#include "cpu_budget.h"
#include "load.h"

using namespace bench;

namespace {

const char* kWords[] = {"회의록", "배포",  "일정", "회고", "report",       "release",
                        "design", "agent", "메모", "결정", "architecture", "검색"};

// Takes one of the twelve words by rng() modulo the array's length, so a given seed always yields
// the same sequence.
std::string pick(std::mt19937& rng) {
    return kWords[rng() % (sizeof kWords / sizeof *kWords)];
}

// The id of the record in a create reply: `{"node":{"id":"…",…}}` or `{"edge":{"id":"…",…}}`.
std::string reply_id(const std::string& body) {
    // Matches only the compact form with no space after the colon; the first id found is the
    // record's, as it follows the outer key. A missing or unterminated id gives an empty string,
    // which the create check counts as an error.
    static constexpr std::string_view kId = "\"id\":\"";
    auto at = body.find(kId);
    if (at == std::string::npos)
        return {};
    at += kId.size();
    auto end = body.find('"', at);
    return end == std::string::npos ? std::string() : body.substr(at, end - at);
}

// The same number of single-row transactions straight into SQLite, as a yardstick.
Figures raw_sqlite_inserts(const std::string& path, size_t total) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE nodes (id TEXT "
                 "PRIMARY KEY, workspace_id TEXT, title TEXT, body TEXT, created_at TEXT, "
                 "updated_at TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO nodes VALUES (?, 'w', ?, ?, '2026', '2026')", -1, &insert,
                       nullptr);
    // Only the insert loop is timed, not opening, table creation or finalizing.
    auto start = Clock::now();
    for (size_t i = 0; i < total; ++i) {
        std::string id = "n" + std::to_string(i);
        std::string title = "회의록 " + std::to_string(i);
        // SQLITE_TRANSIENT makes SQLite copy id and title, which are destroyed at the end of each
        // pass; the literal body lives for the whole program, so SQLITE_STATIC is enough.
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "body text of the node", -1, SQLITE_STATIC);
        // Outside any explicit transaction SQLite commits each step as its own transaction, so
        // every row pays a commit.
        sqlite3_step(insert);
        // Reset readies the statement for the next row; the bindings stay until rebound.
        sqlite3_reset(insert);
    }
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.count = total;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessamer-graph-bench PORT SCRATCH_DIR [NODES] [SECONDS]\n");
        return 2;
    }
    auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    std::string scratch = argv[2];
    // Defaults: 100,000 nodes and 10 seconds per timed measurement; edges are twice the node
    // count.
    size_t nodes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
    double seconds = argc > 4 ? std::atof(argv[4]) : 10.0;
    size_t edges = nodes * 2;
    // The first `placed` nodes go into the measured view; with NODES below 2,000, e.g. 500, all
    // 500 are placed.
    const size_t placed = std::min<size_t>(2000, nodes);
    const size_t views = 50;
    const unsigned clients = 8;

    Connection setup(port);
    json credentials = {
        {"email", "graph-bench-" + std::to_string(std::time(nullptr)) + "@example.com"},
        {"password", "bench-password"}};
    auto signed_up = setup.send(http::verb::post, "/auth/v1/signup", credentials.dump(), "");
    if (signed_up.result_int() != 200) {
        std::fprintf(stderr, "sign-up failed: %s\n", signed_up.body().c_str());
        return 1;
    }
    std::string token = json::parse(signed_up.body())["access_token"];
    std::string ws = json::parse(
        setup.send(http::verb::post, "/api/workspaces", json{{"name", "Bench"}}.dump(), token)
            .body())["workspace"]["id"];
    std::vector<std::string> view_ids;
    // Each view is itself a node created with a select property of id "type"; only the first one
    // is measured.
    for (size_t v = 0; v < views; ++v) {
        json body = {
            {"workspaceId", ws},
            {"title", "뷰 " + std::to_string(v)},
            {"properties",
             json::array(
                 {{{"id", "type"}, {"name", "유형"}, {"type", "select"}, {"value", "뷰"}}})},
            {"content", {{"membership", "placed"}}}};
        auto reply = setup.send(http::verb::post, "/api/nodes", body.dump(), token);
        view_ids.push_back(json::parse(reply.body())["node"]["id"]);
    }
    const std::string bench_view = view_ids.front();
    // The account's password hash (Argon2id, 64 MiB) is the sign-in's memory, measured on its
    // own; the service's peak for the graph run is counted from here.
    const char* service_pid = std::getenv("TESSAMER_SERVICE_PID");
    if (service_pid) {
        // Writing 5 to clear_refs resets the kernel's peak resident-set figure for that process.
        std::ofstream clear(std::string("/proc/") + service_pid + "/clear_refs");
        clear << "5";
    }

    // One slot per node index, written by the check callback; run_evented drives every client from
    // one thread, so no lock is needed.
    std::vector<std::string> ids(nodes);
    // The budget samples at construction, so it spans the node creates alone; per is called right
    // after them.
    CpuBudget create_budget(service_pid ? service_pid : "");
    auto creates = run_evented(
        port, clients, nodes,
        [&](size_t i) {
            // Seeding with the index makes each node's text the same on every run.
            std::mt19937 rng(static_cast<unsigned>(i));
            json body = {{"workspaceId", ws},
                         {"title", pick(rng) + " " + std::to_string(i) + " " + pick(rng)},
                         {"body", "이 노드는 " + pick(rng) + "와 " + pick(rng) + "에 관한 " +
                                      "메모입니다. Notes about " + pick(rng) + " and " + pick(rng) +
                                      "."}};
            if (i < placed)
                body["viewId"] = bench_view;
            return request_text("POST", "/api/nodes", body.dump(), token);
        },
        [&](size_t i, const http::response<http::string_body>& reply) {
            // A failed create leaves its slot empty.
            ids[i] = reply_id(reply.body());
            return reply.result_int() == 200 && !ids[i].empty();
        });
    // Costs are divided by successful creates only; with none, per returns all zeros.
    auto create_costs = create_budget.per(creates.count);
    // Progress on stderr, so a profiler can tell the phases apart.
    std::fprintf(stderr, "nodes seeded\n");
    auto edge_seed = run_evented(
        port, clients, edges,
        [&](size_t i) {
            // Edge choices use their own seed formula, still reproducible per index.
            std::mt19937 rng(static_cast<unsigned>(i) * 7919u + 1);
            // A tenth of the edges join nodes of the measured view, so its context has edges too.
            size_t range = (i % 10 == 0) ? placed : nodes;
            size_t a = rng() % range, b = rng() % range;
            // A self-loop is avoided by stepping b on with wrap-around: with range 2,000 and a = b
            // = 1,999, b becomes 0.
            if (a == b)
                b = (b + 1) % range;
            json body = {{"workspaceId", ws},
                         {"fromNodeId", ids[a]},
                         {"toNodeId", ids[b]},
                         {"typeName", "rel" + std::to_string(i % 7)}};
            return request_text("POST", "/api/edges", body.dump(), token);
        },
        [](size_t, const http::response<http::string_body>& reply) {
            return reply.result_int() == 200;
        });
    // The yardstick writes as many rows as nodes were requested, from one thread, into a file in
    // the scratch directory.
    auto raw = raw_sqlite_inserts(scratch + "/raw-inserts.db", nodes);

    std::string context_target = "/api/context?workspaceId=" + ws + "&viewId=" + bench_view;
    // One uncompressed reply gives the view's node and edge counts and the plain size for the
    // summary.
    auto plain_reply = setup.send(http::verb::get, context_target, "", token);
    json context_json = json::parse(plain_reply.body());
    size_t context_nodes = context_json["nodes"].size();
    size_t context_edges = context_json["edges"].size();
    // Assigning null frees the parsed reply before the timed runs.
    context_json = nullptr;
    // The gzip size is taken once on the setup connection, then the header is cleared so later
    // setup requests stay plain.
    setup.accept_encoding = "gzip";
    size_t gzip_bytes = setup.send(http::verb::get, context_target, "", token).body().size();
    setup.accept_encoding.clear();
    // As browsers and supabase-js do, the clients ask for gzip; the replies are counted, not
    // inflated (that is the client's work, not the service's).
    auto measure_context = [&](const std::string& encoding) {
        return run(clients, seconds, [&] {
            auto c = std::make_shared<Connection>(port);
            c->accept_encoding = encoding;
            // Target and token are captured by reference; both outlive run, which joins its
            // threads before returning.
            return [c, &context_target, &token] {
                return c->send(http::verb::get, context_target, "", token).result_int() == 200;
            };
        });
    };
    auto context = measure_context("gzip, deflate");
    auto context_plain = measure_context("");
    // After a change nothing is kept: one client records a visit (which changes its records)
    // and then asks for the context again; only the context request is timed.
    std::vector<double> rebuilt;
    {
        Connection c(port);
        c.accept_encoding = "gzip, deflate";
        std::string visit = json{{"nodeId", ids[0]}}.dump();
        // Twenty rounds; only context replies with status 200 are timed and kept.
        for (int i = 0; i < 20; ++i) {
            c.send(http::verb::post, "/api/nodes/visit", visit, token);
            auto begin = Clock::now();
            if (c.send(http::verb::get, context_target, "", token).result_int() == 200)
                rebuilt.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
    }
    // Seconds are the sum of the timed context requests only, so the rate leaves out the visits:
    // 20 replies of 50 ms give 1 second and 20 a second.
    double rebuilt_seconds = 0;
    for (double ms : rebuilt)
        rebuilt_seconds += ms / 1000;
    // Every round without a 200 context reply counts as an error.
    size_t rebuilt_errors = 20 - rebuilt.size();
    Figures context_rebuilt = summarize(std::move(rebuilt), rebuilt_errors, rebuilt_seconds);
    const char* queries[] = {"%ED%9A%8C%EA%B3%A0", "release", "%EB%B0%B0%ED%8F%AC%20%EC%9D%BC",
                             "architecture"}; // 회고, release, "배포 일", architecture
    // One counter shared by all threads cycles through the four queries in turn.
    std::atomic<size_t> query_index{0};
    auto search = run(clients, seconds, [&] {
        auto c = std::make_shared<Connection>(port);
        return [c, &ws, &token, &queries, &query_index] {
            // The queries are already percent-encoded, so they go into the target unchanged.
            std::string target =
                "/api/search?workspaceId=" + ws + "&q=" + queries[query_index++ % 4];
            return c->send(http::verb::get, target, "", token).result_int() == 200;
        };
    });

    // Reply sizes are shown in megabytes of 10^6 bytes.
    std::printf("Workspace: %zu nodes, %zu edges requested, %zu views; the measured view holds "
                "%zu nodes and %zu edges (reply %.1f MB, %.1f MB as gzip).\n\n",
                nodes, edges, views + 1, context_nodes, context_edges,
                plain_reply.body().size() / 1e6, gzip_bytes / 1e6);
    std::printf("| measurement | clients | requests | errors | per second | p50 ms | p99 ms | "
                "max ms |\n|---|---|---|---|---|---|---|---|\n");
    print("POST /api/nodes (seeding)", clients, creates);
    print("POST /api/edges (seeding)", clients, edge_seed);
    print("raw SQLite single-row inserts", 1, raw);
    print("GET /api/context (2,000-node view, gzip)", clients, context);
    print("GET /api/context (2,000-node view, uncompressed)", clients, context_plain);
    print("GET /api/context right after a change", 1, context_rebuilt);
    print("GET /api/search (Korean and Latin)", clients, search);
    // Ratio of the two rates: e.g. 4,000 creates a second against 20,000 raw inserts a second
    // prints 0.20 x.
    std::printf("\nNode creates reach %.2f x the raw insert rate.\n",
                (creates.count / creates.seconds) / (raw.count / raw.seconds));
    // The CPU breakdown is printed only when the service's pid was given.
    if (service_pid)
        print_budget("create", create_costs);
    return 0;
}
