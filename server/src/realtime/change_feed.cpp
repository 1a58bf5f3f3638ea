/*
 * Delivers committed row changes to a ChangeSink from a background thread, through one of two
 * readers that start_change_feed picks by database dialect. SqliteChangeFeed reads change_feed
 * rows past the last seq it has handed on, in batches, whenever it is poked or 250 ms have passed;
 * once a minute it deletes rows older than ten minutes. PostgresChangeFeed keeps its own
 * connection LISTENing on tessamer_changes, turns each notification's JSON payload into a Change,
 * and reconnects with backoff, reporting each start and loss of listening. log_sink turns batches
 * into ChangeLog entries, and push_marker sends a marker over the same notification channel. Each
 * feed's destructor stops and joins its thread.
 */
#include "realtime/change_feed.h"

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/clock.h"
#include "core/log.h"

namespace tsm::realtime {
namespace {

using namespace std::chrono_literals;

// Reads new change_feed rows in order; other processes' commits are seen within the poll interval.
class SqliteChangeFeed final : public ChangeFeed {
  public:
    // The least gap between the starts of two drains. kRowsPerRead caps one query, and a full
    // batch means another query follows at once.
    static constexpr auto kGatherTime = 4ms;
    static constexpr size_t kRowsPerRead = 500;

    SqliteChangeFeed(db::Database& database, ChangeSink sink, int64_t start)
        : m_database(database), m_sink(std::move(sink)), m_last(start) {
        m_thread = std::thread([this] { run(); });
    }
    ~SqliteChangeFeed() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void poke() override {
        {
            std::lock_guard lock(m_mutex);
            m_poked = true;
        }
        m_wake.notify_all();
    }

  private:
    void run() {
        auto last_prune = std::chrono::steady_clock::now();
        auto last_drain = std::chrono::steady_clock::time_point();
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Wakes on a poke, on stop, or after 250 ms at the latest, so rows written by
                // other processes, which never poke, are still read.
                m_wake.wait_for(lock, 250ms, [this] { return m_stopping || m_poked; });
                if (m_stopping)
                    return;
            }
            // Under a stream of commits one read takes up several of them: a change reaches
            // clients a few milliseconds later at most, and this thread is not woken for, and
            // does not read after, every commit.
            auto since = std::chrono::steady_clock::now() - last_drain;
            // Example: a drain began 1 ms ago, so this sleeps 3 ms before reading.
            if (since < kGatherTime)
                std::this_thread::sleep_for(kGatherTime - since);
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
                // Cleared only after the sleep: pokes that came in during the sleep are covered by
                // this drain, while one arriving during the drain sets the flag again and brings
                // another round.
                m_poked = false;
            }
            last_drain = std::chrono::steady_clock::now();
            if (auto read = drain(); !read.ok())
                log::warn("realtime", "change feed: " + read.error().message);
            if (std::chrono::steady_clock::now() - last_prune > 60s) {
                // last_prune moves forward even when prune cannot get a connection, so the next
                // try comes a minute later.
                last_prune = std::chrono::steady_clock::now();
                prune();
            }
        }
    }

    Status drain() {
        for (;;) {
            auto connection = TRY(m_database.acquire());
            auto rows = TRY(connection->query(
                "SELECT seq, table_name, op, row_id, workspace_id, committed_at FROM change_feed "
                "WHERE seq > ? ORDER BY seq LIMIT " +
                    std::to_string(kRowsPerRead),
                {m_last}));
            if (rows.empty())
                return {};
            // Example: 1200 pending rows are read as 500, 500 and 200, and the short batch ends
            // the loop; exactly 500 pending rows take a second, empty query. On an error m_last
            // stays at the last batch handed on, so the next round rereads from there.
            bool more = rows.size() == kRowsPerRead;
            std::vector<Change> changes;
            changes.reserve(rows.size());
            for (const auto& row : rows) {
                // Rows come in ascending seq, so m_last ends on the highest seq of the batch.
                m_last = row.int64(0);
                changes.push_back(
                    {row.text(1), row.text(2), row.text(3), row.text(4), row.text(5)});
            }
            m_sink(changes);
            if (!more)
                return {};
        }
    }

    // Keeps a few minutes of history for slow readers in other processes.
    void prune() {
        auto connection = m_database.acquire();
        if (!connection.ok())
            return;
        // Rows with committed_at older than ten minutes are deleted, with the cutoff passed as
        // iso8601 text; the outcome of the delete is ignored.
        auto cutoff = std::chrono::system_clock::now() - 10min;
        (void)(*connection)
            ->execute("DELETE FROM change_feed WHERE committed_at < ?", {iso8601(cutoff)});
    }

    db::Database& m_database;
    ChangeSink m_sink;
    int64_t m_last;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_poked = false;
    std::thread m_thread;
};

// A dedicated connection that LISTENs; reconnects after failures.
class PostgresChangeFeed final : public ChangeFeed {
  public:
    PostgresChangeFeed(std::string url, ChangeSink sink, ListeningSink listening)
        : m_url(std::move(url)), m_sink(std::move(sink)), m_listening_sink(std::move(listening)) {
        m_thread = std::thread([this] { run(); });
    }
    ~PostgresChangeFeed() override {
        // The thread reads this atomic at least every 200 ms while listening and every 50 ms while
        // backing off, so the join returns soon after.
        m_stopping = true;
        m_thread.join();
    }

