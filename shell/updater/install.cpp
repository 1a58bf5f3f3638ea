/*
 * Replaces an installed application bundle with one unpacked from an update archive, and finds the
 * bundle and the program to restart. install_bundle makes two temporary directories, beside the
 * bundle or in a fallback folder. It unpacks the archive into one, renames the installed bundle
 * into the other and renames the new tree into place. When the first rename is refused for lack of
 * rights, it hands privileged_move_command's script to a PrivilegedRunner instead.
 * find_bundle_path and restart_executable derive paths from the running executable, reading
 * Info.plist or bundle.json. run_program and spawn_program start child processes with posix_spawn.
 */
#include "install.h"

#include "bundle_archive.h"

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

// Passed to posix_spawn so that each child inherits this process's environment.
extern char** environ;

namespace tsm::updater {
namespace fs = std::filesystem;
namespace {

// Reads the whole file as bytes; nullopt only when the file cannot be opened.
std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Decodes the five predefined XML entities. Any other '&' is copied as is and the text after it is
// read as ordinary characters, so "&#65;" stays unchanged.
std::string xml_unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        static const std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool matched = false;
        for (auto [name, ch] : entities) {
            if (s.substr(i).starts_with(name)) {
                out += ch;
                // Minus one because the loop's ++i then steps past the entity's last character.
                i += name.size() - 1;
                matched = true;
                break;
            }
        }
        if (!matched)
            out += '&';
    }
    return out;
}

// Reads CFBundleExecutable from an XML property list.
Result<std::string> plist_executable(const fs::path& plist) {
    auto text = read_file(plist);
    if (!text)
        return Error{"cannot read " + plist.string()};
    // Only the first occurrence of the key counts, and its value must follow in the <string> form
    // after optional whitespace; e.g. "<key>CFBundleExecutable</key>\n\t<string>A&amp;B</string>"
    // yields "A&B".
    constexpr std::string_view key = "<key>CFBundleExecutable</key>";
    size_t pos = text->find(key);
    if (pos == std::string::npos)
        return Error{"CFBundleExecutable not found in " + plist.string()};
    pos += key.size();
    while (pos < text->size() && std::isspace(static_cast<unsigned char>((*text)[pos])))
        ++pos;
    constexpr std::string_view open = "<string>";
    if (text->compare(pos, open.size(), open) != 0)
        return Error{"CFBundleExecutable is not a string in " + plist.string()};
    pos += open.size();
    size_t end = text->find("</string>", pos);
    if (end == std::string::npos)
        return Error{"CFBundleExecutable is not a string in " + plist.string()};
    std::string name = xml_unescape(std::string_view(*text).substr(pos, end - pos));
    // Rejecting separators, "." and ".." keeps the path joined by the caller inside
    // Contents/MacOS.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return Error{"CFBundleExecutable is not a file name in " + plist.string()};
    return name;
}

bool has_linux_bundle_file(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / kLinuxBundleFile, ec);
}

// bundle.json's "executable", a relative path inside the bundle.
Result<fs::path> linux_bundle_executable(const fs::path& bundle) {
    auto text = read_file(bundle / kLinuxBundleFile);
    if (!text)
        return Error{"cannot read " + (bundle / kLinuxBundleFile).string()};
    // With exceptions off, malformed JSON becomes a discarded value, which the next check catches.
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("executable") ||
        !doc["executable"].is_string())
        return Error{"no \"executable\" in " + (bundle / kLinuxBundleFile).string()};
    fs::path rel = doc["executable"].get<std::string>();
    if (rel.empty() || rel.is_absolute())
        return Error{"bad \"executable\" in " + (bundle / kLinuxBundleFile).string()};
    // Absolute paths and any ".." component are refused, so "bin/app" gives <bundle>/bin/app while
    // "bin/../../x" fails; whether the file exists is not checked.
    for (const auto& part : rel) {
        if (part == "..")
            return Error{"bad \"executable\" in " + (bundle / kLinuxBundleFile).string()};
    }
    return bundle / rel;
}

// Owns a directory and removes it recursively on destruction unless path is empty; clearing path
// hands the directory over. Copying is deleted so that only one owner removes it.
struct TempDir {
    fs::path path;
    TempDir() = default;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        if (path.empty())
            return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// mkdtemp under `base`; the error carries errno so callers can tell permission problems apart.
std::error_code make_temp_dir(const fs::path& base, TempDir& out) {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer; the
    // leading dot keeps the directory hidden.
    std::string templ = (base / ".tessamer-update-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        return {errno, std::generic_category()};
    out.path = templ;
    return {};
}

// Six random letters and digits for names beside the bundle.
std::string random_tag() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string tag;
    for (int i = 0; i < 6; ++i)
        tag += kChars[rd() % (sizeof kChars - 1)];
    return tag;
}

bool is_permission_error(int err) {
    // EROFS counts too: a read-only file system also calls for another folder or the privileged
    // path.
    return err == EACCES || err == EPERM || err == EROFS;
}

} // namespace

