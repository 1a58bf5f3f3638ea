/*
 * Unit tests for the custom-scheme page server. They check how request URLs map to asset table
 * keys, how percent-escapes and invalid UTF-8 are handled, and how content types are chosen. They
 * also check how script hashes are merged into the security policy, and which statuses and headers
 * the answers carry. Every test but the last reads one shared table built from the generated
 * fixture assets. The last test builds an empty table to reach the error path. The two helpers
 * search an answer's header list by exact, case-sensitive name.
 */
#include "assets/generated.h"
#include "scheme/page_scheme.h"

#include <gtest/gtest.h>

using namespace tessamer::shell;

namespace {

// Function-local static: the table is built on the first call only and then shared by every test
// that reads it.
const AssetTable& fixture() {
    static const AssetTable table(generated::fixture_assets());
    return table;
}

// The configured policy given to page_csp and answer_request. Its script-src already lists 'self'
// and 'unsafe-inline', so expected outputs only gain hashes after those two sources.
const std::string kPolicy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src "
                            "'self' 'unsafe-inline'; connect-src 'self' http://127.0.0.1:4680";

// Returns the first header whose name matches exactly. An absent header yields an empty string, so
// use has_header when absence itself is the point.
std::string header(const SchemeAnswer& a, const std::string& name) {
    for (auto& [n, v] : a.headers)
        if (n == name)
            return v;
    return {};
}

// Same exact-name scan as header, for assertions that a header is missing.
bool has_header(const SchemeAnswer& a, const std::string& name) {
    for (auto& [n, v] : a.headers)
        if (n == name)
            return true;
    return false;
}

} // namespace

struct ResolveCase {
    const char* url;
    const char* key;
};

// The cases expect several rules. The root and directory paths map to their index.html, and query
// and fragment are dropped. Escapes are decoded. Unknown routes, '..', undecodable bytes, a
// doubled slash and other origins all fall back to the root page. For example "/login/" finds
// "/login/index.html" while "/login//" gets "/index.html". The origin is matched as a plain
// prefix, so "localhostlogin" resolves as "login".
TEST(PageScheme, ResolvesRequestsWithFallbacks) {
    const ResolveCase cases[] = {
        {"tessamer://localhost", "/index.html"},
        {"tessamer://localhost/", "/index.html"},
        {"tessamer://localhost/index.html", "/index.html"},
        {"tessamer://localhost/login", "/login/index.html"},
        {"tessamer://localhost/login/", "/login/index.html"},
        {"tessamer://localhost/connect/hermes", "/connect/hermes/index.html"},
        {"tessamer://localhost/w/ws1/view1/node1?x=1#y", "/index.html"},
        {"tessamer://localhost/invite/abc", "/index.html"},
        {"tessamer://localhost/a%20b.txt", "/a b.txt"},
        {"tessamer://localhost/404", "/404.html"},
        {"tessamer://localhost/_not-found", "/_not-found/index.html"},
        {"tessamer://localhost/index.txt", "/index.txt"},
        {"tessamer://localhost/login/__next._tree.txt", "/login/__next._tree.txt"},
        {"tessamer://localhost/index.txt?_rsc=1", "/index.txt"},
        {"tessamer://localhost/icon.svg#frag", "/icon.svg"},
        {"tessamer://localhost/nothing/here", "/index.html"},
        {"tessamer://localhost/../index.txt", "/index.html"},
        {"tessamer://localhost/%ff%fe", "/index.html"},
        {"tessamer://localhost/login//", "/index.html"},
        // Another origin never reaches the table's files.
        {"https://example.com/login", "/index.html"},
        {"tessamer://localhostlogin", "/login/index.html"}, // prefix rule
        {"", "/index.html"},
    };
    // The URL is streamed into the failure message so a failing case names itself.
    for (const auto& c : cases)
        EXPECT_EQ(resolve_request(c.url, fixture()).key, c.key) << c.url;
}

