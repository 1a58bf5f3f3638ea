/*
 * Implements the update flow. create checks the endpoints and the running version and decodes the
 * public key. check asks each endpoint in turn for a release manifest; when a newer release has an
 * entry for this platform, it records that entry under a fresh handle. download, install and
 * download_and_install later turn that handle into a verified archive and an installed bundle.
 * Handles live in m_pending, guarded by m_mutex and tagged with the owner that asked, so
 * drop_owner can discard all of a page's handles. The lock is held only around map lookups and
 * updates, never during network or install work.
 */
#include "updater.h"

#include <strings.h>

#include <cstdio>

namespace tsm::updater {

// Chosen at compile time; together with native_arch it forms the default platform key, for example
// "linux-x86_64".
const char* native_target() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

const char* native_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}

// Null arguments give the defaults and a non-object is refused. Every key is optional, and a null
// value counts as absent; a value of the wrong type fails the whole call.
Result<CheckOptions> CheckOptions::from_json(const nlohmann::json& args) {
    CheckOptions o;
    if (args.is_null())
        return o;
    if (!args.is_object())
        return Error{"invalid check arguments: expected an object"};
    // {"X-A":"1"} and [["X-A","1"]] both give the single pair ("X-A", "1").
    if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
        // An object of names to values, or a list of [name, value] pairs.
        if (it->is_object()) {
            for (const auto& [k, v] : it->items()) {
                if (!v.is_string())
                    return Error{"invalid header value for `" + k + "`"};
                o.headers.emplace_back(k, v.get<std::string>());
            }
        } else if (it->is_array()) {
            for (const auto& pair : *it) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                    !pair[1].is_string())
                    return Error{"invalid check arguments: bad header pair"};
                o.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
        } else {
            return Error{"invalid check arguments: bad headers"};
        }
    }
    // Header names and values go into request lines: no line breaks.
    for (const auto& [k, v] : o.headers) {
        // The check runs after both header forms are read. Names must be non-empty with no CR, LF
        // or colon. Values may hold a colon, for example "a: b", but no CR or LF.
        if (k.empty() || k.find_first_of("\r\n:") != std::string::npos ||
            v.find_first_of("\r\n") != std::string::npos)
            return Error{"invalid check arguments: bad header `" + k + "`"};
    }
    if (auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
        // Only a non-negative integer is accepted, read as milliseconds: 1500 means 1.5 s.
        if (!it->is_number_unsigned())
            return Error{"invalid check arguments: bad timeout"};
        o.timeout = std::chrono::milliseconds(it->get<uint64_t>());
    }
    if (auto it = args.find("proxy"); it != args.end() && !it->is_null()) {
        if (!it->is_string())
            return Error{"invalid check arguments: bad proxy"};
        o.proxy = it->get<std::string>();
    }
    if (auto it = args.find("target"); it != args.end() && !it->is_null()) {
        if (!it->is_string())
            return Error{"invalid check arguments: bad target"};
        o.target = it->get<std::string>();
    }
    if (auto it = args.find("allowDowngrades"); it != args.end() && !it->is_null()) {
        if (!it->is_boolean())
            return Error{"invalid check arguments: bad allowDowngrades"};
        o.allow_downgrades = it->get<bool>();
    }
    return o;
}

nlohmann::json UpdateDescription::to_json() const {
    nlohmann::json j = {
        {"rid", rid},
        {"currentVersion", current_version},
        {"version", version},
        {"rawJson", raw_json},
    };
    // An absent date or body is left out of the object, not sent as null.
    if (date)
        j["date"] = *date;
    if (body)
        j["body"] = *body;
    return j;
}

nlohmann::json event_to_json(const DownloadEvent& event) {
    // Anything that is neither Started nor Progress is treated as Finished.
    if (const auto* started = std::get_if<DownloadStarted>(&event)) {
        // An unknown length is sent as JSON null.
        nlohmann::json length = nullptr;
        if (started->content_length)
            length = *started->content_length;
        return {{"event", "Started"}, {"data", {{"contentLength", length}}}};
    }
    if (const auto* progress = std::get_if<DownloadProgress>(&event))
        return {{"event", "Progress"}, {"data", {{"chunkLength", progress->chunk_length}}}};
    return {{"event", "Finished"}};
}

Updater::Updater(UpdaterSettings settings, Logger logger, std::unique_ptr<PrivilegedRunner> runner)
    : m_settings(std::move(settings)), m_logger(std::move(logger)), m_runner(std::move(runner)) {}

