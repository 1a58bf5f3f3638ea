#pragma once
// The realtime change feed as the auth client's realtime library speaks it (Phoenix channels,
// serializer 2.0.0: text frames `[join_ref, ref, topic, event, payload]`). Pure protocol and
// routing: sockets live elsewhere and reach the hub through Outbox.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_service.h"
#include "db/database.h"
#include "realtime/change.h"

namespace tsm::realtime {

// Where frames for one socket go; must be safe to call from any thread.
class Outbox {
  public:
    virtual ~Outbox() = default;
    virtual void send(std::string frame) = 0;
};

// The tables whose changes are published.
bool is_published_table(std::string_view table);

class Hub {
  public:
    struct Client;

    Hub(db::Database& database, const auth::AuthService& auth);
    ~Hub();

    std::shared_ptr<Client> attach(std::shared_ptr<Outbox> outbox);
    void detach(const std::shared_ptr<Client>& client);
    void receive(const std::shared_ptr<Client>& client, std::string_view frame);
    void publish(const std::vector<Change>& changes);

    size_t client_count() const;

  private:
    struct Binding {
        int64_t id;
        std::string table;
        std::string event;
        std::optional<std::string> workspace; // from a "workspace_id=eq.<id>" filter
    };
    struct Channel {
        std::string topic;
        nlohmann::json join_ref;
        auth::Principal principal;
        int64_t expires_at = 0;
        std::vector<Binding> bindings;
        // Workspaces this channel's user was found a member of, and when.
        std::map<std::string, std::chrono::steady_clock::time_point> verified;
    };

    void join(Client& client, const nlohmann::json& join_ref, const nlohmann::json& ref,
              const std::string& topic, const nlohmann::json& payload);
    void update_token(Client& client, const std::string& topic, const nlohmann::json& payload);
    bool may_see(Channel& channel, const Change& change);
    Result<bool> is_member(const std::string& user_id, const std::string& workspace_id);
    Result<std::pair<auth::Principal, int64_t>> principal_for(const nlohmann::json& payload);

    db::Database& m_database;
    const auth::AuthService& m_auth;
    std::atomic<int64_t> m_next_binding_id{1000};
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Client>> m_clients;
};

} // namespace tsm::realtime
