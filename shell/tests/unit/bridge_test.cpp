/*
 * Tests the command bridge. dispatch must reject a refused or unhandled command through the reply
 * without running a handler, and a Reply completes only once. parse_call accepts only an object
 * with a string cmd and object args, and channel references route ordered messages to the call's
 * sink.
 */
#include "bridge/bridge.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tessamer::shell;

namespace {

struct Outcome {
    int calls = 0;
    bool ok = false;
    std::string payload;
};

// The reply writes into o by reference, so o must outlive every use of the reply.
Reply capture(Outcome& o) {
    return Reply([&o](bool ok, std::string payload) {
        ++o.calls;
        o.ok = ok;
        o.payload = std::move(payload);
    });
}

Call call_from(const char* command, const char* label, const char* url) {
    Call c;
    c.command = command;
    c.caller = Caller{label, url, 1};
    return c;
}

} // namespace

TEST(Bridge, RefusedCommandRejectsWithoutSideEffect) {
    Bridge b;
    int ran = 0;
    b.add("plugin:process|exit", [&](const Call&, const Reply& r) {
        ++ran;
        r.resolve(nullptr);
    });
    b.add("plugin:app|version", [&](const Call&, const Reply& r) {
        ++ran;
        r.resolve("0.2.5");
    });
    struct Case {
        const char* command;
        const char* label;
        const char* url;
    };
    // Refusal is tested by command, by caller label and by page origin. Every refusal must reach
    // the reply exactly once and run no handler.
    const Case refused[] = {
        {"plugin:process|exit", "main", "tessamer://localhost/"},
        {"plugin:app|version", "other", "tessamer://localhost/"},
        {"plugin:app|version", "main", "http://127.0.0.1:4680/"},
    };
    for (auto& c : refused) {
        Outcome o;
        b.dispatch(call_from(c.command, c.label, c.url), capture(o));
        EXPECT_EQ(o.calls, 1);
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.payload.find(c.command), std::string::npos) << o.payload;
        EXPECT_NE(o.payload.find("not allowed"), std::string::npos) << o.payload;
    }
    EXPECT_EQ(ran, 0);

    Outcome o;
    // The same command from label node-x-1 on a tessamer page is allowed. resolve serializes its
    // value as JSON, so the payload is the quoted string.
    b.dispatch(call_from("plugin:app|version", "node-x-1", "tessamer://localhost/w/a"), capture(o));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.payload, "\"0.2.5\"");
    EXPECT_EQ(ran, 1);
}

TEST(Bridge, AllowedCommandWithoutHandlerRejectsLikeARefusedOne) {
    Bridge b;
    Outcome o;
    b.dispatch(call_from("plugin:tray|new", "main", "tessamer://localhost/"), capture(o));
    EXPECT_FALSE(o.ok);
    // An allowed command with no registered handler gets exactly the refusal text, so a caller
    // cannot tell the two cases apart.
    EXPECT_EQ(o.payload, Bridge::not_allowed_message("plugin:tray|new"));
}

TEST(Bridge, ReplyCompletesOnce) {
    Outcome o;
    Reply r = capture(o);
    // Only the first completion reaches the callback and the later reject and resolve are dropped;
    // the value 1 arrives JSON-encoded as "1".
    r.resolve(1);
    r.reject("late");
    r.resolve(2);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.payload, "1");
}

TEST(Bridge, ParsesMessages) {
    auto ok = parse_call(R"({"cmd":"plugin:app|version","args":{"a":1}})", Caller{"main", "", 1});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->command, "plugin:app|version");
    EXPECT_EQ(ok->args["a"], 1);
    auto no_args = parse_call(R"({"cmd":"plugin:app|version"})", Caller{});
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_object());
    // Rejected: empty or invalid JSON, a non-object, a missing or non-string cmd, and args that
    // are present but not an object.
    for (const char* bad : {"", "[]", "{", R"({"cmd":1})", R"({"args":{}})",
                            R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"s"})"})
        EXPECT_FALSE(parse_call(bad, Caller{})) << bad;
}

TEST(Bridge, ChannelReferencesAndIndexes) {
    EXPECT_EQ(parse_channel_ref("__CHANNEL__:12"), 12u);
    // Rejected: no digits, non-digits, a sign, a wrong prefix, a non-string, and 21 digits, which
    // exceeds the largest 64-bit unsigned value.
    for (json bad : {json("__CHANNEL__:"), json("__CHANNEL__:1a"), json("__CHANNEL__:-1"),
                     json("CHANNEL:1"), json(12), json("__CHANNEL__:123456789012345678901")})
        EXPECT_FALSE(parse_channel_ref(bad)) << bad.dump();

    std::vector<std::pair<std::uint64_t, json>> sent;
    Call c = call_from("plugin:updater|download_and_install", "main", "tessamer://localhost/");
    c.args = {{"onEvent", "__CHANNEL__:7"}, {"rid", 3}};
    c.channel_sink = [&](std::uint64_t id, std::string payload) {
        sent.emplace_back(id, json::parse(payload));
    };
    // A numeric argument, or one that is missing, is not a channel reference.
    EXPECT_FALSE(c.channel("rid"));
    EXPECT_FALSE(c.channel("missing"));
    auto ch = c.channel("onEvent");
    ASSERT_TRUE(ch);
    ch->send({{"event", "Started"}});
    ch->send({{"event", "Finished"}});
    ch->end();
    // Messages and the closing end share one counter, so the end marker carries index 2 after two
    // sends.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, 7u);
    EXPECT_EQ(sent[0].second, (json{{"index", 0}, {"message", {{"event", "Started"}}}}));
    EXPECT_EQ(sent[1].second["index"], 1);
    EXPECT_EQ(sent[2].second, (json{{"index", 2}, {"end", true}}));
}
