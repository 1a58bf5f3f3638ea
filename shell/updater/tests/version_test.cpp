/*
 * Checks Version::parse and compare against a table of ordered pairs, a list of strings that must
 * be refused, and the text form after parsing. The table fixes the ordering rules: leading v's are
 * ignored, numeric parts compare as numbers, a prerelease sorts below its release, fewer
 * prerelease identifiers sort lower, numeric identifiers come before alphanumeric ones, and build
 * metadata does not count.
 */
#include "version.h"

#include <gtest/gtest.h>

using tsm::updater::Version;

struct OrderCase {
    const char* a;
    const char* b;
    int expected; // sign of compare(a, b)
};

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, Compares) {
    auto c = GetParam();
    auto a = Version::parse(c.a);
    auto b = Version::parse(c.b);
    ASSERT_TRUE(a.ok()) << a.error().message;
    ASSERT_TRUE(b.ok()) << b.error().message;
    auto order = compare(a.value(), b.value());
    // compare may return any magnitude, so only its sign is checked.
    int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionOrder,
    ::testing::Values(OrderCase{"0.2.5", "0.2.5", 0}, OrderCase{"v0.2.5", "0.2.5", 0},
                      OrderCase{"vv1.2.3", "1.2.3", 0}, OrderCase{"0.2.6", "0.2.5", 1},
                      OrderCase{"0.2.6-beta.1", "0.2.5", 1}, OrderCase{"0.2.5-beta.1", "0.2.5", -1},
                      OrderCase{"0.10.0", "0.9.9", 1},
                      OrderCase{"1.0.0-alpha", "1.0.0-alpha.1", -1},
                      OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                      OrderCase{"1.0.0-beta.2", "1.0.0-beta.11", -1},
                      OrderCase{"1.0.0-rc.1", "1.0.0-beta.11", 1},
                      OrderCase{"1.0.0+build.5", "1.0.0", 0}, OrderCase{"2.0.0", "10.0.0", -1}));

TEST(Version, RefusesMalformed) {
    // Refused: too few or too many parts, leading zeros, non-numeric parts, empty prerelease or
    // build text, empty dot-separated identifiers, and surrounding whitespace.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                            "1.2.3-01", " 1.2.3", "1.2.3+"}) {
        EXPECT_FALSE(Version::parse(bad).ok()) << bad;
    }
}

TEST(Version, NormalisedText) {
    // The leading v is dropped from the text form.
    EXPECT_EQ(Version::parse("v0.2.6-beta.1")->to_string(), "0.2.6-beta.1");
}
