// Where the program lives and where the user's data goes.
#pragma once
#include <filesystem>
#include <string>

namespace tessamer::shell {

// The running executable, resolved once at start (before an update can replace it).
std::filesystem::path executable_path();
// $XDG_DATA_HOME/tessamer (~/.local/share/tessamer); TESSAMER_DATA_DIR overrides it.
std::filesystem::path user_data_dir();
// $XDG_CACHE_HOME/tessamer (~/.cache/tessamer).
std::filesystem::path user_cache_dir();

} // namespace tessamer::shell
