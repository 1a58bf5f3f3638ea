/*
 * Connects the updater to the shell's command bridge. register_commands builds UpdaterSettings
 * from the shell's settings, creates one Updater, stores it in g_updater and adds the four
 * plugin:updater commands. Each handler passes its work to a detached thread through on_worker;
 * that thread holds its own shared_ptr to the Updater and replies with resolve or reject.
 * page_gone drops a closed window's handles, and restart_target resolves the restart program
 * without the Updater.
 */
#include "updater_bridge.h"

#include "service/paths.h"
#include "updater.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace tessamer::updater {
namespace {

using shell::Call;
using shell::Reply;
using tsm::updater::Updater;

// g_mutex guards only reading and replacing the pointer; the Updater itself does its own locking.
std::mutex g_mutex;
std::shared_ptr<Updater> g_updater;

std::shared_ptr<Updater> current() {
    std::lock_guard lock(g_mutex);
    return g_updater;
}

// The bridge keeps the call only for the handler's duration; the worker gets its own copy.
template <typename Work> void on_worker(const Call& call, const Reply& reply, Work work) {
    // current() is read on the calling thread and the thread owns that copy, so the Updater stays
    // alive until the work ends. Before registration the pointer is null and the call is rejected.
    std::thread([updater = current(), call, reply, work]() mutable {
        if (!updater) {
            reply.reject("the updater is not ready");
            return;
        }
        work(*updater, call, reply);
    }).detach();
}

std::optional<tsm::updater::Rid> rid_of(const Call& call) {
    auto it = call.args.find("rid");
    // A missing, negative or non-integer rid is answered with kUnknownHandle by the handlers.
    if (it == call.args.end() || !it->is_number_unsigned())
        return std::nullopt;
    return static_cast<tsm::updater::Rid>(it->get<uint64_t>());
}

// Channel messages in order, then the end marker; without a channel the events are dropped.
struct EventChannel {
    std::optional<shell::Channel> channel;
    tsm::updater::EventSink sink() const {
        // The sink captures this, so the EventChannel must outlive the call that uses it; the
        // handlers keep it as a local around that call.
        return [this](const tsm::updater::DownloadEvent& e) {
            if (channel)
                channel->send(tsm::updater::event_to_json(e));
        };
    }
    void end() const {
        if (channel)
            channel->end();
    }
};

// Matches the Updater's own fallback: Debug lines are dropped and the rest go to stderr.
void log_line(tsm::updater::LogLevel level, std::string_view line) {
    if (level == tsm::updater::LogLevel::Debug)
        return;
    std::fprintf(stderr, "[updater] %.*s\n", static_cast<int>(line.size()), line.data());
}

} // namespace

shell::Result<void> register_commands(shell::Bridge& bridge,
                                      const shell::UpdateSettings& settings) {
    tsm::updater::UpdaterSettings s;
    // An empty endpoint leaves the list empty. create still succeeds, and each check then fails
    // with kNoEndpoints.
    if (!settings.endpoint.empty())
        s.endpoints.push_back(settings.endpoint);
    s.pubkey = settings.public_key;
    s.current_version = shell::build_settings().version;
    s.executable = shell::executable_path();
    s.user_agent = "tessamer-updater/" + s.current_version;
    auto created = Updater::create(std::move(s), log_line);
    if (!created)
        return shell::Error{created.error().message};
    {
        std::lock_guard lock(g_mutex);
        // The unique_ptr from create becomes the shared owner that on_worker copies.
        g_updater = std::shared_ptr<Updater>(created.release_value());
    }

    bridge.add("plugin:updater|check", [](const Call& call, const Reply& reply) {
        on_worker(call, reply, [](Updater& u, const Call& c, const Reply& r) {
            auto options = tsm::updater::CheckOptions::from_json(c.args);
            if (!options)
                return r.reject(options.error().message);
            // The window id is the owner, so page_gone can drop that window's handles.
            auto result = u.check(c.caller.window_id, options.value());
            if (!result)
                return r.reject(result.error().message);
            // "No update" resolves to null.
            r.resolve(result->has_value() ? (*result)->to_json() : nlohmann::json(nullptr));
        });
    });
    bridge.add("plugin:updater|download", [](const Call& call, const Reply& reply) {
        on_worker(call, reply, [](Updater& u, const Call& c, const Reply& r) {
            auto rid = rid_of(c);
            if (!rid)
                return r.reject(tsm::updater::kUnknownHandle);
            EventChannel events{c.channel("onEvent")};
            auto st = u.download(*rid, events.sink());
            // The end marker is sent before the reply, whether the download succeeded or not.
            events.end();
            if (!st)
                return r.reject(st.error().message);
            r.resolve(nullptr);
        });
    });
    bridge.add("plugin:updater|install", [](const Call& call, const Reply& reply) {
        on_worker(call, reply, [](Updater& u, const Call& c, const Reply& r) {
            auto rid = rid_of(c);
            if (!rid)
                return r.reject(tsm::updater::kUnknownHandle);
            auto st = u.install(*rid);
            if (!st)
                return r.reject(st.error().message);
            r.resolve(nullptr);
        });
    });
    bridge.add("plugin:updater|download_and_install", [](const Call& call, const Reply& reply) {
        on_worker(call, reply, [](Updater& u, const Call& c, const Reply& r) {
            auto rid = rid_of(c);
            if (!rid)
                return r.reject(tsm::updater::kUnknownHandle);
            EventChannel events{c.channel("onEvent")};
            auto st = u.download_and_install(*rid, events.sink());
            events.end();
            if (!st)
                return r.reject(st.error().message);
            r.resolve(nullptr);
        });
    });
    return {};
}

void page_gone(std::uint64_t window_id) {
    // Does nothing before the Updater exists.
    if (auto u = current())
        u->drop_owner(window_id);
}

shell::Result<std::filesystem::path>
restart_target(const std::filesystem::path& running_executable) {
    // Works from the path passed in and the native layout, without needing the Updater.
    auto target =
        tsm::updater::restart_executable(running_executable, tsm::updater::native_layout());
    if (!target)
        return shell::Error{target.error().message};
    return target.value();
}

} // namespace tessamer::updater
