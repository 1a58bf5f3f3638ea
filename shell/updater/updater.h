#pragma once
// The updater behind "plugin:updater|check", "|download", "|install" and "|download_and_install":
// release-feed check, download into memory with progress, minisign verification, installation.
// Calls block; the shell runs them on its task threads. Thread-safe.

#include "http.h"
#include "install.h"
#include "manifest.h"
#include "minisign.h"
#include "tsm/result.h"
#include "version.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tsm::updater {

inline constexpr const char* kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr const char* kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";
inline constexpr const char* kUnknownHandle = "the update handle is unknown or was already used";
inline constexpr const char* kNotDownloaded = "the update has not been downloaded yet";
// The archive is held in memory until it is verified, so its size is bounded: 256 MiB is many
// times a bundle of this program and still fits in memory beside it.
inline constexpr uint64_t kDefaultMaxDownloadBytes = 256ull << 20;
// A release manifest is a few kilobytes; a feed answering with more is not believed.
inline constexpr uint64_t kMaxManifestBytes = 1ull << 20;

const char* native_target(); // "darwin", "linux", ...
const char* native_arch();   // "aarch64", "x86_64", ...

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey; // Base64 of the minisign public-key file
    std::string current_version;
    std::string target = native_target();
    std::string arch = native_arch();
    std::optional<std::string> bundle_type;
    // The running executable, taken at start: once an update has moved the bundle, the running
    // process can no longer find its original path by itself.
    std::filesystem::path executable;
    BundleLayout layout = native_layout();
    std::string user_agent = "tessamer-updater/1.0";
    uint64_t max_download_bytes = kDefaultMaxDownloadBytes;
    // Where temporary directories go when the bundle's folder is not writable.
    std::filesystem::path fallback_temp_dir = std::filesystem::temp_directory_path();
};

struct CheckOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    std::optional<std::string> target; // replaces the platform key
    bool allow_downgrades = false;

    static Result<CheckOptions> from_json(const nlohmann::json& args);
};

using Rid = uint32_t;
// Handles belong to the page that asked; the shell drops them when that page goes away.
using OwnerId = uint64_t;

struct UpdateDescription {
    Rid rid = 0;
    std::string current_version;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    nlohmann::json raw_json;

    nlohmann::json to_json() const;
};

struct DownloadStarted {
    std::optional<uint64_t> content_length;
};
struct DownloadProgress {
    uint64_t chunk_length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;
using EventSink = std::function<void(const DownloadEvent&)>;

// {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}},
// {"event":"Finished"}
nlohmann::json event_to_json(const DownloadEvent& event);

enum class LogLevel { Debug, Info, Warn, Error };
using Logger = std::function<void(LogLevel, std::string_view)>;

class Updater {
  public:
    // Fails when an endpoint is not HTTPS (the program does not start then).
    static Result<std::unique_ptr<Updater>> create(UpdaterSettings settings, Logger logger = {},
                                                   std::unique_ptr<PrivilegedRunner> runner = {});

    Result<std::optional<UpdateDescription>> check(OwnerId owner, const CheckOptions& options = {});
    // Downloads and verifies; the verified archive stays with the handle for install().
    Status download(Rid rid, const EventSink& on_event);
    // Installs a downloaded archive and consumes the handle.
    Status install(Rid rid);
    // Consumes the handle whatever the outcome.
    Status download_and_install(Rid rid, const EventSink& on_event);

    void drop_owner(OwnerId owner);
    size_t handle_count() const;

    const UpdaterSettings& settings() const { return m_settings; }
    // The program and arguments to start for "plugin:process|restart".
    Result<std::filesystem::path> restart_target() const;

  private:
    struct Pending {
        OwnerId owner = 0;
        PlatformEntry entry;
        std::string version;
        std::optional<std::vector<uint8_t>> verified_archive;
    };

    Updater(UpdaterSettings settings, Logger logger, std::unique_ptr<PrivilegedRunner> runner);
    void log(LogLevel level, std::string_view line) const;
    Result<std::vector<uint8_t>> fetch_verified(const PlatformEntry& entry,
                                                const EventSink& on_event);
    Status install_archive(const std::vector<uint8_t>& archive);
    std::optional<Pending> take(Rid rid);

    UpdaterSettings m_settings;
    Logger m_logger;
    std::unique_ptr<PrivilegedRunner> m_runner;
    Version m_current;
    minisign::PublicKey m_key;
    bool m_key_ok = false;
    std::string m_key_error;

    mutable std::mutex m_mutex;
    std::map<Rid, Pending> m_pending;
    Rid m_next_rid = 1;
};

} // namespace tsm::updater
