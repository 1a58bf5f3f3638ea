#pragma once
// Access tokens whose signature and claims were already checked. A client sends the same token
// with every request for an hour; checking it again each time (two base64 decodes, a MAC and
// two JSON parses) was a noticeable share of a small request. The key is the whole token, so a
// changed token is checked afresh; an entry serves only until the token expires. Whether the
// session is still open is asked separately on every request.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/principal.h"

namespace tsm::auth {

class VerifiedTokens {
  public:
    static constexpr size_t kMaxEntries = 4096;

    // The principal of `token` as its claims named it, while the token has not expired at `now`
    // (seconds since the epoch).
    std::optional<Principal> find(std::string_view token, int64_t now) const;
    void remember(std::string_view token, const Principal& principal);

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, Principal, Hash, std::equal_to<>> m_entries;
};

} // namespace tsm::auth
