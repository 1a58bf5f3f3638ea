/*
 * Keeps the SQLite trigram table node_search in step with rows listed in node_search_pending.
 * Writers call poke; a background thread waits for it, lets further writes gather for kGatherTime,
 * then flushes. A flush indexes batches of kRowsPerTransaction, each in its own transaction, until
 * a batch comes back short. The destructor stops the thread and then flushes whatever is still
 * pending.
 */
#include "graph/search_index.h"

#include "core/log.h"

namespace tsm::graph {

using namespace std::chrono_literals;

namespace {

// Gathers the writes of a short while into one index transaction.
constexpr auto kGatherTime = 50ms;

// Breaks between words in queries; none needs quoting in an SQL literal. A letter stands in for
// them, so the key of "50%" also matches "50q": the check against the query drops such rows.
constexpr std::string_view kWordBreaks = " .,-_/:;()[]{}<>!?#&+*=@%~|\"";
constexpr char kWordBreakLetter = 'q';

} // namespace

std::string trigram_key_sql(std::string_view column) {
    // Both translate strings have equal length, so each break maps to 'q': "a-b c" becomes
    // "aqbqc".
    return "translate(" + std::string(column) + ", '" + std::string(kWordBreaks) + "', '" +
           std::string(kWordBreaks.size(), kWordBreakLetter) + "')";
}

// Must replace exactly the characters trigram_key_sql does, or query keys and column keys would
// differ.
std::string trigram_key(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (kWordBreaks.find(ch) != std::string_view::npos)
            ch = kWordBreakLetter;
    return out;
}

SearchIndexer::SearchIndexer(db::Database& database) : m_database(database) {
    m_thread = std::thread([this] { run(); });
}

SearchIndexer::~SearchIndexer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    if (auto done = flush(); !done.ok())
        log::warn("search", "index left behind: " + done.error().message);
}

void SearchIndexer::poke() {
    {
        std::lock_guard lock(m_mutex);
        // A poke still waiting to be handled already covers this one, so no second notify is sent.
        if (m_poked)
            return;
        m_poked = true;
    }
    m_wake.notify_one();
}

Status SearchIndexer::flush() {
    // A full batch may leave rows behind; a shorter count means the pending list ran out.
    while (TRY(index_some()) == kRowsPerTransaction) {
    }
    return {};
}

void SearchIndexer::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_poked; });
        if (m_stopping)
            return;
        // Only stopping cuts this wait short, so writes arriving within it join the same flush.
        m_wake.wait_for(lock, kGatherTime, [this] { return m_stopping; });
        if (m_stopping)
            return;
        // Cleared before flushing, so a write made during the flush pokes again and earns another
        // pass.
        m_poked = false;
        lock.unlock();
        if (auto done = flush(); !done.ok())
            log::warn("search", "indexing failed: " + done.error().message);
        lock.lock();
    }
}

Result<int64_t> SearchIndexer::index_some() {
    // A write transaction would poke this indexer again, even one that changed nothing.
    bool pending = TRY(m_database.read([](db::Connection& c) -> Result<bool> {
        return TRY(c.query_one("SELECT 1 FROM node_search_pending LIMIT 1")).has_value();
    }));
    if (!pending)
        return 0;
    return m_database.transaction(
        [](db::Connection& c) { return index_pending_rows(c, kRowsPerTransaction); });
}

Result<int64_t> index_pending_rows(db::Connection& c, int64_t limit) {
    std::string batch = "SELECT node_rowid FROM node_search_pending ORDER BY node_rowid LIMIT " +
                        std::to_string(limit);
    // Old entries go first so a re-inserted rowid is not doubled; a node gone from nodes just
    // loses its entry.
    TRY(c.execute("DELETE FROM node_search WHERE rowid IN (" + batch + ")"));
    // search_text "Plan\nbody" with title "Plan" stores other_text "body"; otherwise all of
    // search_text is kept.
    TRY(c.execute("INSERT INTO node_search(rowid, title, other_text) SELECT n.rowid, n.title, "
                  "CASE WHEN substr(n.search_text, 1, length(n.title) + 1) = n.title || char(10) "
                  "THEN substr(n.search_text, length(n.title) + 2) ELSE n.search_text END "
                  "FROM nodes n WHERE n.rowid IN (" +
                  batch + ")"));
    return c.execute("DELETE FROM node_search_pending WHERE node_rowid IN (" + batch + ")");
}

std::unique_ptr<SearchIndexer> start_search_indexer(db::Database& database) {
    // Other dialects get no indexer, and the caller receives null.
    if (database.dialect() != db::Dialect::Sqlite)
        return nullptr;
    return std::make_unique<SearchIndexer>(database);
}

} // namespace tsm::graph
