#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tsm {

// The address the client is built for; the desktop program and the client use the same default.
inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr uint16_t kDefaultPort = 4680;
// A publishable key is public by nature (it ships inside the client); it is still a setting.
inline constexpr const char* kDefaultPublishableKey =
    "sb_publishable_tessamer_local_0000000000000000";

struct Config {
    std::string host = kDefaultHost;
    uint16_t port = kDefaultPort;
    std::string data_dir;
    std::string database_url; // empty: SQLite file in the data dir
    std::string publishable_key = kDefaultPublishableKey;
    bool require_email_confirmation = false;
    std::string client_dir; // a static export to serve at the service's own address
    std::string public_url; // how links in mails reach this service; default http://host:port
    std::optional<std::string> jwt_secret; // TESSAMER_JWT_SECRET; else generated and kept
    size_t body_limit = 10 * 1024 * 1024;
    bool quiet = false;

    std::string effective_public_url() const;
    std::string effective_database_url() const;
};

// Parses the command line; `env` lookups go through getenv. Returns the help text as an error
// of kind NotFound when --help is given.
Result<Config> parse_command_line(const std::vector<std::string>& args);
std::string usage_text();
std::string default_data_dir();

} // namespace tsm
