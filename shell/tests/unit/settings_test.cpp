/*
 * Tests for the settings helpers: cutting a URL to its origin, building the content security
 * policy from the configured endpoints, and parsing and serialising policy text.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

using namespace tessamer::shell;

// The origin keeps scheme, host and port. Path, query, fragment and a trailing slash are dropped.
// Text without a host yields an empty string.
TEST(Settings, UrlOrigin) {
    EXPECT_EQ(url_origin("http://127.0.0.1:4680"), "http://127.0.0.1:4680");
    EXPECT_EQ(url_origin("https://cdn.example.net/npm/font.css?x#y"), "https://cdn.example.net");
    EXPECT_EQ(url_origin("https://a.b/"), "https://a.b");
    EXPECT_EQ(url_origin("not a url"), "");
    EXPECT_EQ(url_origin("https://"), "");
}

TEST(Settings, LocalPolicyAllowsTheServiceOverHttpAndWebSocket) {
    Settings s = build_settings();
    s.service_url = "http://127.0.0.1:4680";
    s.auth_url = "http://127.0.0.1:4680";
    s.image_host = "http://127.0.0.1:4680";
    s.cdn_url = "https://cdn.jsdelivr.net";
    EXPECT_EQ(security_policy(s),
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
              "'unsafe-inline' https://cdn.jsdelivr.net; font-src 'self' data: "
              "https://cdn.jsdelivr.net; img-src 'self' data: blob: https:; connect-src 'self' "
              "http://127.0.0.1:4680 ws://127.0.0.1:4680 https://cdn.jsdelivr.net");
}

// With a hosted auth URL, connect-src replaces the auth host's first label with '*' for both https
// and wss. Every endpoint is cut to its origin, so the paths on the service and CDN URLs
// disappear. The check expects exactly six directives, in this order.
TEST(Settings, HostedPolicyUsesTheAuthDomainWildcard) {
    Settings s = build_settings();
    s.service_url = "https://api.tessamer.app/base";
    s.auth_url = "https://abcd.supabase.co";
    s.image_host = "https://images.tessamer.app";
    s.cdn_url = "https://cdn.jsdelivr.net/gh/x";
    Csp csp = parse_csp(security_policy(s));
    ASSERT_EQ(csp.size(), 6u);
    const char* order[] = {"default-src", "script-src", "style-src",
                           "font-src",    "img-src",    "connect-src"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(csp[i].name, order[i]);
    EXPECT_EQ(csp[5].sources, (std::vector<std::string>{
                                  "'self'", "https://api.tessamer.app", "https://*.supabase.co",
                                  "wss://*.supabase.co", "https://images.tessamer.app",
                                  "https://cdn.jsdelivr.net"}));
}

// Serialising normalises whitespace: runs of spaces collapse, the empty directive between ';;'
// vanishes, and directives are joined with "; ".
TEST(Settings, CspRoundTrip) {
    std::string text = "default-src 'self'; img-src 'self' data:";
    EXPECT_EQ(serialize_csp(parse_csp(text)), text);
    EXPECT_EQ(serialize_csp(parse_csp("  a  b ;; c ")), "a b; c");
}
