/*
 * Speaks the Phoenix channel protocol for postgres_changes subscriptions and fans committed
 * changes out to subscribed sockets. Each socket is attached as a Client holding its Outbox and a
 * map of joined channels. receive answers heartbeats, joins, leaves and token updates. join
 * authenticates the access token and checks every requested binding, plus membership for workspace
 * filters, before storing the channel. publish matches each change against each channel's
 * bindings, skips channels whose token has expired, and checks membership through may_see with a
 * five-second cache. m_mutex guards the client list and each Client's mutex guards its channels;
 * publish sends its frames with neither held.
 */
#include "realtime/hub.h"

#include <algorithm>

#include "core/clock.h"
#include "core/json_read.h"
#include "core/log.h"

namespace tsm::realtime {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// A membership found in the database is trusted for this long before may_see asks again.
constexpr auto kMembershipTtl = 5s;
constexpr std::string_view kWorkspaceFilter = "workspace_id=eq.";

std::string frame(const json& join_ref, const json& ref, const std::string& topic,
                  const std::string& event, const json& payload) {
    return json::array({join_ref, ref, topic, event, payload}).dump();
}

std::string reply(const json& join_ref, const json& ref, const std::string& topic,
                  const std::string& status, const json& response) {
    return frame(join_ref, ref, topic, "phx_reply", {{"status", status}, {"response", response}});
}

} // namespace

bool is_published_table(std::string_view table) {
    static constexpr std::string_view tables[] = {
        "workspaces",          "nodes",          "edges", "node_property_defs", "comments",
        "sidebar_pin_folders", "node_placements"};
    // An exact, case-sensitive match against these seven names; join refuses any binding for a
    // table not listed.
    return std::find(std::begin(tables), std::end(tables), table) != std::end(tables);
}

struct Hub::Client {
    std::shared_ptr<Outbox> outbox;
    std::mutex mutex;
    std::map<std::string, Channel> channels; // by topic
};

Hub::Hub(db::Database& database, const auth::AuthService& auth)
    : m_database(database), m_auth(auth) {}

Hub::~Hub() = default;

std::shared_ptr<Hub::Client> Hub::attach(std::shared_ptr<Outbox> outbox) {
    auto client = std::make_shared<Client>();
    client->outbox = std::move(outbox);
    std::lock_guard lock(m_mutex);
    m_clients.push_back(client);
    return client;
}

void Hub::detach(const std::shared_ptr<Client>& client) {
    std::lock_guard lock(m_mutex);
    // publish may still hold this client from an earlier copy of the list and send it one more
    // round of frames.
    std::erase(m_clients, client);
}

