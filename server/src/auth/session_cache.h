#pragma once
// Open sessions recently read from the database, so a request does not pay a read of its own just
// to learn that its session is still open. Revocations made in this process forget the entry at
// once; an entry is trusted for a short while only, which bounds how late a revocation made
// elsewhere is noticed.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace tsm::auth {

class SessionCache {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxEntries = 4096;

    explicit SessionCache(Clock::duration lifetime) : m_lifetime(lifetime) {}

    // Taken before the database is read; a remember() with an older stamp is ignored, so a read
    // that raced a revocation cannot bring the session back.
    uint64_t stamp() const;
    // The e-mail of an open session of this user, while the entry is fresh.
    std::optional<std::string> email(const std::string& session_id,
                                     const std::string& user_id) const;
    void remember(uint64_t stamp, const std::string& session_id, const std::string& user_id,
                  const std::string& email);
    // Called after a revocation has committed.
    void forget_session(const std::string& session_id);
    void forget_user(const std::string& user_id);

  private:
    struct Entry {
        std::string user_id;
        std::string email;
        Clock::time_point checked_at;
    };
    Clock::duration m_lifetime;
    mutable std::shared_mutex m_mutex;
    uint64_t m_generation = 0;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace tsm::auth
