#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace tsm::graph {

// Context replies kept while the database has not changed. A view's context is megabytes of
// text that every open window asks for again after each change it hears of, and many readers
// ask for the same one; each is built once per database version and per reader, and sent from
// here without a copy. A gzip form is made once, for the clients that accept it.
class ContextCache {
  public:
    static constexpr size_t kDefaultBudget = 24u << 20; // bytes of reply text kept in all

    explicit ContextCache(size_t budget = kDefaultBudget) : m_budget(budget) {}

    struct Reply {
        std::shared_ptr<const std::string> body;
        bool gzipped = false;
    };
    // Takes the finished beginning of a reply while the rest is still being written, in order;
    // the gzip form is made from it meanwhile. Empty when nobody asked for gzip.
    using Spill = std::function<void(std::string_view finished)>;
    // Builds the reply; `size_hint` is the size of the reply it replaces (0 when none), so the
    // text can be reserved once instead of growing by doubling through megabytes. It may hand
    // parts to `spill` as it goes, or none.
    using Build = std::function<Result<std::string>(size_t size_hint, const Spill& spill)>;

    // The reply for `key` at `version`, built by `build` unless a current one is kept or another
    // caller is building it already (then this one waits for it).
    Result<Reply> get(const std::string& key, int64_t version, bool gzip, const Build& build);

  private:
    struct Entry {
        int64_t version = 0;
        std::shared_ptr<const std::string> text;
        std::shared_ptr<const std::string> gzipped;
        uint64_t builder = 0;                 // the build under way, 0 when none
        std::list<std::string>::iterator use; // place in m_recent
    };
    struct Built {
        std::shared_ptr<const std::string> text;
        std::shared_ptr<const std::string> gzipped; // when asked for
    };
    static Result<Built> make(const Build& build, size_t size_hint, bool gzip);
    static size_t size_of(const Entry& e);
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
