// Script bridge core: permission check and dispatch of "plugin:<module>|<command>" calls.
//
// Modules add their handlers with Bridge::add(); the app fills in how replies and channel
// messages reach the page. Replies and channel messages may be sent from any thread.
#pragma once
#include "core/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessamer::shell {

using json = nlohmann::json;

struct Caller {
    std::string label;    // window label: "main", "node-..."
    std::string page_url; // URL of the calling page
    std::uint64_t window_id = 0;
};

// Completes one call exactly once; later completions are ignored.
class Reply {
  public:
    using Sink = std::function<void(bool ok, std::string payload)>; // JSON text or error text
    explicit Reply(Sink sink);
    void resolve(const json& value) const;
    void reject(const std::string& message) const;
    bool done() const { return state_->done.load(); }

  private:
    struct State {
        Sink sink;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

// Page side channel ("__CHANNEL__:<id>" in args). Messages carry consecutive indexes; the page
// puts them back in order.
class Channel {
  public:
    using Sink = std::function<void(std::uint64_t callback_id, std::string payload)>;
    Channel(std::uint64_t id, Sink sink);
    void send(const json& message) const;
    void end() const;
    std::uint64_t id() const { return state_->id; }

  private:
    struct State {
        std::uint64_t id;
        Sink sink;
        std::atomic<std::uint64_t> next{0};
    };
    std::shared_ptr<State> state_;
};

// "__CHANNEL__:12" -> 12.
std::optional<std::uint64_t> parse_channel_ref(const json& value);

struct Call {
    std::string command;
    json args = json::object();
    Caller caller;
    Channel::Sink channel_sink;
    // The channel passed in args[name], if it is one.
    std::optional<Channel> channel(std::string_view name) const;
};

using Handler = std::function<void(const Call& call, const Reply& reply)>;

class Bridge {
  public:
    // Registration point for modules (process, app, window, updater ...). Replaces an existing
    // handler of the same command.
    void add(std::string command, Handler handler);
    // Refused or unimplemented commands reject with not_allowed_message() and do nothing else.
    void dispatch(const Call& call, const Reply& reply) const;
    bool has(std::string_view command) const { return handlers_.contains(std::string(command)); }

    static std::string not_allowed_message(std::string_view command);

  private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

// Parses the page's message: {"cmd": "...", "args": {...}}.
Result<Call> parse_call(std::string_view message, Caller caller);

} // namespace tessamer::shell
