#include "auth/verified_tokens.h"

#include <mutex>

namespace tsm::auth {

std::optional<Principal> VerifiedTokens::find(std::string_view token, int64_t now) const {
    std::shared_lock lock(m_mutex);
    auto it = m_entries.find(token);
    if (it == m_entries.end() || it->second.expires_at <= now)
        return std::nullopt;
    return it->second;
}

void VerifiedTokens::remember(std::string_view token, const Principal& principal) {
    std::lock_guard lock(m_mutex);
    // Expired tokens are never served, so dropping everything at the bound loses nothing but
    // one more check per active token.
    if (m_entries.size() >= kMaxEntries)
        m_entries.clear();
    m_entries.insert_or_assign(std::string(token), principal);
}

} // namespace tsm::auth
