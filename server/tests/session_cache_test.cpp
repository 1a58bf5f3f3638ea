/*
 * Tests SessionCache, which maps a session and user pair to an email. An entry can be forgotten by
 * session or by user. A stamp taken before a read lets a revocation made after it beat that read.
 * Entries also expire after the lifetime given to the constructor.
 */
#include <gtest/gtest.h>

#include "auth/session_cache.h"

namespace tsm::auth {
namespace {

using namespace std::chrono_literals;

TEST(SessionCache, KnowsASessionOnlyForItsOwnUser) {
    SessionCache cache(1h);
    EXPECT_FALSE(cache.email("s1", "u1"));
    cache.remember(cache.stamp(), "s1", "u1", "a@example.com");
    EXPECT_EQ(cache.email("s1", "u1"), "a@example.com");
    // A lookup needs both keys to match; the right session under another user finds nothing.
    EXPECT_FALSE(cache.email("s1", "u2"));
    EXPECT_FALSE(cache.email("s2", "u1"));
}

TEST(SessionCache, RevocationsForgetAtOnce) {
    SessionCache cache(1h);
    for (const char* s : {"s1", "s2"})
        cache.remember(cache.stamp(), s, "u1", "a@example.com");
    cache.remember(cache.stamp(), "s3", "u2", "b@example.com");

    cache.forget_session("s1");
    EXPECT_FALSE(cache.email("s1", "u1"));
    EXPECT_TRUE(cache.email("s2", "u1"));

    cache.forget_user("u1");
    EXPECT_FALSE(cache.email("s2", "u1"));
    EXPECT_TRUE(cache.email("s3", "u2"));
}

TEST(SessionCache, AReadThatRacedARevocationIsNotKept) {
    SessionCache cache(1h);
    // The request read the session as open, then the sign-out committed and forgot it.
    uint64_t before_read = cache.stamp();
    cache.forget_user("u1");
    cache.remember(before_read, "s1", "u1", "a@example.com");
    EXPECT_FALSE(cache.email("s1", "u1"));
    // A read begun after the revocation is kept.
    cache.remember(cache.stamp(), "s1", "u1", "a@example.com");
    EXPECT_TRUE(cache.email("s1", "u1"));
}

TEST(SessionCache, EntriesGoStale) {
    // A zero lifetime makes an entry stale as soon as it is stored.
    SessionCache cache(0s);
    cache.remember(cache.stamp(), "s1", "u1", "a@example.com");
    EXPECT_FALSE(cache.email("s1", "u1"));
}

} // namespace
} // namespace tsm::auth
