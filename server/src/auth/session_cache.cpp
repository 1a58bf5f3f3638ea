/*
 * Readers take the shared lock and writers the exclusive one. Every forget raises the generation,
 * and remember() stores nothing unless its caller's earlier stamp still matches it.
 */
#include "auth/session_cache.h"

namespace tsm::auth {

uint64_t SessionCache::stamp() const {
    std::shared_lock lock(m_mutex);
    return m_generation;
}

std::optional<std::string> SessionCache::email(const std::string& session_id,
                                               const std::string& user_id) const {
    std::shared_lock lock(m_mutex);
    auto it = m_entries.find(session_id);
    // A session recorded for another user misses, as does an entry at or past its lifetime.
    if (it == m_entries.end() || it->second.user_id != user_id ||
        Clock::now() - it->second.checked_at >= m_lifetime)
        return std::nullopt;
    return it->second.email;
}

void SessionCache::remember(uint64_t stamp, const std::string& session_id,
                            const std::string& user_id, const std::string& email) {
    std::lock_guard lock(m_mutex);
    if (stamp != m_generation)
        return;
    // At the bound the whole map is cleared, unless this session is already present and is only
    // being refreshed.
    if (m_entries.size() >= kMaxEntries && !m_entries.contains(session_id))
        m_entries.clear();
    m_entries[session_id] = Entry{user_id, email, Clock::now()};
}

void SessionCache::forget_session(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_entries.erase(session_id);
}

void SessionCache::forget_user(const std::string& user_id) {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    std::erase_if(m_entries, [&](const auto& entry) { return entry.second.user_id == user_id; });
}

} // namespace tsm::auth
