/*
 * Tests for window label validation, for resolving window URLs onto the app scheme, and for
 * parsing a create-window call's JSON arguments into typed options.
 */
#include "bridge/window_options.h"

#include <gtest/gtest.h>

using namespace tessamer::shell;

// The cases accept ASCII letters, digits, '/', ':', '_' and '-'. Empty labels, non-ASCII letters,
// spaces, '?', quotes and '.' are refused.
TEST(WindowOptions, Labels) {
    for (const char* ok : {"main", "node-_w_ws1_n2-1712345678901", "a/b:c_d-e", "N0"})
        EXPECT_TRUE(is_valid_window_label(ok)) << ok;
    for (const char* bad : {"", "node-/w/ä", "node 1", "node-?x", "node-\"", "node-.1"})
        EXPECT_FALSE(is_valid_window_label(bad)) << bad;
}

// Relative paths, with or without a leading slash, go under the app scheme root. An empty path and
// the bare scheme origin gain a trailing slash. https URLs pass through unchanged. File, script
// and data URLs, protocol-relative URLs and look-alike hosts are refused.
TEST(WindowOptions, Urls) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case ok[] = {{"/w/ws/node", "tessamer://localhost/w/ws/node"},
                       {"w/ws", "tessamer://localhost/w/ws"},
                       {"", "tessamer://localhost/"},
                       {"tessamer://localhost", "tessamer://localhost/"},
                       {"tessamer://localhost/login", "tessamer://localhost/login"},
                       {"https://example.com/x", "https://example.com/x"}};
    for (auto& c : ok) {
        auto r = resolve_window_url(c.in);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out);
    }
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "//evil.com/x",
                            "tessamer://localhost.evil/", "data:text/html,x"})
        EXPECT_FALSE(resolve_window_url(bad)) << bad;
}

// Options sit under an "options" key, and camelCase keys fill snake_case fields. The relative url
// is resolved onto the app scheme. titleBarStyle "overlay" sets overlay_title_bar, and a null
// parent is accepted.
TEST(WindowOptions, NodeWindowSettings) {
    json args = {{"options",
                  {{"label", "node-_w_ws_n-1712345678901"},
                   {"url", "/w/ws/n"},
                   {"title", "제목 없음 · Tessamer"},
                   {"dragDropEnabled", false},
                   {"width", 1180},
                   {"height", 820},
                   {"minWidth", 900},
                   {"minHeight", 600},
                   {"center", true},
                   {"resizable", true},
                   {"focus", true},
                   {"titleBarStyle", "overlay"},
                   {"hiddenTitle", true},
                   {"parent", nullptr}}}};
    auto o = parse_window_options(args);
    // On failure the parser's error message is printed before the test stops.
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_EQ(o->label, "node-_w_ws_n-1712345678901");
    EXPECT_EQ(o->url, "tessamer://localhost/w/ws/n");
    EXPECT_EQ(o->title, "제목 없음 · Tessamer");
    EXPECT_EQ(o->width, 1180);
    EXPECT_EQ(o->height, 820);
    EXPECT_EQ(o->min_width, 900);
    EXPECT_EQ(o->min_height, 600);
    EXPECT_TRUE(o->center);
    EXPECT_TRUE(o->overlay_title_bar);
    EXPECT_TRUE(o->hidden_title);
    EXPECT_FALSE(o->drag_drop);
}

// Each input must fail: a non-object argument, missing or invalid labels, a non-numeric or zero
// width, a non-boolean flag, a refused url, or options that are not an object.
TEST(WindowOptions, RejectsBadOptions) {
    const json bad[] = {
        json::array(),
        {{"options", {{"url", "/"}}}},
        {{"options", {{"label", "bad label"}}}},
        {{"options", {{"label", "node-1"}, {"width", "wide"}}}},
        {{"options", {{"label", "node-1"}, {"width", 0}}}},
        {{"options", {{"label", "node-1"}, {"center", "yes"}}}},
        {{"options", {{"label", "node-1"}, {"url", "file:///etc/passwd"}}}},
        {{"options", 5}},
    };
    for (auto& b : bad)
        EXPECT_FALSE(parse_window_options(b)) << b.dump();
}
