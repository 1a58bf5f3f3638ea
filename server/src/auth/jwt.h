#pragma once
// HS256 JSON Web Tokens (RFC 7519), as the auth client and the realtime peer expect them.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/result.h"

namespace tsm::auth {

std::string base64url_encode(std::string_view bytes);
Result<std::string> base64url_decode(std::string_view text);

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret);
// Checks the header, the signature and `exp` (against `now`, seconds since the epoch).
Result<nlohmann::json> jwt_verify(std::string_view token, std::string_view secret, int64_t now);

} // namespace tsm::auth
