#include <gtest/gtest.h>

#include "auth/verified_tokens.h"

namespace tsm::auth {
namespace {

TEST(VerifiedTokens, ServesAWholeTokenUntilItExpires) {
    VerifiedTokens tokens;
    tokens.remember("h.c.s", Principal{"u1", "a@example.com", "s1", 1000});

    struct Case {
        const char* token;
        int64_t now;
        bool served;
    };
    const Case cases[] = {
        {"h.c.s", 999, true},
        {"h.c.s", 1000, false}, // expired at its exp, as the check itself says
        {"h.c.s", 5000, false},
        {"h.c.sX", 999, false}, // any other text is checked afresh
        {"h.c.", 999, false},
        {"", 999, false},
    };
    for (const auto& c : cases) {
        auto found = tokens.find(c.token, c.now);
        EXPECT_EQ(found.has_value(), c.served) << c.token << " at " << c.now;
        if (found) {
            EXPECT_EQ(found->user_id, "u1");
            EXPECT_EQ(found->session_id, "s1");
        }
    }
}

TEST(VerifiedTokens, StaysBounded) {
    VerifiedTokens tokens;
    for (size_t i = 0; i <= VerifiedTokens::kMaxEntries; ++i)
        tokens.remember("t" + std::to_string(i), Principal{"u", "", "s", 1000});
    // Reaching the bound starts over; the newest token is kept.
    EXPECT_FALSE(tokens.find("t0", 0));
    EXPECT_TRUE(tokens.find("t" + std::to_string(VerifiedTokens::kMaxEntries), 0));
}

} // namespace
} // namespace tsm::auth
