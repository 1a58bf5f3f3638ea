#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tsm::auth {

// Argon2id in libsodium's self-describing string form.
Result<std::string> hash_password(std::string_view password);
bool verify_password(std::string_view stored_hash, std::string_view password);
// Spends the time of a verification, so unknown addresses answer as slowly as known ones.
void spend_verification_time(std::string_view password);

} // namespace tsm::auth
