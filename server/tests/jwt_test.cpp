/*
 * Tests jwt_sign and jwt_verify with a fixed secret and the current time passed in explicitly. A
 * freshly signed token verifies and returns its claims unchanged, non-ASCII text included.
 * Expired, differently signed, tampered, unsigned, wrongly segmented, undecodable, empty and
 * exp-less tokens all fail with ErrorKind::Unauthorized.
 */
#include <gtest/gtest.h>

#include "auth/jwt.h"

namespace tsm::auth {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

TEST(Jwt, SignedTokenVerifiesAndKeepsItsClaims) {
    nlohmann::json claims = {{"sub", "u1"}, {"exp", 2000}, {"email", "한글@example.com"}};
    auto verified = jwt_verify(jwt_sign(claims, kSecret), kSecret, 1000);
    ASSERT_TRUE(verified.ok()) << verified.error().message;
    EXPECT_EQ(verified.value(), claims);
}

TEST(Jwt, RefusesEverythingElse) {
    std::string good = jwt_sign({{"sub", "u1"}, {"exp", 2000}}, kSecret);
    // The header and signature of a good token are cut out so they can be recombined with a forged
    // payload.
    std::string header = good.substr(0, good.find('.'));
    std::string signature = good.substr(good.rfind('.') + 1);
    std::string none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
    std::string other_payload = base64url_encode(R"({"sub":"admin","exp":2000})");

    struct Case {
        const char* what;
        std::string token;
        int64_t now;
    };
    // The expired case passes now equal to exp, so a token is refused from its exp second onward.
    const Case cases[] = {
        {"expired", good, 2000},
        {"other secret",
         jwt_sign({{"sub", "u1"}, {"exp", 2000}}, "another-secret-another-secret!!"), 1000},
        {"payload swapped", header + "." + other_payload + "." + signature, 1000},
        {"alg none, no signature", none_header + "." + other_payload + ".", 1000},
        {"two segments", header + "." + other_payload, 1000},
        {"four segments", good + ".x", 1000},
        {"not base64", "@@@.@@@.@@@", 1000},
        {"empty", "", 1000},
        {"no exp", jwt_sign({{"sub", "u1"}}, kSecret), 1000},
    };
    for (const auto& c : cases) {
        auto verified = jwt_verify(c.token, kSecret, c.now);
        EXPECT_FALSE(verified.ok()) << c.what;
        // error() is read only when verification has failed.
        if (!verified.ok()) {
            EXPECT_EQ(verified.error().kind, ErrorKind::Unauthorized) << c.what;
        }
    }
}

} // namespace
} // namespace tsm::auth
