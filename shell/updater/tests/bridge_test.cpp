// The bridge glue against the shell's real bridge: replies, channel order and end marker.
#include "bridge/bridge.h"
#include "https_server.h"
#include "support.h"
#include "updater.h"
#include "updater_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

using namespace tsm::updater::testing;
using nlohmann::json;
using tessamer::shell::Bridge;
using tessamer::shell::Call;
using tessamer::shell::Reply;

namespace {

// The flag and text that the bridge passed to the Reply callback.
struct Outcome {
    bool ok = false;
    std::string payload;
};

// Dispatches one command as page 42 and blocks until the Reply fires. When a vector is given, each
// channel message is parsed as JSON and appended to it in arrival order.
Outcome call(Bridge& bridge, const std::string& command, json args,
             std::vector<json>* channel = nullptr) {
    std::promise<Outcome> done;
    Call c;
    c.command = command;
    c.args = std::move(args);
    c.caller = {"main", "tessamer://localhost/", 42};
    // Guards the channel vector, because sink calls may overlap with each other.
    std::mutex m;
    c.channel_sink = [&](std::uint64_t, std::string payload) {
        std::lock_guard lock(m);
        if (channel)
            channel->push_back(json::parse(payload));
    };
    bridge.dispatch(c, Reply([&](bool ok, std::string payload) {
                        done.set_value({ok, std::move(payload)});
                    }));
    auto f = done.get_future();
    // A 30-second cap turns a command that never replies into a failed outcome instead of a hung
    // test.
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return {false, "timed out"};
    return f.get();
}

} // namespace

TEST(UpdaterBridge, CheckAndDownloadThroughTheBridge) {
    ScratchDir dir;
    HttpsServer server(dir.path());
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    auto key = minisign_keygen(dir.path(), "k");
    std::string archive = "not installed anyway";
    write_file(dir / "a.tar.gz", archive);
    std::string sig = minisign_sign(key, dir / "a.tar.gz", false);
    // Joined as target-arch, which is the key under which the updater looks up its entry in
    // platforms.
    std::string platform =
        std::string(tsm::updater::native_target()) + "-" + tsm::updater::native_arch();
    json manifest = {
        {"version", "99.0.0"},
        {"notes", "n"},
        {"platforms", {{platform, {{"url", server.url("/a.tar.gz")}, {"signature", sig}}}}}};
    server.set("/latest.json", Route{200, "OK", manifest.dump(), true, std::string::npos, {}});
    server.set("/a.tar.gz", Route{200, "OK", archive, true, std::string::npos, {}});

    Bridge insecure;
    // Registration alone must reject an http endpoint, before any command runs.
    auto refused = tessamer::updater::register_commands(insecure, {"http://127.0.0.1/x.json", ""});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "The configured updater endpoint must use a secure protocol like `https`.");

    Bridge bridge;
    auto reg = tessamer::updater::register_commands(
        bridge, {server.url("/latest.json"), key.public_base64});
    ASSERT_TRUE(reg.ok()) << reg.error().message;

    auto checked = call(bridge, "plugin:updater|check", json::object());
    ASSERT_TRUE(checked.ok) << checked.payload;
    json d = json::parse(checked.payload);
    EXPECT_EQ(d["version"], "99.0.0");
    EXPECT_EQ(d["body"], "n");

    // The test executable is in no bundle: the download and verification succeed, then the
    // install step reports that.
    std::vector<json> messages;
    auto installed = call(bridge, "plugin:updater|download_and_install",
                          {{"rid", d["rid"]}, {"onEvent", "__CHANNEL__:5"}}, &messages);
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.payload, "Failed to determine updater package extract path.");
    // Expects at least Started, some progress, Finished and the end marker. The first message
    // carries the archive size as contentLength, the one before last is Finished, the last has end
    // set, and every index equals its position.
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0]["message"],
              (json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
    EXPECT_EQ(messages[messages.size() - 2]["message"], (json{{"event", "Finished"}}));
    EXPECT_EQ(messages.back()["end"], true);
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(messages[i]["index"], i);

    // The handle was used up.
    auto again = call(bridge, "plugin:updater|download_and_install", {{"rid", d["rid"]}});
    // A second use of the same rid fails because the first call consumed the handle.
    EXPECT_FALSE(again.ok);

    // Handles of a page that went away are gone.
    checked = call(bridge, "plugin:updater|check", json::object());
    ASSERT_TRUE(checked.ok);
    // Page 42 is the caller id that call() gives every Call, so this drops the handle from the
    // check just above.
    tessamer::updater::page_gone(42);
    auto dropped =
        call(bridge, "plugin:updater|download", {{"rid", json::parse(checked.payload)["rid"]}});
    EXPECT_FALSE(dropped.ok);
}
