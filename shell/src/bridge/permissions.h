// The permission set of the script bridge.
#pragma once
#include <span>
#include <string_view>

namespace tessamer::shell {

// All commands the shell windows may send ("plugin:<module>|<command>"), sorted.
std::span<const std::string_view> allowed_commands();

bool is_shell_window_label(std::string_view label);
// Content from the page scheme, i.e. the page URL's origin is tessamer://localhost.
bool is_page_scheme_url(std::string_view url);
// The whole check: command in the set, window in the shell window set, page from the scheme.
bool is_command_allowed(std::string_view command, std::string_view label,
                        std::string_view page_url);

} // namespace tessamer::shell
