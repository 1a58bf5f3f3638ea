#include "graph/context_cache.h"

#include "core/gzip.h"

namespace tsm::graph {

size_t ContextCache::size_of(const Entry& e) {
    return (e.text ? e.text->size() : 0) + (e.gzipped ? e.gzipped->size() : 0);
}

void ContextCache::touch(Entry& e, const std::string& key) {
    if (e.use != m_recent.end())
        m_recent.erase(e.use);
    m_recent.push_front(key);
    e.use = m_recent.begin();
}

void ContextCache::drop(const std::string& key) {
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    m_used -= size_of(it->second);
    if (it->second.use != m_recent.end())
        m_recent.erase(it->second.use);
    m_entries.erase(it);
}

void ContextCache::trim() {
    auto it = m_recent.end();
    while (m_used > m_budget && it != m_recent.begin()) {
        --it;
        auto entry = m_entries.find(*it);
        if (entry->second.builder != 0)
            continue;
        std::string key = *it;
        it = std::next(it); // `drop` erases the current place
        drop(key);
    }
}

Result<ContextCache::Built> ContextCache::make(const Build& build, size_t size_hint, bool gzip) {
    if (!gzip)
        return Built{std::make_shared<const std::string>(TRY(build(size_hint, Spill()))), nullptr};
    GzipStream packer;
    size_t spilled = 0;
    auto text =
        std::make_shared<const std::string>(TRY(build(size_hint, [&](std::string_view finished) {
            packer.feed(finished);
            spilled += finished.size();
        })));
    packer.feed(std::string_view(*text).substr(spilled));
    return Built{text, std::make_shared<const std::string>(TRY(packer.finish()))};
}

Result<ContextCache::Reply> ContextCache::get(const std::string& key, int64_t version, bool gzip,
                                              const Build& build) {
    std::unique_lock lock(m_mutex);
    size_t hint = 0;
    for (;;) {
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            break;
        Entry& e = it->second;
        if (e.version != version) {
            if (e.builder != 0) {
                // Someone builds another version; this caller's answer is not kept.
                lock.unlock();
                auto own = TRY(make(build, e.text ? e.text->size() : 0, gzip));
                return gzip ? Reply{own.gzipped, true} : Reply{own.text, false};
            }
            hint = e.text ? e.text->size() : 0;
            drop(key);
            break;
        }
        if (e.builder != 0) {
            m_built.wait(lock);
            continue;
        }
        touch(e, key);
        if (!gzip)
            return Reply{e.text, false};
        if (e.gzipped)
            return Reply{e.gzipped, true};
        auto text = e.text;
        lock.unlock();
        auto packed = std::make_shared<const std::string>(TRY(tsm::gzip(*text)));
        lock.lock();
        auto again = m_entries.find(key);
        if (again != m_entries.end() && again->second.text == text && !again->second.gzipped) {
            again->second.gzipped = packed;
            m_used += packed->size();
            trim();
        }
        return Reply{packed, true};
    }

    uint64_t builder = m_next_builder++;
    Entry& fresh = m_entries[key];
    fresh.version = version;
    fresh.builder = builder;
    fresh.use = m_recent.end();
    touch(fresh, key);
    lock.unlock();

    auto built = make(build, hint, gzip);
    std::shared_ptr<const std::string> text, packed;
    std::optional<Error> failure;
    if (built.ok()) {
        text = built->text;
        packed = built->gzipped;
    } else {
        failure = built.error();
    }

    lock.lock();
    auto it = m_entries.find(key);
    bool ours = it != m_entries.end() && it->second.builder == builder;
    if (ours) {
        if (failure) {
            drop(key);
        } else {
            it->second.text = text;
            it->second.gzipped = packed;
            it->second.builder = 0;
            m_used += size_of(it->second);
            // A reply larger than the whole budget is sent but not kept.
            if (size_of(it->second) > m_budget)
                drop(key);
            trim();
        }
    }
    m_built.notify_all();
    if (failure)
        return *failure;
    if (gzip)
        return Reply{packed, true};
    return Reply{text, false};
}

} // namespace tsm::graph