Result<std::unique_ptr<Updater>> Updater::create(UpdaterSettings settings, Logger logger,
                                                 std::unique_ptr<PrivilegedRunner> runner) {
    // Every endpoint is checked before anything is built; TRY returns the first failure.
    for (const auto& endpoint : settings.endpoints)
        TRY(check_endpoint(endpoint));
    auto current = Version::parse(settings.current_version);
    if (!current)
        return Error{"invalid current version: " + current.error().message};
    // A null runner is replaced by the platform's own.
    if (!runner)
        runner = native_privileged_runner();
    // The constructor is private, so make_unique cannot reach it and new is used directly.
    std::unique_ptr<Updater> u(
        new Updater(std::move(settings), std::move(logger), std::move(runner)));
    u->m_current = current.release_value();
    // A bad key is reported when an update is verified, not at start.
    auto key = minisign::decode_public_key(u->m_settings.pubkey);
    // On failure, the message is kept so fetch_verified can report it later.
    if (key) {
        u->m_key = key.value();
        u->m_key_ok = true;
    } else {
        u->m_key_error = key.error().message;
    }
    return u;
}

// A supplied logger takes every line, including Debug ones. Without one, Debug lines are dropped
// and the rest go to stderr.
void Updater::log(LogLevel level, std::string_view line) const {
    if (m_logger) {
        m_logger(level, line);
        return;
    }
    if (level != LogLevel::Debug)
        std::fprintf(stderr, "[updater] %.*s\n", static_cast<int>(line.size()), line.data());
}

Result<std::optional<UpdateDescription>> Updater::check(OwnerId owner,
                                                        const CheckOptions& options) {
    if (m_settings.endpoints.empty())
        return Error{kNoEndpoints};

    // A target option replaces the whole key, so "linux-x86_64" becomes "custom". In the
    // placeholders it replaces only the target part, and arch stays.
    std::string base_key = options.target.value_or(m_settings.target + "-" + m_settings.arch);
    PlaceholderValues values{m_settings.current_version, options.target.value_or(m_settings.target),
                             m_settings.arch, m_settings.bundle_type};

    std::vector<std::pair<std::string, std::string>> headers = options.headers;
    bool has_accept = false;
    for (const auto& [name, value] : headers) {
        // The match is case-insensitive and on exactly "accept", so a caller's Accept header wins.
        // User-Agent is always appended, even when the caller gave one.
        if (name.size() == 6 && strncasecmp(name.c_str(), "accept", 6) == 0)
            has_accept = true;
    }
    if (!has_accept)
        headers.emplace_back("Accept", "application/json");
    headers.emplace_back("User-Agent", m_settings.user_agent);

    std::optional<ReleaseManifest> manifest;
    std::optional<std::string> remembered;
    // Endpoints are tried in order until one yields a parsed manifest. A 204 from any endpoint
    // ends the check at once with "no update", without asking the rest.
    for (const auto& endpoint : m_settings.endpoints) {
        HttpRequest request{fill_placeholders(endpoint, values), headers, options.timeout,
                            options.proxy, kMaxManifestBytes};
        log(LogLevel::Debug, "checking for updates " + request.url);
        auto response = http_get(request);
        if (!response) {
            log(LogLevel::Error, "failed to check for updates: " + response.error().message);
            // remembered holds the latest failure message; a later endpoint's error overwrites an
            // earlier one.
            remembered = response.error().message;
            continue;
        }
        if (response->status == 204) {
            log(LogLevel::Debug, "update endpoint returned 204 No Content");
            return std::optional<UpdateDescription>();
        }
        // A bad status leaves remembered as it was, so only bad statuses end in kNoValidRelease.
        if (!response->success()) {
            log(LogLevel::Error, "update endpoint did not respond with a successful status code");
            continue;
        }
        // The decoder reports its message only through an exception.
        nlohmann::json doc;
        std::optional<std::string> problem;
        try {
            doc = nlohmann::json::parse(response->body.begin(), response->body.end());
        } catch (const nlohmann::json::exception& e) {
            problem = e.what();
        }
        if (!problem) {
            auto parsed = parse_manifest(doc);
            if (parsed) {
                manifest = parsed.release_value();
                // Success clears earlier endpoints' errors.
                remembered.reset();
                break;
            }
            problem = parsed.error().message;
        }
        log(LogLevel::Error, "failed to deserialize update response: " + *problem);
        remembered = *problem;
    }
    if (!manifest)
        return Error{remembered.value_or(kNoValidRelease)};

    // With allow_downgrades, any different version counts: current 0.2.6 and manifest 0.2.5 give
    // an update. Without it, only a strictly greater version does; an equal version never does.
    bool newer = options.allow_downgrades ? !(manifest->version == m_current)
                                          : manifest->version > m_current;
    if (!newer)
        return std::optional<UpdateDescription>();

    // With bundle_type "appimage" the keys are "linux-x86_64-appimage" then "linux-x86_64", most
    // specific first.
    std::vector<std::string> keys;
    if (m_settings.bundle_type)
        keys.push_back(base_key + "-" + *m_settings.bundle_type);
    keys.push_back(base_key);
    for (const auto& key : keys)
        log(LogLevel::Debug, "looking for platform " + key + " in the release manifest");
    PlatformEntry entry = TRY(find_platform(*manifest, keys));

    UpdateDescription d;
    d.current_version = m_settings.current_version;
    d.version = manifest->version.to_string();
    d.date = manifest->pub_date;
    d.body = manifest->notes;
    d.raw_json = manifest->raw;
    {
        // Only the handle number and the map entry need the lock; handles are numbered from 1 in
        // order of issue.
        std::lock_guard lock(m_mutex);
        d.rid = m_next_rid++;
        m_pending[d.rid] = Pending{owner, std::move(entry), d.version, std::nullopt};
    }
    return std::optional<UpdateDescription>(std::move(d));
}

