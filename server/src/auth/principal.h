#pragma once

#include <cstdint>
#include <string>

namespace tsm::auth {

// Who is asking: established from a valid access token of a live session.
struct Principal {
    std::string user_id;
    std::string email;
    std::string session_id;
    int64_t expires_at = 0; // of the access token, seconds since the epoch
};

} // namespace tsm::auth
