#pragma once
// Bridge glue: "plugin:updater|check", "|download", "|install" and "|download_and_install".
// Each call runs on its own worker thread; replies and channel messages go back through the
// bridge, which may be used from any thread.

#include "bridge/bridge.h"
#include "config/settings.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>

namespace tessamer::updater {

// Validates the settings (an endpoint that is not HTTPS fails, and so does the start) and adds
// the four commands. The running version and executable come from the build settings and the
// path resolved at start.
shell::Result<void> register_commands(shell::Bridge& bridge, const shell::UpdateSettings& settings);

// Update handles of a page live until used or until the page goes away: call this when a
// window's page is unloaded or reloaded, or the window is destroyed.
void page_gone(std::uint64_t window_id);

// What "plugin:process|restart" starts: the executable the (possibly just replaced) bundle names
// (Info.plist's CFBundleExecutable on macOS, bundle.json's "executable" on Linux), else the
// running executable again.
shell::Result<std::filesystem::path>
restart_target(const std::filesystem::path& running_executable);

} // namespace tessamer::updater