// Started is emitted with the first chunk and Progress with each chunk; Finished comes once the
// status is a success. The key and signature are checked only after the whole body is held in
// memory, which is capped at max_download_bytes.
Result<std::vector<uint8_t>> Updater::fetch_verified(const PlatformEntry& entry,
                                                     const EventSink& on_event) {
    auto emit = [&](const DownloadEvent& e) {
        if (on_event)
            on_event(e);
    };
    bool started = false;
    ChunkHandler on_chunk = [&](std::span<const uint8_t> piece, std::optional<uint64_t> length) {
        if (!started) {
            started = true;
            emit(DownloadStarted{length});
        }
        emit(DownloadProgress{piece.size()});
    };
    // No timeout or proxy is given, so check's options do not apply to the download.
    HttpRequest request{
        entry.url,
        {{"Accept", "application/octet-stream"}, {"User-Agent", m_settings.user_agent}},
        std::nullopt,
        std::nullopt,
        m_settings.max_download_bytes};
    auto response = http_get(request, on_chunk);
    if (!response)
        return response.release_error();
    if (!response->success())
        return Error{"Download request failed with status: " + response->status_text()};
    emit(DownloadFinished{});

    // Nothing reaches the disk before this point.
    if (!m_key_ok)
        return Error{m_key_error};
    // A bad configured key was already reported above, before any signature is decoded.
    auto signature = TRY(minisign::decode_signature(entry.signature));
    TRY(minisign::verify(m_key, signature, response->body));
    return std::move(response->body);
}

Status Updater::install_archive(const std::vector<uint8_t>& archive) {
    // The bundle is located from the executable recorded at start; install progress is logged at
    // Info.
    auto bundle = TRY(find_bundle_path(m_settings.executable, m_settings.layout));
    InstallOptions options;
    options.runner = m_runner.get();
    options.log = [this](std::string_view line) { log(LogLevel::Info, line); };
    options.fallback_temp_dir = m_settings.fallback_temp_dir;
    return install_bundle(archive, bundle, options);
}

// Removes the entry, so a handle serves one install or download_and_install, even if that step
// then fails.
std::optional<Updater::Pending> Updater::take(Rid rid) {
    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(rid);
    if (it == m_pending.end())
        return std::nullopt;
    Pending p = std::move(it->second);
    m_pending.erase(it);
    return p;
}

// The entry is copied under the lock and the lock is released for the download, so other calls are
// not blocked meanwhile.
Status Updater::download(Rid rid, const EventSink& on_event) {
    PlatformEntry entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(rid);
        if (it == m_pending.end())
            return Error{kUnknownHandle};
        entry = it->second.entry;
    }
    auto archive = TRY(fetch_verified(entry, on_event));
    std::lock_guard lock(m_mutex);
    // The handle is looked up again, because take or drop_owner may have removed it during the
    // download.
    auto it = m_pending.find(rid);
    if (it == m_pending.end())
        return Error{kUnknownHandle}; // the page went away meanwhile
    // Downloading the same handle again replaces the earlier archive.
    it->second.verified_archive = std::move(archive);
    return {};
}

Status Updater::install(Rid rid) {
    // The handle is taken before the archive is checked, so kNotDownloaded also consumes it.
    auto pending = take(rid);
    if (!pending)
        return Error{kUnknownHandle};
    if (!pending->verified_archive)
        return Error{kNotDownloaded};
    return install_archive(*pending->verified_archive);
}

Status Updater::download_and_install(Rid rid, const EventSink& on_event) {
    // Taken first: the handle is gone even when the download or verification fails.
    auto pending = take(rid);
    if (!pending)
        return Error{kUnknownHandle};
    auto archive = TRY(fetch_verified(pending->entry, on_event));
    return install_archive(archive);
}

void Updater::drop_owner(OwnerId owner) {
    std::lock_guard lock(m_mutex);
    // Every handle of that owner goes, including one mid-download, which then fails with
    // kUnknownHandle.
    std::erase_if(m_pending, [&](const auto& kv) { return kv.second.owner == owner; });
}

size_t Updater::handle_count() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

Result<std::filesystem::path> Updater::restart_target() const {
    // Uses the executable recorded at start, not the path the process sees now.
    return restart_executable(m_settings.executable, m_settings.layout);
}

} // namespace tsm::updater
