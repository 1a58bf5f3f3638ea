/*
 * Builds the content-security policy from the configured hosts and converts policies between text
 * and directive lists. URL origins are cut out with plain string searches. The auth service
 * contributes either its exact origin and socket origin, or wildcard sources for its parent
 * domain. Each directive's sources are deduplicated in first-seen order, and empty origins from
 * unusable URLs are dropped.
 */
#include "config/settings.h"

#include <algorithm>
#include <sstream>

namespace tessamer::shell {

std::string url_origin(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        return {};
    auto host_end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin = url.substr(0, host_end);
    if (origin.size() == scheme_end + 3)
        return {};
    return origin;
}

namespace {

std::string url_scheme(const std::string& origin) {
    return origin.substr(0, origin.find("://"));
}

std::string url_host(const std::string& origin) {
    std::string hostport = origin.substr(origin.find("://") + 3);
    // A bracketed IPv6 host keeps its brackets, and the port after its "]" is cut. Other hosts are
    // cut at the first ":".
    if (hostport.starts_with("["))
        return hostport.substr(0, hostport.find(']') + 1);
    return hostport.substr(0, hostport.find(':'));
}

bool is_ip_or_local(const std::string& host) {
    if (host == "localhost" || host.starts_with("["))
        return true;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The auth service's HTTP and socket sources: the whole domain of a hosted project
// (https://*.example.co, wss://*.example.co), or the exact origin of a local one.
std::vector<std::string> auth_sources(const std::string& auth_url) {
    std::string origin = url_origin(auth_url);
    if (origin.empty())
        return {};
    std::string scheme = url_scheme(origin);
    std::string host = url_host(origin);
    std::string socket_scheme = scheme == "https" ? "wss" : "ws";
    if (is_ip_or_local(host))
        return {origin, socket_scheme + origin.substr(scheme.size())};
    auto dot = host.find('.');
    std::string domain = dot != std::string::npos && host.find('.', dot + 1) != std::string::npos
                             ? host.substr(dot + 1)
                             : host;
    return {scheme + "://*." + domain, socket_scheme + "://*." + domain};
}

void add_unique(std::vector<std::string>& list, const std::string& source) {
    // Skips empty strings coming from url_origin failures, and skips repeats, so a CDN that is
    // also the service host appears once.
    if (!source.empty() && std::find(list.begin(), list.end(), source) == list.end())
        list.push_back(source);
}

} // namespace

std::string security_policy(const Settings& s) {
    const std::string cdn = url_origin(s.cdn_url);
    std::vector<std::string> style{"'self'", "'unsafe-inline'"};
    add_unique(style, cdn);
    std::vector<std::string> font{"'self'", "data:"};
    add_unique(font, cdn);
    std::vector<std::string> connect{"'self'"};
    add_unique(connect, url_origin(s.service_url));
    for (auto& src : auth_sources(s.auth_url))
        add_unique(connect, src);
    add_unique(connect, url_origin(s.image_host));
    add_unique(connect, cdn);
    Csp csp{{"default-src", {"'self'"}},
            {"script-src", {"'self'", "'unsafe-inline'"}},
            {"style-src", style},
            {"font-src", font},
            {"img-src", {"'self'", "data:", "blob:", "https:"}},
            {"connect-src", connect}};
    return serialize_csp(csp);
}

Csp parse_csp(const std::string& text) {
    Csp out;
    std::stringstream all(text);
    std::string part;
    // Each ";"-separated part is split on whitespace. Its first word is the directive name and the
    // rest are sources, and blank parts are skipped. Duplicate directive names are kept as
    // separate entries.
    while (std::getline(all, part, ';')) {
        std::stringstream words(part);
        CspDirective d;
        if (!(words >> d.name))
            continue;
        std::string src;
        while (words >> src)
            d.sources.push_back(src);
        out.push_back(std::move(d));
    }
    return out;
}

// Joins directives with "; " and sources with single spaces. Parsing this text gives back the same
// list, as long as no name or source contains whitespace or ";".
std::string serialize_csp(const Csp& csp) {
    std::string out;
    for (auto& d : csp) {
        if (!out.empty())
            out += "; ";
        out += d.name;
        for (auto& s : d.sources)
            out += " " + s;
    }
    return out;
}

} // namespace tessamer::shell
