#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "db/database.h"

namespace tsm::graph {

// SQLite: node writes only note the changed row in node_search_pending (a trigger); this brings
// the trigram index up to date in the background, many rows per transaction. An FTS5 table
// writes a new index segment at every commit, so indexing in the write path made each node
// write several times dearer. Until a row is indexed, search matches it without the index.
class SearchIndexer {
  public:
    static constexpr int kRowsPerTransaction = 1000;

    explicit SearchIndexer(db::Database& database);
    ~SearchIndexer(); // indexes what is left before it goes
    SearchIndexer(const SearchIndexer&) = delete;
    SearchIndexer& operator=(const SearchIndexer&) = delete;

    // Something was committed: index it soon.
    void poke();
    // Indexes every pending row now, on the calling thread.
    Status flush();

  private:
    void run();
    Result<int64_t> index_some();

    db::Database& m_database;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_poked = true; // rows may be left from the last run
    bool m_stopping = false;
    std::thread m_thread;
};

// Brings up to `limit` pending rows into the trigram index, inside the caller's write
// transaction; returns how many were pending. The index holds a node's title and, apart, the rest
// of its search text (which begins with the title and a line break).
Result<int64_t> index_pending_rows(db::Connection& c, int64_t limit);

// PostgreSQL: pg_trgm cuts text into words at every character that is not a letter or digit and
// makes trigrams within words only, so a query across a space ("배포 일") used to fetch every row
// holding both words anywhere, thousands to recheck. Its indexes hold the text with the common
// word breaks turned into one letter, and a query is looked up the same way: a trigram then spans
// the break. The key only narrows the rows; each is still checked against the query itself.
std::string trigram_key_sql(std::string_view column);
std::string trigram_key(std::string_view text);

// Null on PostgreSQL, which indexes in the write (pg_trgm).
std::unique_ptr<SearchIndexer> start_search_indexer(db::Database& database);

} // namespace tsm::graph
