/*
 * Decides which bridge calls may run. A call passes only when its command is in a fixed list, the
 * window label is "main" or starts with "node-", and the page URL lies on the page scheme origin.
 * The list is sorted at compile time so that lookups can use binary search. Window options parsing
 * and the dispatch path in the bridge both rely on these checks.
 */
#include "bridge/permissions.h"

#include "scheme/page_scheme.h"

#include <algorithm>
#include <array>

namespace tessamer::shell {

namespace {

using namespace std::literals;

// The read-only default set of each built-in module, plus window dragging, web-view window
// creation and restart, plus the updater's default set.
constexpr auto kCommands = [] {
    // Entries are "plugin:<module>|<command>" and are written grouped by module; the order here
    // does not matter, because the array is sorted below.
    std::array list{"plugin:app|bundle_type"sv,
                    "plugin:app|identifier"sv,
                    "plugin:app|name"sv,
                    "plugin:app|register_listener"sv,
                    "plugin:app|remove_listener"sv,
                    "plugin:app|supports_multiple_windows"sv,
                    "plugin:app|version"sv,
                    "plugin:app|toolkit_version"sv,
                    "plugin:event|emit"sv,
                    "plugin:event|emit_to"sv,
                    "plugin:event|listen"sv,
                    "plugin:event|unlisten"sv,
                    "plugin:image|from_bytes"sv,
                    "plugin:image|from_path"sv,
                    "plugin:image|new"sv,
                    "plugin:image|rgba"sv,
                    "plugin:image|size"sv,
                    "plugin:menu|append"sv,
                    "plugin:menu|create_default"sv,
                    "plugin:menu|get"sv,
                    "plugin:menu|insert"sv,
                    "plugin:menu|is_checked"sv,
                    "plugin:menu|is_enabled"sv,
                    "plugin:menu|items"sv,
                    "plugin:menu|new"sv,
                    "plugin:menu|popup"sv,
                    "plugin:menu|prepend"sv,
                    "plugin:menu|remove"sv,
                    "plugin:menu|remove_at"sv,
                    "plugin:menu|set_accelerator"sv,
                    "plugin:menu|set_as_app_menu"sv,
                    "plugin:menu|set_as_help_menu_for_nsapp"sv,
                    "plugin:menu|set_as_window_menu"sv,
                    "plugin:menu|set_as_windows_menu_for_nsapp"sv,
                    "plugin:menu|set_checked"sv,
                    "plugin:menu|set_enabled"sv,
                    "plugin:menu|set_icon"sv,
                    "plugin:menu|set_text"sv,
                    "plugin:menu|text"sv,
                    "plugin:path|basename"sv,
                    "plugin:path|dirname"sv,
                    "plugin:path|extname"sv,
                    "plugin:path|is_absolute"sv,
                    "plugin:path|join"sv,
                    "plugin:path|normalize"sv,
                    "plugin:path|resolve"sv,
                    "plugin:path|resolve_directory"sv,
                    "plugin:resources|close"sv,
                    "plugin:tray|get_by_id"sv,
                    "plugin:tray|new"sv,
                    "plugin:tray|remove_by_id"sv,
                    "plugin:tray|set_icon"sv,
                    "plugin:tray|set_icon_as_template"sv,
                    "plugin:tray|set_icon_with_as_template"sv,
                    "plugin:tray|set_menu"sv,
                    "plugin:tray|set_show_menu_on_left_click"sv,
                    "plugin:tray|set_temp_dir_path"sv,
                    "plugin:tray|set_title"sv,
                    "plugin:tray|set_tooltip"sv,
                    "plugin:tray|set_visible"sv,
                    "plugin:webview|create_webview_window"sv,
                    "plugin:webview|get_all_webviews"sv,
                    "plugin:webview|internal_toggle_devtools"sv,
                    "plugin:webview|webview_position"sv,
                    "plugin:webview|webview_size"sv,
                    "plugin:window|activity_name"sv,
                    "plugin:window|available_monitors"sv,
                    "plugin:window|current_monitor"sv,
                    "plugin:window|cursor_position"sv,
                    "plugin:window|get_all_windows"sv,
                    "plugin:window|inner_position"sv,
                    "plugin:window|inner_size"sv,
                    "plugin:window|internal_toggle_maximize"sv,
                    "plugin:window|is_always_on_top"sv,
                    "plugin:window|is_closable"sv,
                    "plugin:window|is_decorated"sv,
                    "plugin:window|is_enabled"sv,
                    "plugin:window|is_focused"sv,
                    "plugin:window|is_fullscreen"sv,
                    "plugin:window|is_maximizable"sv,
                    "plugin:window|is_maximized"sv,
                    "plugin:window|is_minimizable"sv,
                    "plugin:window|is_minimized"sv,
                    "plugin:window|is_resizable"sv,
                    "plugin:window|is_visible"sv,
                    "plugin:window|monitor_from_point"sv,
                    "plugin:window|outer_position"sv,
                    "plugin:window|outer_size"sv,
                    "plugin:window|primary_monitor"sv,
                    "plugin:window|scale_factor"sv,
                    "plugin:window|scene_identifier"sv,
                    "plugin:window|start_dragging"sv,
                    "plugin:window|theme"sv,
                    "plugin:window|title"sv,
                    "plugin:process|restart"sv,
                    "plugin:updater|check"sv,
                    "plugin:updater|download"sv,
                    "plugin:updater|download_and_install"sv,
                    "plugin:updater|install"sv};
    // std::sort is constexpr in C++20, so the list is sorted at compile time; std::binary_search
    // in is_command_allowed returns wrong answers on an unsorted list.
    std::sort(list.begin(), list.end());
    return list;
}();

// Pins the entry count, so adding or removing a command also means updating this number, and an
// accidental deletion fails the build.
static_assert(kCommands.size() == 99);

} // namespace

// Sorted, as allowed_commands promises, because it is the same array that binary_search uses.
std::span<const std::string_view> allowed_commands() {
    return kCommands;
}

// Accepts "main" exactly and any label beginning with "node-", including "node-" on its own.
bool is_shell_window_label(std::string_view label) {
    return label == "main" || label.starts_with("node-");
}

bool is_page_scheme_url(std::string_view url) {
    if (!url.starts_with(kSchemeOrigin))
        return false;
    // A bare prefix match would also accept a longer host or a port. The character after the
    // origin must therefore end it: with kSchemeOrigin followed by "/index.html", "?x" or "#y", or
    // by nothing, the URL passes, while a following "." or ":" fails.
    std::string_view rest = url.substr(kSchemeOrigin.size());
    // "tessamer://localhost.evil" or "tessamer://localhost:1" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_command_allowed(std::string_view command, std::string_view label,
                        std::string_view page_url) {
    // All three conditions must hold; the command lookup comes first, and the label and URL checks
    // run only for known commands.
    return std::binary_search(kCommands.begin(), kCommands.end(), command) &&
           is_shell_window_label(label) && is_page_scheme_url(page_url);
}

} // namespace tessamer::shell
