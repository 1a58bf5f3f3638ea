// The shell's fixed configuration: identity, hosts of the build, window and update settings.
#pragma once
#include <string>
#include <vector>

namespace tessamer::shell {

struct UpdateSettings {
    std::string endpoint;   // URL template with {{target}} and {{arch}}
    std::string public_key; // Base64 of the minisign public-key file
};

struct Settings {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string service_url;
    std::string auth_url;
    std::string publishable_key;
    std::string cdn_url;
    std::string image_host;
    std::string site_url;
    UpdateSettings update;
};

// The values compiled in from the build settings.
Settings build_settings();

// "scheme://host[:port]" of a URL, or empty when it has none.
std::string url_origin(const std::string& url);

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};
using Csp = std::vector<CspDirective>;

// The configured content-security policy text, hosts taken from the settings.
std::string security_policy(const Settings& s);
Csp parse_csp(const std::string& text);
std::string serialize_csp(const Csp& csp);

} // namespace tessamer::shell