    // True once LISTEN is in place, so changes after start are not missed.
    bool wait_listening(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        // m_listening is set once and is not cleared after a lost connection; the loss is reported
        // only through m_listening_sink.
        return m_ready_cv.wait_for(lock, timeout, [this] { return m_listening; });
    }

  private:
    void run() {
        auto backoff = 200ms;
        while (!m_stopping) {
            PGconn* conn = PQconnectdb(m_url.c_str());
            if (PQstatus(conn) != CONNECTION_OK) {
                log::warn("realtime", "change listener cannot connect; retrying");
                PQfinish(conn);
                sleep_for(backoff);
                // Backoff doubles after each failed connect (200, 400, 800, 1600, 3200) and then
                // stays at 5000 ms. A failed LISTEN waits the same time without doubling, and a
                // LISTEN that succeeds resets it to 200 ms.
                backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
                continue;
            }
            PGresult* listen = PQexec(conn, "LISTEN tessamer_changes");
            bool ok = PQresultStatus(listen) == PGRES_COMMAND_OK;
            PQclear(listen);
            if (!ok) {
                PQfinish(conn);
                sleep_for(backoff);
                continue;
            }
            {
                std::lock_guard lock(m_mutex);
                m_listening = true;
            }
            m_ready_cv.notify_all();
            if (m_listening_sink)
                m_listening_sink(true);
            backoff = 200ms;
            listen_loop(conn);
            if (m_listening_sink)
                m_listening_sink(false);
            PQfinish(conn);
        }
    }

    void listen_loop(PGconn* conn) {
        while (!m_stopping) {
            pollfd fd{PQsocket(conn), POLLIN, 0};
            // The 200 ms timeout lets m_stopping be seen while no notification arrives; a poll
            // error leaves the loop, and run then opens a fresh connection.
            int ready = ::poll(&fd, 1, 200);
            if (ready < 0)
                return;
            if (ready == 0)
                continue;
            if (!PQconsumeInput(conn)) {
                log::warn("realtime", "change listener lost its connection; reconnecting");
                return;
            }
            std::vector<Change> changes;
            while (PGnotify* note = PQnotifies(conn)) {
                // Parsed without exceptions: text that is not JSON yields a discarded value, which
                // is not an object and is skipped. Below, a key that is missing or not a string
                // becomes an empty field.
                auto payload = nlohmann::json::parse(note->extra, nullptr, false);
                PQfreemem(note);
                if (!payload.is_object())
                    continue;
                auto text = [&](const char* key) {
                    auto it = payload.find(key);
                    return (it != payload.end() && it->is_string()) ? it->get<std::string>()
                                                                    : std::string();
                };
                changes.push_back({text("table"), text("type"), text("id"), text("workspace_id"),
                                   text("commit_timestamp")});
            }
            if (!changes.empty())
                m_sink(changes);
        }
    }

    void sleep_for(std::chrono::milliseconds duration) {
        auto until = std::chrono::steady_clock::now() + duration;
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
    }

    std::string m_url;
    ChangeSink m_sink;
    ListeningSink m_listening_sink;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::condition_variable m_ready_cv;
    bool m_listening = false;
    std::thread m_thread;
};

} // namespace

ChangeSink log_sink(db::ChangeLog& log) {
    // Captures log by reference, so log must outlive the sink. Only table, id and workspace_id are
    // kept; type and commit time are dropped.
    return [&log](const std::vector<Change>& changes) {
        std::vector<db::ChangeLog::Entry> entries;
        entries.reserve(changes.size());
        for (const auto& c : changes)
            entries.push_back({c.table, c.id, c.workspace_id});
        log.append(std::move(entries));
    };
}

Status push_marker(db::Database& database, const std::string& marker) {
    // The payload holds only table and id, so listen_loop makes a Change with an empty table, the
    // marker as id and every other field empty. Hub bindings only name published tables, so no
    // channel matches it.
    auto c = TRY(database.acquire());
    // Sent on its own, outside any transaction: pushed at once, after every earlier commit's.
    TRY(c->query("SELECT pg_notify('tessamer_changes', ?)",
                 {nlohmann::json{{"table", ""}, {"id", marker}}.dump()}));
    return {};
}

Result<std::unique_ptr<ChangeFeed>> start_change_feed(db::Database& database,
                                                      const std::string& database_url,
                                                      ChangeSink sink, ListeningSink listening) {
    if (database.dialect() == db::Dialect::Postgres) {
        auto feed = std::make_unique<PostgresChangeFeed>(database_url, std::move(sink),
                                                         std::move(listening));
        // Waits up to ten seconds for LISTEN. On failure the feed goes out of scope here, and its
        // destructor stops the thread.
        if (!feed->wait_listening(std::chrono::seconds(10)))
            return Error::unavailable("the change listener could not reach PostgreSQL");
        return std::unique_ptr<ChangeFeed>(std::move(feed));
    }
    // Start after what is already there: history belongs to no subscriber of this process.
    auto connection = TRY(database.acquire());
    // COALESCE turns an empty table into 0, so the first row the feed reads is any with seq above
    // 0.
    auto row = TRY(connection->query_one("SELECT COALESCE(MAX(seq), 0) FROM change_feed"));
    int64_t start = row ? row->int64(0) : 0;
    return std::unique_ptr<ChangeFeed>(
        std::make_unique<SqliteChangeFeed>(database, std::move(sink), start));
}

} // namespace tsm::realtime
