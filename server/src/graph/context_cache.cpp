/*
 * Keeps one context reply per key, up to a byte budget, and evicts the least recently used entries
 * first. get checks under m_mutex for a kept reply at the wanted version and form. When there is
 * none, it marks the entry with a fresh builder number, takes its KeptContext out, and runs
 * refresh and compression with the lock released. It then stores the result only if the entry
 * still carries that number. Other callers for the key wait on m_built until the builder notifies.
 * touch, drop and trim are only called with m_mutex held.
 */
#include "graph/context_cache.h"

namespace tsm::graph {

void ContextCache::touch(Entry& e, const std::string& key) {
    // A newly added entry has `use` set to m_recent.end(), so there is nothing to unlink.
    if (e.use != m_recent.end())
        m_recent.erase(e.use);
    m_recent.push_front(key);
    e.use = m_recent.begin();
}

void ContextCache::drop(const std::string& key) {
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    m_used -= it->second.size;
    if (it->second.use != m_recent.end())
        m_recent.erase(it->second.use);
    m_entries.erase(it);
}

void ContextCache::trim() {
    auto it = m_recent.end();
    // Walks from the least recently used end. Entries with a builder are skipped, because their
    // builder still expects to find them when it relocks.
    while (m_used > m_budget && it != m_recent.begin()) {
        --it;
        auto entry = m_entries.find(*it);
        if (entry->second.builder != 0)
            continue;
        std::string key = *it;
        // Moving past the dropped node means the next `--it` lands on the entry just before it.
        it = std::next(it); // `drop` erases the current place
        drop(key);
    }
}

Result<ContextCache::Reply> ContextCache::get(const std::string& key, int64_t version, bool gzip,
                                              const Refresh& refresh) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            break;
        Entry& e = it->second;
        if (e.builder != 0) {
            // Another caller is refreshing this key; once woken, the lookup starts again because
            // the entry may have changed.
            m_built.wait(lock);
            continue;
        }
        touch(e, key);
        // The gzip parts are gathered only once a caller asks for them. A text-only entry at this
        // version therefore falls through, and is packed below without a refresh.
        if (e.version == version && e.kept && (!gzip || !e.gzip.empty()))
            return Reply{gzip ? e.gzip : e.text, gzip};
        break;
    }

    // This caller brings the entry up to date; the others wait for it.
    uint64_t builder = m_next_builder++;
    auto [it, added] = m_entries.try_emplace(key);
    Entry& e = it->second;
    if (added) {
        e.use = m_recent.end();
        touch(e, key);
    }
    e.builder = builder;
    bool current = e.version == version && e.kept;
    std::unique_ptr<KeptContext> kept = std::move(e.kept);
    // The size comes off m_used while the context is out, so trim only counts what is actually
    // stored.
    m_used -= e.size;
    e.size = 0;
    lock.unlock();

    std::vector<ContextReply::Part> text, packed;
    auto made = [&]() -> Result<Reply> {
        if (!current)
            kept = TRY(refresh(std::move(kept)));
        if (gzip) {
            TRY(kept->reply.pack());
            if (!kept->reply.packed())
                return Error::internal("gzip: cannot compress");
        }
        text = kept->reply.text_parts();
        if (kept->reply.packed())
            packed = kept->reply.gzip_parts();
        return Reply{gzip ? packed : text, gzip};
    }();

    lock.lock();
    auto again = m_entries.find(key);
    // The result is stored only while the entry exists and still has this builder number.
    // Otherwise the reply is returned without being kept.
    if (again != m_entries.end() && again->second.builder == builder) {
        if (!made.ok()) {
            drop(key);
        } else {
            Entry& done = again->second;
            done.version = version;
            done.size = kept->reply.memory();
            done.kept = std::move(kept);
            done.text = std::move(text);
            done.gzip = std::move(packed);
            done.builder = 0;
            m_used += done.size;
            // A reply larger than the whole budget is sent but not kept.
            if (done.size > m_budget)
                drop(key);
            trim();
        }
    }
    // Wakes every waiter on any key; each one looks its entry up again.
    m_built.notify_all();
    return made;
}

} // namespace tsm::graph