// Valid escapes decode, including %2F to a slash, and malformed escapes are kept as written. A
// byte sequence that is not valid UTF-8 becomes the replacement sequence. A truncated sequence
// gives one replacement, while sanitize_utf8 replaces each of two stray bytes separately.
TEST(PageScheme, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode("%ED%95%9C"), "\xED\x95\x9C"); // 한
    EXPECT_EQ(percent_decode("%ff"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode("%E2%82"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%2F"), "/");
    EXPECT_EQ(sanitize_utf8("ok\xC0\xAFok"), "ok\xEF\xBF\xBD\xEF\xBF\xBDok");
    EXPECT_EQ(sanitize_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

struct TypeCase {
    std::string body;
    const char* path;
    const char* type;
};

// A signature in the leading bytes decides when the path has no useful extension, as for the font
// and PNG cases under extensionless paths. An .svg name keeps its type even when the body starts
// like a font. Without a signature the extension decides. Unknown extensions such as .json, and
// empty input, fall back to text/html.
TEST(PageScheme, ContentTypeFromLeadingBytesThenExtension) {
    const TypeCase cases[] = {
        {"wOF2\0\1", "_next/static/media/a.woff2", "font/woff2"},
        {"wOF2\0\1", "font-without-extension", "font/woff2"},
        {"\x89PNG\r\n\x1a\nxxxx", "w/a/b", "image/png"},
        {"<svg/>", "icon.svg", "image/svg+xml"},
        {"wOF2 but named svg", "icon.svg", "image/svg+xml"},
        {"console.log(1)", "_next/static/chunks/a.js", "text/javascript"},
        {"body{}", "_next/static/chunks/a.css", "text/css"},
        {"0:[]", "index.txt", "text/plain"},
        {"plain woff2 text", "x.woff2", "font/woff2"},
        {"<html>", "index.html", "text/html"},
        {"<html>", "w/ws/view/node", "text/html"},
        {"<html>", "data.json", "text/html"},
        {"", "", "text/html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_type_for(c.body, c.path), c.type) << c.path;
}

// Hashes go only into script-src, after its existing sources. Directives are re-joined with "; ",
// so the missing space in the second policy is normalised.
TEST(PageScheme, CspAppendsHashesToScriptSrcOnly) {
    std::vector<std::string_view> hashes{"'sha256-A'", "'sha256-B'"};
    EXPECT_EQ(page_csp(kPolicy, hashes),
              "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-A' 'sha256-B'; "
              "style-src 'self' 'unsafe-inline'; connect-src 'self' http://127.0.0.1:4680");
    // 'self' is added when the configured list lacks it; directive order is kept.
    EXPECT_EQ(page_csp("img-src data:;script-src 'unsafe-inline'", hashes),
              "img-src data:; script-src 'self' 'unsafe-inline' 'sha256-A' 'sha256-B'");
    // Without a script-src directive nothing is added, not even to default-src.
    EXPECT_EQ(page_csp("default-src 'self'", hashes), "default-src 'self'");
}

// An HTML answer's policy holds the configured script sources followed by every hash the table
// lists for that page, in order.
TEST(PageScheme, HtmlAnswerCarriesPolicyWithGlobalAndPageHashes) {
    SchemeAnswer a = answer_request("tessamer://localhost/login/", fixture(), kPolicy);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.content_type, "text/html");
    EXPECT_EQ(header(a, "Content-Type"), "text/html");
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "tessamer://localhost");
    std::string csp = header(a, "Content-Security-Policy");
    std::string expected_script = "script-src 'self' 'unsafe-inline'";
    for (auto h : fixture().script_hashes("/login/index.html"))
        expected_script += " " + std::string(h);
    // The trailing ';' makes the search fail if any extra source follows the expected list.
    EXPECT_NE(csp.find(expected_script + ";"), std::string::npos) << csp;
    // One global hash (app.js) and one inline script of the login page.
    EXPECT_EQ(fixture().script_hashes("/login/index.html").size(), 2u);
    EXPECT_NE(a.body.find("window.__loginPage"), std::string::npos);
}

// Scripts, styles and text assets get no policy header but keep the same CORS origin. A deep route
// with query and fragment falls back to the root HTML, so it does get one.
TEST(PageScheme, NonHtmlAnswersHaveNoPolicy) {
    for (const char* url :
         {"tessamer://localhost/_next/static/chunks/app.js",
          "tessamer://localhost/_next/static/chunks/main.css", "tessamer://localhost/index.txt"}) {
        SchemeAnswer a = answer_request(url, fixture(), kPolicy);
        EXPECT_EQ(a.status, 200) << url;
        EXPECT_FALSE(has_header(a, "Content-Security-Policy")) << url;
        EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "tessamer://localhost");
    }
    SchemeAnswer font =
        answer_request("tessamer://localhost/_next/static/media/fixture.woff2", fixture(), kPolicy);
    EXPECT_EQ(font.content_type, "font/woff2");
    SchemeAnswer node = answer_request("tessamer://localhost/w/a/b/c?x=1#y", fixture(), kPolicy);
    EXPECT_EQ(node.content_type, "text/html");
    EXPECT_TRUE(has_header(node, "Content-Security-Policy"));
}

// With no files at all even the root fallback is missing. The answer is then a 500 plain-text
// error with a non-empty body that still carries the CORS header.
TEST(PageScheme, MissingRootPageAnswers500) {
    AssetTableData empty{nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
    AssetTable table(empty);
    SchemeAnswer a = answer_request("tessamer://localhost/", table, kPolicy);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.content_type, "text/plain");
    EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "tessamer://localhost");
    EXPECT_FALSE(a.body.empty());
}