size_t Hub::client_count() const {
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

void Hub::receive(const std::shared_ptr<Client>& client, std::string_view text) {
    auto message = read_json(text);
    if (!message.is_array() || message.size() != 5 || !message[2].is_string() ||
        !message[3].is_string())
        return; // not a frame of the 2.0.0 serializer; nothing sensible to answer
    const json& join_ref = message[0];
    const json& ref = message[1];
    std::string topic = message[2].get<std::string>();
    std::string event = message[3].get<std::string>();
    const json& payload = message[4];

    if (topic == "phoenix" && event == "heartbeat") {
        // Heartbeats are answered with a null join_ref and the incoming ref.
        client->outbox->send(reply(nullptr, ref, "phoenix", "ok", json::object()));
        return;
    }
    if (event == "phx_join") {
        join(*client, join_ref, ref, topic, payload);
        return;
    }
    if (event == "phx_leave") {
        {
            std::lock_guard lock(client->mutex);
            // Leaving a topic that was never joined is still answered ok.
            client->channels.erase(topic);
        }
        client->outbox->send(reply(join_ref, ref, topic, "ok", json::object()));
        return;
    }
    if (event == "access_token") {
        update_token(*client, topic, payload);
        return;
    }
    // Broadcast and presence are not offered; acknowledge so the client does not time out.
    if (!ref.is_null())
        client->outbox->send(reply(join_ref, ref, topic, "ok", json::object()));
}

Result<std::pair<auth::Principal, int64_t>> Hub::principal_for(const json& payload) {
    auto token = payload.find("access_token");
    if (token == payload.end() || !token->is_string())
        return Error::unauthorized("access token required");
    auto principal = m_auth.authenticate(token->get<std::string>());
    if (!principal.ok())
        return principal.release_error();
    int64_t expires = principal->expires_at;
    // expires_at is read before release_value hands the principal over.
    return std::pair{principal.release_value(), expires};
}

void Hub::join(Client& client, const json& join_ref, const json& ref, const std::string& topic,
               const json& payload) {
    auto refuse = [&](const std::string& reason) {
        // A refusal leaves client.channels untouched, so a channel already joined under the same
        // topic keeps running.
        client.outbox->send(reply(join_ref, ref, topic, "error", {{"reason", reason}}));
    };
    if (!payload.is_object())
        return refuse("malformed join");
    auto who = principal_for(payload);
    if (!who.ok())
        return refuse(who.error().kind == ErrorKind::Unauthorized
                          ? "Invalid token: " + who.error().message
                          : "Unable to check the access token");

    Channel channel;
    channel.topic = topic;
    channel.join_ref = join_ref;
    channel.principal = who->first;
    channel.expires_at = who->second;

    json answered = json::array();
    json requested = json::array();
    if (auto config = payload.find("config"); config != payload.end() && config->is_object()) {
        if (auto changes = config->find("postgres_changes");
            changes != config->end() && changes->is_array())
            requested = *changes;
    }
    // One bad binding refuses the whole join, and none of the others is kept.
    for (const auto& binding : requested) {
        if (!binding.is_object())
            return refuse("malformed postgres_changes binding");
        std::string schema = binding.value("schema", "");
        std::string table = binding.value("table", "");
        std::string event = binding.value("event", "*");
        if (schema != "public")
            return refuse("unknown schema: " + schema);
        if (!is_published_table(table))
            return refuse("changes of table '" + table + "' are not published");
        if (event != "*" && event != "INSERT" && event != "UPDATE" && event != "DELETE")
            return refuse("unknown event: " + event);
        // Binding ids come from one counter shared by all clients, starting at 1000. They are
        // echoed back under "id" so the client can match the ids listed in each postgres_changes
        // event.
        Binding added{m_next_binding_id++, table, event, std::nullopt};
        if (auto filter = binding.find("filter"); filter != binding.end() && !filter->is_null()) {
            std::string text = filter->is_string() ? filter->get<std::string>() : "";
            // Example: "workspace_id=eq.w1" gives workspace w1. The bare prefix, any other filter
            // and a non-string filter (read as "") are refused.
            if (!text.starts_with(kWorkspaceFilter) || text.size() == kWorkspaceFilter.size())
                return refuse("unsupported filter: only workspace_id=eq.<id> is offered");
            std::string workspace = text.substr(kWorkspaceFilter.size());
            auto member = is_member(channel.principal.user_id, workspace);
            if (!member.ok())
                return refuse("Unable to check access to the workspace");
            if (!member.value())
                return refuse("Not a member of workspace " + workspace);
            // Seeds the membership cache, so changes within kMembershipTtl of the join need no
            // query.
            channel.verified[workspace] = std::chrono::steady_clock::now();
            added.workspace = workspace;
        }
        json echoed = binding;
        echoed["id"] = added.id;
        answered.push_back(echoed);
        channel.bindings.push_back(std::move(added));
    }
    {
        std::lock_guard lock(client.mutex);
        // A second join on the same topic replaces the first channel, with its bindings and cache.
        client.channels[topic] = std::move(channel);
    }
    client.outbox->send(reply(join_ref, ref, topic, "ok", {{"postgres_changes", answered}}));
}

void Hub::update_token(Client& client, const std::string& topic, const json& payload) {
    // A payload that is not an object is read as an empty one; it fails for want of a token and so
    // closes the channel. The token is checked before the lock is taken.
    auto who = principal_for(payload.is_object() ? payload : json::object());
    std::lock_guard lock(client.mutex);
    auto it = client.channels.find(topic);
    if (it == client.channels.end())
        return;
    // A bad token or another user's ends the channel rather than keep delivering under the old one.
    if (!who.ok() || who->first.user_id != it->second.principal.user_id) {
        json join_ref = it->second.join_ref;
        client.channels.erase(it);
        client.outbox->send(frame(join_ref, nullptr, topic, "system",
                                  {{"status", "error"},
                                   {"extension", "system"},
                                   {"channel", topic},
                                   {"message", "Invalid token: the channel was closed"}}));
        client.outbox->send(frame(join_ref, nullptr, topic, "phx_close", json::object()));
        return;
    }
    // The same user keeps the channel's bindings and membership cache and takes the new expiry,
    // which lets publish deliver to the channel again.
    it->second.principal = who->first;
    it->second.expires_at = who->second;
}

Result<bool> Hub::is_member(const std::string& user_id, const std::string& workspace_id) {
    // Membership counts through either workspace_members or group_memberships, and any one row
    // means true. A database failure comes back as an error, which callers keep apart from false.
    auto connection = TRY(m_database.acquire());
    // Group-only people hear the workspace's changes too; the events carry only ids.
    auto row = TRY(connection->query_one(
        "SELECT 1 FROM workspace_members WHERE workspace_id = ? AND user_id = ? "
        "UNION ALL SELECT 1 FROM group_memberships WHERE workspace_id = ? AND user_id = ? LIMIT 1",
        {workspace_id, user_id, workspace_id, user_id}));
    return row.has_value();
}

bool Hub::may_see(Channel& channel, const Change& change) {
    auto now = std::chrono::steady_clock::now();
    auto known = channel.verified.find(change.workspace_id);
    // Example: verified at t=0, a change at t=3 s passes without a query, while one at t=7 s asks
    // the database again.
    if (known != channel.verified.end() && now - known->second < kMembershipTtl)
        return true;
    auto member = is_member(channel.principal.user_id, change.workspace_id);
    if (member.ok() && member.value()) {
        channel.verified[change.workspace_id] = now;
        return true;
    }
    // The delete of a whole workspace takes its memberships with it: those who were members hear
    // it.
    if (change.type == "DELETE" && known != channel.verified.end())
        return true;
    // Here the user was not found a member or the query failed. A failed query keeps the cached
    // entry but still hides this change; a clear no removes it, so the next change queries again.
    if (known != channel.verified.end() && member.ok())
        channel.verified.erase(known);
    return false;
}

void Hub::publish(const std::vector<Change>& changes) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(m_mutex);
        // Copying the list means m_mutex is not held while channels are walked and frames are
        // sent; each client's own mutex is then taken in turn.
        clients = m_clients;
    }
    int64_t now = unix_seconds_now();
    for (const auto& client : clients) {
        std::vector<std::string> frames;
        {
            std::lock_guard lock(client->mutex);
            for (auto& [topic, channel] : client->channels) {
                // expires_at and now are both Unix seconds. An expired channel stays joined but
                // gets nothing until update_token brings a later expiry.
                if (channel.expires_at <= now)
                    continue; // the client sends a fresh token when it refreshes
                for (const auto& change : changes) {
                    json ids = json::array();
                    for (const auto& binding : channel.bindings) {
                        if (binding.table != change.table)
                            continue;
                        if (binding.event != "*" && binding.event != change.type)
                            continue;
                        if (binding.workspace && *binding.workspace != change.workspace_id)
                            continue;
                        ids.push_back(binding.id);
                    }
                    // ids lists every binding of this channel that the change matches. A change
                    // matching none is dropped before any membership check.
                    if (ids.empty() || !may_see(channel, change))
                        continue;
                    json row = {{"id", change.id}, {"workspace_id", change.workspace_id}};
                    // Rows carry only id and workspace_id. An UPDATE sets both record and
                    // old_record to that pair, a DELETE has an empty record plus old_record, and
                    // an INSERT has no old_record.
                    json data = {{"schema", "public"},
                                 {"table", change.table},
                                 {"commit_timestamp", change.commit_timestamp},
                                 {"type", change.type},
                                 {"columns", json::array()},
                                 {"record", change.type == "DELETE" ? json::object() : row},
                                 {"errors", nullptr}};
                    if (change.type != "INSERT")
                        data["old_record"] = row;
                    frames.push_back(frame(nullptr, nullptr, topic, "postgres_changes",
                                           {{"ids", ids}, {"data", data}}));
                }
            }
        }
        // Frames are sent in the order they were built: channel by channel in topic order, with
        // changes in feed order within each channel.
        for (auto& f : frames)
            client->outbox->send(std::move(f));
    }
}

} // namespace tsm::realtime
