/*
 * Resolves the running executable once, and the per-user data and cache directories from
 * environment variables.
 */
#include "service/paths.h"

#include <cstdlib>

namespace tessamer::shell {

namespace fs = std::filesystem;

namespace {

// Uses the variable only when it holds an absolute path. Otherwise it uses HOME, or /tmp when HOME
// is unset or empty, plus the fallback.
fs::path xdg_dir(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v == '/')
        return fs::path(v) / "tessamer";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / fallback / "tessamer";
}

} // namespace

fs::path executable_path() {
    static const fs::path path = [] {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        return ec ? fs::path() : p;
    }();
    return path;
}

fs::path user_data_dir() {
    // The override is used as given, without "tessamer" appended.
    if (const char* v = std::getenv("TESSAMER_DATA_DIR"); v && *v)
        return v;
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

fs::path user_cache_dir() {
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

} // namespace tessamer::shell
