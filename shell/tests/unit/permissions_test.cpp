/*
 * Tests for the bridge's command allowlist: the size of the set and its split per module, and the
 * full matrix of command, window label and page origin. Commands have the form
 * "plugin:<module>|<command>".
 */
#include "bridge/permissions.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace tessamer::shell;

// Each command is split at its first '|' after the seven-character "plugin:" prefix. For
// "plugin:window|close" the module is "window". The expected counts add up to the 99 checked
// above.
TEST(Permissions, TheSetHas99CommandsPerModule) {
    auto all = allowed_commands();
    EXPECT_EQ(all.size(), 99u);
    std::map<std::string, int> per_module;
    for (auto c : all) {
        ASSERT_TRUE(c.starts_with("plugin:")) << c;
        auto bar = c.find('|');
        ASSERT_NE(bar, std::string_view::npos) << c;
        per_module[std::string(c.substr(7, bar - 7))]++;
    }
    const std::map<std::string, int> expected{{"app", 8},     {"event", 4},   {"image", 5},
                                              {"menu", 22},   {"path", 8},    {"resources", 1},
                                              {"tray", 12},   {"webview", 5}, {"window", 29},
                                              {"process", 1}, {"updater", 4}};
    EXPECT_EQ(per_module, expected);
}

// An allowed command passes only when both the label and the origin are accepted. Refused commands
// fail for every label even from the app origin. Near misses are refused too: a trailing space, an
// uppercase prefix and an empty command name.
TEST(Permissions, Matrix) {
    const std::string app = "tessamer://localhost/";
    const char* commands_allowed[] = {"plugin:app|version",
                                      "plugin:process|restart",
                                      "plugin:updater|check",
                                      "plugin:updater|download_and_install",
                                      "plugin:window|start_dragging",
                                      "plugin:window|internal_toggle_maximize",
                                      "plugin:webview|create_webview_window",
                                      "plugin:menu|set_as_help_menu_for_nsapp"};
    const char* commands_refused[] = {"plugin:process|exit",
                                      "plugin:window|close",
                                      "plugin:window|set_size",
                                      "plugin:window|hide",
                                      "plugin:window|set_focus",
                                      "plugin:window|show",
                                      "plugin:webview|print",
                                      "plugin:app|set_app_theme",
                                      "plugin:app|set_dock_visibility",
                                      "plugin:window|set_position",
                                      "plugin:fs|read_file",
                                      "plugin:app|version ",
                                      "PLUGIN:app|version",
                                      "plugin:app|",
                                      ""};
    struct Label {
        const char* label;
        bool shell;
    };
    // The cases accept "main" and any label starting with "node-", even "node-" alone. A different
    // case, an extra suffix on "main", and other prefixes are refused.
    const Label labels[] = {{"main", true},  {"node-_w_a_b-1712", true}, {"node-", true},
                            {"Main", false}, {"main2", false},           {"nodex", false},
                            {"", false},     {"automation-1", false},    {"xnode-1", false}};
    struct Origin {
        const char* url;
        bool scheme;
    };
    // Only the app scheme with host localhost and no port is accepted. Path, query and fragment do
    // not matter. A longer host, a port, another host, the local service URL and non-scheme pages
    // are refused.
    const Origin origins[] = {{"tessamer://localhost/", true},
                              {"tessamer://localhost", true},
                              {"tessamer://localhost/w/a/b?x=1#y", true},
                              {"tessamer://localhost.evil.com/", false},
                              {"tessamer://localhost:8080/", false},
                              {"tessamer://other/", false},
                              {"http://127.0.0.1:4680/", false},
                              {"https://example.com/", false},
                              {"about:blank", false},
                              {"", false}};
    // Every combination is checked: 8 commands, 9 labels and 10 origins, 720 calls in all.
    for (auto cmd : commands_allowed)
        for (auto& l : labels)
            for (auto& o : origins)
                EXPECT_EQ(is_command_allowed(cmd, l.label, o.url), l.shell && o.scheme)
                    << cmd << " " << l.label << " " << o.url;
    // Refused commands are tried with the app origin only, so a refusal here cannot come from the
    // origin check.
    for (auto cmd : commands_refused)
        for (auto& l : labels)
            EXPECT_FALSE(is_command_allowed(cmd, l.label, app)) << cmd << " " << l.label;
}
