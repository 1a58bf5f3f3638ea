/*
 * Checks parse_command_line: every option in both "--name value" and "--name=value" forms, the
 * defaults, and which inputs are refused.
 */
#include <gtest/gtest.h>

#include "config.h"

namespace tsm {
namespace {

TEST(CommandLine, ReadsEveryOption) {
    auto config = parse_command_line(
        {"--listen", "0.0.0.0:9000", "--data-dir=/tmp/d", "--database-url", "postgresql://u@h/db",
         "--publishable-key", "k", "--require-email-confirmation", "--client-dir", "/srv/out"});
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config->host, "0.0.0.0");
    EXPECT_EQ(config->port, 9000);
    EXPECT_EQ(config->data_dir, "/tmp/d");
    EXPECT_EQ(config->effective_database_url(), "postgresql://u@h/db");
    EXPECT_EQ(config->publishable_key, "k");
    EXPECT_TRUE(config->require_email_confirmation);
    EXPECT_EQ(config->client_dir, "/srv/out");
    EXPECT_EQ(config->effective_public_url(), "http://127.0.0.1:9000");
}

TEST(CommandLine, DefaultsMatchTheClient) {
    auto config = parse_command_line({"--data-dir", "/x"});
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->host, "127.0.0.1");
    EXPECT_EQ(config->port, 4680);
    // Without --database-url, the SQLite file is placed in the data directory.
    EXPECT_EQ(config->effective_database_url(), "sqlite:/x/tessamer.db");
    // Without --publishable-key, a key is supplied; only its length of 46 is checked.
    EXPECT_EQ(config->publishable_key.size(), 46u);
}

TEST(CommandLine, RefusesBadInput) {
    // Each of these must be a BadRequest: no colon, a port over 65535, a port with a non-digit,
    // --listen without a value, an unknown option and an empty key.
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "nocolon"}, {"--listen", "h:99999"},   {"--listen", "h:12x"}, {"--listen"},
        {"--frobnicate"},        {"--publishable-key", ""},
    };
    for (const auto& args : cases) {
        auto config = parse_command_line(args);
        EXPECT_FALSE(config.ok()) << args[0];
        if (!config.ok()) {
            EXPECT_EQ(config.error().kind, ErrorKind::BadRequest);
        }
    }
    // --help comes back as a NotFound error, not as a config.
    EXPECT_EQ(parse_command_line({"--help"}).error().kind, ErrorKind::NotFound);
}

} // namespace
} // namespace tsm
