#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "graph/context.h"

namespace tsm::graph {

// Context replies kept while the database has not changed, and brought up to date when it has.
// A view's context is megabytes of text that every open window asks for again after each change
// it hears of, and many readers ask for the same one; each is kept per reader and sent from here
// without a copy, with a gzip form for the clients that accept it.
class ContextCache {
  public:
    static constexpr size_t kDefaultBudget = 24u << 20; // bytes kept in all

    explicit ContextCache(size_t budget = kDefaultBudget) : m_budget(budget) {}

    struct Reply {
        std::vector<ContextReply::Part> parts;
        bool gzipped = false;
    };
    // Brings the kept context (null when there is none) up to date or writes it again.
    using Refresh =
        std::function<Result<std::unique_ptr<KeptContext>>(std::unique_ptr<KeptContext> kept)>;

    // The reply for `key` at `version`: the kept one, or the one `refresh` makes of it. One
    // caller refreshes a key at a time; the others wait for it.
    Result<Reply> get(const std::string& key, int64_t version, bool gzip, const Refresh& refresh);

  private:
    struct Entry {
        int64_t version = 0;
        std::unique_ptr<KeptContext> kept;
        // Its parts, gathered once per change rather than per request; `gzip` is empty until
        // someone asks for that form.
        std::vector<ContextReply::Part> text, gzip;
        size_t size = 0;
        uint64_t builder = 0;                 // the refresh under way, 0 when none
        std::list<std::string>::iterator use; // place in m_recent
    };
    void touch(Entry& e, const std::string& key);
    void drop(const std::string& key);
    void trim();

    size_t m_budget;
    size_t m_used = 0;
    uint64_t m_next_builder = 1;
    std::mutex m_mutex;
    std::condition_variable m_built;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_recent; // most recently used first
};

} // namespace tsm::graph
