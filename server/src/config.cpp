/*
 * Turns the command line and the environment into a Config, filling in the data directory, public
 * address and database location when they are not given. parse_command_line walks the arguments
 * once and accepts each valued option either as --name=value or as --name value. After the loop it
 * applies the data-dir default, then checks the publishable key and the signing secret from the
 * environment. effective_public_url and effective_database_url are derived from the parsed host,
 * port and data directory, so they are meaningful only after parsing.
 */
#include "config.h"

#include <cstdlib>

namespace tsm {

std::string default_data_dir() {
    // Each variable counts only when it is set and non-empty; with neither, the directory is
    // relative to the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/tessamer";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/tessamer";
    return ".tessamer";
}

std::string Config::effective_public_url() const {
    if (!public_url.empty())
        return public_url;
    std::string host_part = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (host == "0.0.0.0" || host == "::")
        host_part = "127.0.0.1";
    return "http://" + host_part + ":" + std::to_string(port);
}

std::string Config::effective_database_url() const {
    if (!database_url.empty())
        return database_url;
    return "sqlite:" + data_dir + "/tessamer.db";
}

std::string usage_text() {
    return "usage: tessamer-server [options]\n"
           "  --listen HOST:PORT            address to listen on (default 127.0.0.1:4680)\n"
           "  --data-dir DIR                data directory (default $XDG_DATA_HOME/tessamer or\n"
           "                                ~/.local/share/tessamer)\n"
           "  --database-url URL            sqlite:<path> or postgresql://… (default: SQLite\n"
           "                                file in the data directory)\n"
           "  --publishable-key KEY         key the auth client must send\n"
           "  --require-email-confirmation  new accounts confirm their address first\n"
           "  --client-dir DIR              also serve this static client export\n"
           "  --public-url URL              address used in links sent by mail\n"
           "  --quiet                       log warnings and errors only\n"
           "environment: TESSAMER_JWT_SECRET supplies the token signing secret\n";
}

static Result<std::pair<std::string, uint16_t>> parse_listen(const std::string& text) {
    // The last colon separates the port, so hosts with colons of their own still parse:
    // '[::1]:4680' gives host '::1' and port 4680.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return Error::bad_request("--listen expects HOST:PORT, got '" + text + "'");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    // strtol must consume every remaining character, so a port such as '80x' is refused.
    if (*end != '\0' || port < 0 || port > 65535)
        return Error::bad_request("--listen: invalid port in '" + text + "'");
    return std::pair{host, static_cast<uint16_t>(port)};
}

Result<Config> parse_command_line(const std::vector<std::string>& args) {
    Config config;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string name = arg, value;
        bool has_inline = false;
        // Only arguments beginning with -- are split at '='; an inline value is then used instead
        // of taking the next argument.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_inline = true;
        }
        auto take = [&]() -> Result<std::string> {
            if (has_inline)
                return value;
            if (i + 1 >= args.size())
                return Error::bad_request(name + " needs a value");
            // Advancing i here consumes the value, so the loop resumes after it.
            return args[++i];
        };
        // Help returns at once, before any later argument or the final checks are looked at.
        if (name == "--help" || name == "-h")
            return Error::not_found(usage_text());
        if (name == "--listen") {
            auto [host, port] = TRY(parse_listen(TRY(take())));
            config.host = host;
            config.port = port;
        } else if (name == "--data-dir") {
            config.data_dir = TRY(take());
        } else if (name == "--database-url") {
            config.database_url = TRY(take());
        } else if (name == "--publishable-key") {
            config.publishable_key = TRY(take());
        } else if (name == "--require-email-confirmation") {
            config.require_email_confirmation = true;
        } else if (name == "--client-dir") {
            config.client_dir = TRY(take());
        } else if (name == "--public-url") {
            config.public_url = TRY(take());
        } else if (name == "--quiet") {
            config.quiet = true;
        } else {
            return Error::bad_request("unknown option '" + arg + "'\n" + usage_text());
        }
    }
    if (config.data_dir.empty())
        config.data_dir = default_data_dir();
    if (config.publishable_key.empty())
        return Error::bad_request("--publishable-key must not be empty");
    // The secret comes only from the environment, and an empty variable counts as unset, which
    // leaves jwt_secret empty.
    if (const char* secret = std::getenv("TESSAMER_JWT_SECRET"); secret && *secret) {
        if (std::string(secret).size() < 32)
            return Error::bad_request("TESSAMER_JWT_SECRET must be at least 32 characters");
        config.jwt_secret = secret;
    }
    return config;
}

} // namespace tsm