// Chosen at compile time: MacApp on Apple platforms, LinuxDir everywhere else.
BundleLayout native_layout() {
#if defined(__APPLE__)
    return BundleLayout::MacApp;
#else
    return BundleLayout::LinuxDir;
#endif
}

Result<fs::path> find_bundle_path(const fs::path& executable, BundleLayout layout) {
    fs::path dir = executable.parent_path();
    if (layout == BundleLayout::MacApp) {
        std::string text = dir.string();
        // The last occurrence wins; e.g. "/Applications/X.app/Contents/MacOS" keeps the prefix
        // "/Applications/X.app/", which loses its trailing slash to give "/Applications/X.app". A
        // prefix that ends up empty or "/" means no bundle.
        size_t pos = text.rfind("Contents/MacOS");
        if (pos == std::string::npos)
            return Error{kNoBundlePath};
        std::string bundle = text.substr(0, pos);
        while (bundle.size() > 1 && bundle.back() == '/')
            bundle.pop_back();
        if (bundle.empty() || bundle == "/")
            return Error{kNoBundlePath};
        return fs::path(bundle);
    }
    // bin/<exe> inside a directory that says it is our bundle; never /usr for /usr/bin.
    if (dir.filename() != "bin" || !has_linux_bundle_file(dir.parent_path()))
        return Error{kNoBundlePath};
    return dir.parent_path();
}

Result<fs::path> restart_executable(const fs::path& executable, BundleLayout layout) {
    fs::path dir = executable.parent_path();
    if (layout == BundleLayout::MacApp) {
        // Only an executable directly in Contents/MacOS reads Info.plist, and a plist error is
        // returned rather than falling back to the running executable.
        if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
            auto name = TRY(plist_executable(dir.parent_path() / "Info.plist"));
            return dir / name;
        }
        return executable;
    }
    // A bundle.json error likewise propagates; outside a recognised bundle the running path is
    // reused.
    if (dir.filename() == "bin" && has_linux_bundle_file(dir.parent_path()))
        return linux_bundle_executable(dir.parent_path());
    return executable;
}

// Inside single quotes /bin/sh expands nothing, so only the quote itself needs the close, escape
// and reopen sequence; every other byte passes through as is.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string applescript_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// The staged names are hidden siblings of the bundle; e.g. bundle /opt/Tessamer with tag abc123
// gives /opt/.Tessamer.new-abc123 and /opt/.Tessamer.old-abc123.
std::string privileged_move_command(const fs::path& bundle, const fs::path& extracted,
                                    std::string_view tag) {
    const std::string name = bundle.filename().string();
    const std::string b = shell_quote(bundle.string());
    const std::string e = shell_quote(extracted.string());
    const std::string n =
        shell_quote((bundle.parent_path() / ("." + name + ".new-" + std::string(tag))).string());
    const std::string o =
        shell_quote((bundle.parent_path() / ("." + name + ".old-" + std::string(tag))).string());
    // The first move may copy across file systems and can fail half-way; it only touches the
    // staged name. The two renames after it stay in one folder.
    const std::string steps[] = {
        "test ! -e " + n + " && test ! -L " + n + " && test ! -e " + o + " && test ! -L " + o +
            " || exit 1",
        "mv -f -- " + e + " " + n + " || { rm -rf -- " + n + "; exit 1; }",
        "mv -f -- " + b + " " + o + " || { rm -rf -- " + n + " " + o + "; exit 1; }",
        "mv -f -- " + n + " " + b + " || { rm -rf -- " + b + "; mv -f -- " + o + " " + b +
            "; rm -rf -- " + n + "; exit 1; }",
        "rm -rf -- " + o,
        "exit 0",
    };
    // Steps are joined with "; ", so each step's own "|| exit" decides whether the script goes on.
    // In the first step, test -L also catches dangling symlinks that test -e misses.
    std::string command;
    for (const auto& step : steps)
        command += (command.empty() ? "" : "; ") + step;
    return command;
}

std::string admin_applescript(const std::string& shell_command) {
    // Escaping doubles shell_quote's backslashes and guards double quotes, so the shell text
    // reaches do shell script unchanged.
    return "do shell script \"" + applescript_escape(shell_command) +
           "\" with administrator privileges";
}

// posix_spawnp searches PATH for argv[0] and reports failure through its return value, not errno;
// the const_casts only satisfy the C signature.
Result<int> run_program(const std::vector<std::string>& argv) {
    if (argv.empty())
        return Error{"no program to run"};
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0)
        return Error{"failed to run " + argv[0] + ": " + std::strerror(rc)};
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child is reaped before any exit
    // status is returned.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Error{"failed to wait for " + argv[0] + ": " + std::strerror(errno)};
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by a signal yields 128 plus the signal number, as shells report it; e.g.
    // SIGKILL (9) gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Uses posix_spawn without a PATH lookup, so program must be a usable path; it also becomes
