/*
 * Builds and checks compact HS256 tokens. jwt_sign joins the base64url header and claims with a
 * dot and appends the base64url HMAC-SHA256 of that text. jwt_verify splits the token on its two
 * dots, recomputes the MAC over the same prefix and compares it in constant time before parsing
 * anything. Both use libsodium's URL-safe, unpadded base64, and every verification failure is
 * reported as an unauthorized error.
 */
#include "auth/jwt.h"

#include <sodium.h>

#include "core/random.h"

namespace tsm::auth {

std::string base64url_encode(std::string_view bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    // sodium_base64_encoded_len counts the terminating NUL, so the string is cut back to the text
    // sodium wrote: for 3 input bytes it reserves 5 and keeps 4.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

Result<std::string> base64url_decode(std::string_view text) {
    // Decoded data is never longer than its base64 text, so text.size() bytes always suffice; the
    // real length comes back through `length`.
    std::string out(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return Error::unauthorized("malformed token");
    out.resize(length);
    return out;
}

// Returns the raw 32-byte MAC, which jwt_sign encodes to 43 base64url characters and jwt_verify
// compares against the decoded signature.
static std::string hmac_sha256(std::string_view data, std::string_view secret) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()),
                                secret.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return std::string(reinterpret_cast<char*>(mac), sizeof mac);
}

std::string jwt_sign(const nlohmann::json& claims, std::string_view secret) {
    // The header never changes, so its encoding is computed once and kept.
    static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    std::string signing_input = header + "." + base64url_encode(claims.dump());
    return signing_input + "." + base64url_encode(hmac_sha256(signing_input, secret));
}

Result<nlohmann::json> jwt_verify(std::string_view token, std::string_view secret, int64_t now) {
    auto first = token.find('.');
    auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required: both 'a.b' and 'a.b.c.d' are refused as malformed.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
        return Error::unauthorized("malformed token");
    // The MAC covers the header and claims as base64url text with the dot between them, exactly
    // the input jwt_sign used.
    std::string_view signing_input = token.substr(0, second);
    auto signature = TRY(base64url_decode(token.substr(second + 1)));
    if (!constant_time_equal(signature, hmac_sha256(signing_input, secret)))
        return Error::unauthorized("invalid token signature");
    // Only after the signature holds is anything in the token believed.
    auto header =
        nlohmann::json::parse(TRY(base64url_decode(token.substr(0, first))), nullptr, false);
    // A token whose header names any algorithm other than HS256 is refused, even when its MAC
    // matches.
    if (!header.is_object() || header.value("alg", "") != "HS256")
        return Error::unauthorized("unsupported token algorithm");
    auto claims = nlohmann::json::parse(
        TRY(base64url_decode(token.substr(first + 1, second - first - 1))), nullptr, false);
    if (!claims.is_object())
        return Error::unauthorized("malformed token");
    // An exp equal to now already counts as expired, so a token with exp 1000 checked at now 1000
    // is refused.
    if (!claims.contains("exp") || !claims["exp"].is_number() ||
        claims["exp"].get<int64_t>() <= now)
        return Error::unauthorized("token has expired");
    return claims;
}

} // namespace tsm::auth
