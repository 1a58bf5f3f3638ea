// Options of "plugin:webview|create_webview_window".
#pragma once
#include "bridge/bridge.h"
#include "core/result.h"

#include <optional>
#include <string>

namespace tessamer::shell {

struct WindowOptions {
    std::string label;
    std::string url = "tessamer://localhost/";
    std::string title = "Tessamer";
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = false;
    bool resizable = true;
    bool focus = true;
    bool overlay_title_bar = false;
    bool hidden_title = false;
    bool drag_drop = true;
};

// Window labels: letters, digits, "-", "/", ":" and "_".
bool is_valid_window_label(std::string_view label);
// A relative path or page-scheme path resolves on the page scheme; http(s) stays as it is.
Result<std::string> resolve_window_url(const std::string& url);
// Reads args.options (or args itself when it holds a label).
Result<WindowOptions> parse_window_options(const json& args);

} // namespace tessamer::shell