// argv[0]. Returns as soon as the child has started.
Status spawn_program(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (const auto& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ);
    if (rc != 0)
        return Error{std::strerror(rc)};
    return {};
}

// A failure to launch and any non-zero exit both become errors.
Status PkexecRunner::run(const std::string& shell_command) {
    auto code = run_program({m_program, "/bin/sh", "-c", shell_command});
    if (!code)
        return code.release_error();
    // pkexec: 126 when the prompt was dismissed, 127 when not authorised.
    if (code.value() != 0)
        return Error{"privileged command ended with status " + std::to_string(code.value())};
    return {};
}

// osascript -e runs the wrapped script; any non-zero exit is an error.
Status AppleScriptRunner::run(const std::string& shell_command) {
    auto code = run_program({m_program, "-e", admin_applescript(shell_command)});
    if (!code)
        return code.release_error();
    if (code.value() != 0)
        return Error{"privileged script ended with status " + std::to_string(code.value())};
    return {};
}

// Picks the runner for the build platform; the caller owns it and passes a raw pointer through
// InstallOptions::runner.
std::unique_ptr<PrivilegedRunner> native_privileged_runner() {
#if defined(__APPLE__)
    return std::make_unique<AppleScriptRunner>();
#else
    return std::make_unique<PkexecRunner>();
#endif
}

Status install_bundle(std::span<const uint8_t> archive, const fs::path& bundle,
                      const InstallOptions& options) {
    // Lines are dropped when options.log is empty.
    auto log = [&](std::string_view line) {
        if (options.log)
            options.log(line);
    };

    // Beside the bundle when possible, so that both renames stay on one file system.
    TempDir backup;
    TempDir extract;
    bool beside = true;
    // Only permission errors fall back to options.fallback_temp_dir; any other failure ends the
    // install. If backup was made but extract failed, backup is removed first; extract's path is
    // still empty then, because mkdtemp failed.
    std::error_code ec = make_temp_dir(bundle.parent_path(), backup);
    if (!ec)
        ec = make_temp_dir(bundle.parent_path(), extract);
    if (ec && is_permission_error(ec.value())) {
        beside = false;
        std::error_code ignore;
        if (!backup.path.empty())
            fs::remove_all(backup.path, ignore);
        backup.path.clear();
        ec = make_temp_dir(options.fallback_temp_dir, backup);
        if (!ec)
            ec = make_temp_dir(options.fallback_temp_dir, extract);
    }
    if (ec)
        return Error{"failed to create a temporary directory: " + ec.message()};

    // mkdtemp makes 0700; the bundle directory's own entry may set other bits.
    fs::permissions(extract.path, fs::perms(0755), ec);
    // A failed extraction returns here; both TempDirs remove themselves and the installed bundle
    // is untouched.
    TRY(extract_bundle_archive(archive, extract.path));

    // After the rename, the old bundle sits inside backup and is deleted with it when backup's
    // destructor runs at return.
    fs::path old_bundle = backup.path / "current_app";
    if (::rename(bundle.c_str(), old_bundle.c_str()) != 0) {
        int err = errno;
        // Temporary directories elsewhere mean the folder was not writable to begin with.
        bool denied = is_permission_error(err) || (!beside && err == EXDEV);
        if (!denied)
            return Error{std::string("failed to move the installed app aside: ") +
                         std::strerror(err)};
        // The script moves the extracted tree away itself. With no runner, or a failed run, the
        // result is kPrivilegedMoveFailed.
        log("app installation needs admin privileges");
        if (!options.runner ||
            !options.runner->run(privileged_move_command(bundle, extract.path, random_tag())))
            return Error{kPrivilegedMoveFailed};
    } else {
        // Anything that appeared at the bundle path after the move aside, a symlink included, is
        // removed so the rename below has a free target.
        if (fs::exists(fs::symlink_status(bundle, ec)))
            fs::remove_all(bundle, ec);
        if (::rename(extract.path.c_str(), bundle.c_str()) != 0) {
            int err = errno;
            // Put the old bundle back rather than leave nothing installed.
            if (::rename(old_bundle.c_str(), bundle.c_str()) != 0)
                log("failed to restore the previous app after a failed install");
            return Error{std::string("failed to move the new app into place: ") +
                         std::strerror(err)};
        }
        // The extracted directory is now the installed bundle; clearing the path stops extract's
        // destructor from deleting it.
        extract.path.clear();
    }

    // A new modification time tells the system the bundle changed; the outcome does not matter.
    (void)run_program({"touch", "--", bundle.string()});
    return {};
}

} // namespace tsm::updater
