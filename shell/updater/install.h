#pragma once
// Installing a verified update archive over the installed bundle, the privileged fallback when
// the bundle's folder is not writable, and where the bundle and the restart target are.

#include "tsm/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsm::updater {

using LogFn = std::function<void(std::string_view line)>;

// A macOS application bundle (Tessamer.app/Contents/MacOS/<exe>, Contents/Info.plist), or the
// Linux bundle: a directory holding bin/<exe> and bundle.json, whose "executable" member names
// the program relative to the bundle (the role Info.plist's CFBundleExecutable plays on macOS).
enum class BundleLayout { MacApp, LinuxDir };
BundleLayout native_layout();

inline constexpr const char* kNoBundlePath = "Failed to determine updater package extract path.";
inline constexpr const char* kPrivilegedMoveFailed = "Failed to move the new app into place";
inline constexpr const char* kLinuxBundleFile = "bundle.json";

Result<std::filesystem::path> find_bundle_path(const std::filesystem::path& executable,
                                               BundleLayout layout);

// The program to start on restart: the executable the (possibly new) bundle names, else the
// running executable's path again.
Result<std::filesystem::path> restart_executable(const std::filesystem::path& executable,
                                                 BundleLayout layout);

// Runs one shell command with administrator rights after asking the user.
class PrivilegedRunner {
  public:
    virtual ~PrivilegedRunner() = default;
    virtual Status run(const std::string& shell_command) = 0;
};

// Linux: `pkexec /bin/sh -c <command>`; the program is a setting so tests can stand in for it.
class PkexecRunner final : public PrivilegedRunner {
  public:
    explicit PkexecRunner(std::string program = "pkexec") : m_program(std::move(program)) {}
    Status run(const std::string& shell_command) override;

  private:
    std::string m_program;
};

// macOS: an AppleScript `do shell script ... with administrator privileges`, run by osascript.
class AppleScriptRunner final : public PrivilegedRunner {
  public:
    explicit AppleScriptRunner(std::string program = "/usr/bin/osascript")
        : m_program(std::move(program)) {}
    Status run(const std::string& shell_command) override;

  private:
    std::string m_program;
};

std::unique_ptr<PrivilegedRunner> native_privileged_runner();

// 'it'\''s' quoting for /bin/sh.
std::string shell_quote(std::string_view text);
// Backslashes and double quotes escaped for an AppleScript string literal.
std::string applescript_escape(std::string_view text);
// The administrator's command: moves the new bundle in beside the installed one under a name
// ending in ".new-<tag>", renames the installed one to ".old-<tag>" and the new one into place
// (two renames in one folder), and removes the old one only then. Any failed step puts the
// installed bundle back and removes what it staged, so the app is never half replaced.
std::string privileged_move_command(const std::filesystem::path& bundle,
                                    const std::filesystem::path& extracted, std::string_view tag);
std::string admin_applescript(const std::string& shell_command);

// Runs a program (looked up in PATH) with arguments and waits; returns its exit status.
Result<int> run_program(const std::vector<std::string>& argv);
// Starts a program without waiting for it.
Status spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args);

struct InstallOptions {
    PrivilegedRunner* runner = nullptr;
    LogFn log;
    // Where the two temporary directories go when the bundle's folder is not writable.
    std::filesystem::path fallback_temp_dir = std::filesystem::temp_directory_path();
};

// Replaces the bundle at `bundle` with the one in the (already verified) archive. On failure the
// installed bundle is left as it was and the temporary directories are removed.
Status install_bundle(std::span<const uint8_t> archive, const std::filesystem::path& bundle,
                      const InstallOptions& options);

} // namespace tsm::updater
