/*
 * Turns a page message into a Call, checks it against the permission set and runs the registered
 * handler. Reply and Channel keep their state behind a shared pointer, so every copy handed to a
 * handler or to another thread shares one done flag or one message counter. A Call can rebuild a
 * Channel from a "__CHANNEL__:<id>" argument through the channel sink the app supplies.
 */
#include "bridge/bridge.h"

#include "bridge/permissions.h"

namespace tessamer::shell {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

void Reply::resolve(const json& value) const {
    // exchange returns the previous flag, so only the first resolve or reject on any copy reaches
    // the sink.
    if (state_->done.exchange(true))
        return;
    state_->sink(true, value.dump());
}

void Reply::reject(const std::string& message) const {
    if (state_->done.exchange(true))
        return;
    state_->sink(false, message);
}

Channel::Channel(std::uint64_t id, Sink sink) : state_(std::make_shared<State>()) {
    state_->id = id;
    state_->sink = std::move(sink);
}

void Channel::send(const json& message) const {
    // fetch_add gives each message its own index even when several threads send on copies of one
    // channel: 0, 1, 2 and so on, with end taking the next one.
    json m{{"index", state_->next.fetch_add(1)}, {"message", message}};
    state_->sink(state_->id, m.dump());
}

void Channel::end() const {
    json m{{"index", state_->next.fetch_add(1)}, {"end", true}};
    state_->sink(state_->id, m.dump());
}

std::optional<std::uint64_t> parse_channel_ref(const json& value) {
    static constexpr std::string_view kPrefix = "__CHANNEL__:";
    if (!value.is_string())
        return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    // The prefix must be followed by 1 to 19 digits. Nineteen digits are at most
    // 9999999999999999999, which is below 2^64, so the accumulation below cannot wrap.
    if (!s.starts_with(kPrefix) || s.size() == kPrefix.size() || s.size() > kPrefix.size() + 19)
        return std::nullopt;
    std::uint64_t id = 0;
    for (char c : std::string_view(s).substr(kPrefix.size())) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + std::uint64_t(c - '0');
    }
    return id;
}

std::optional<Channel> Call::channel(std::string_view name) const {
    if (!args.is_object() || !channel_sink)
        return std::nullopt;
    auto it = args.find(name);
    if (it == args.end())
        return std::nullopt;
    auto id = parse_channel_ref(*it);
    if (!id)
        return std::nullopt;
    return Channel(*id, channel_sink);
}

void Bridge::add(std::string command, Handler handler) {
    handlers_[std::move(command)] = std::move(handler);
}

std::string Bridge::not_allowed_message(std::string_view command) {
    return "command " + std::string(command) + " is not allowed";
}

void Bridge::dispatch(const Call& call, const Reply& reply) const {
    auto it = handlers_.find(call.command);
    // The same rejection covers both a refused command and one without a handler, so the page
    // cannot tell them apart.
    if (!is_command_allowed(call.command, call.caller.label, call.caller.page_url) ||
        it == handlers_.end()) {
        reply.reject(not_allowed_message(call.command));
        return;
    }
    it->second(call, reply);
}

Result<Call> parse_call(std::string_view message, Caller caller) {
    // Parsing with exceptions disabled yields a discarded value on bad JSON instead of throwing.
    json j = json::parse(message, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return Error{"malformed bridge message"};
    auto cmd = j.find("cmd");
    if (cmd == j.end() || !cmd->is_string())
        return Error{"malformed bridge message: no command"};
    Call call;
    call.command = cmd->get<std::string>();
    call.caller = std::move(caller);
    auto args = j.find("args");
    // A missing or null "args" leaves the default empty object, so handlers can always look up
    // keys in it.
    if (args != j.end() && !args->is_null()) {
        if (!args->is_object())
            return Error{"arguments of " + call.command + " must be an object"};
        call.args = *args;
    }
    return call;
}

} // namespace tessamer::shell
