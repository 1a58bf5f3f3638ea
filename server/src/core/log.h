#pragma once
// One line per event on stderr. Callers never pass passwords, tokens or secrets.

#include <string_view>

namespace tsm::log {

void info(std::string_view area, std::string_view message);
void warn(std::string_view area, std::string_view message);
void error(std::string_view area, std::string_view message);
void set_quiet(bool quiet);

} // namespace tsm::log
