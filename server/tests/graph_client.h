/*
 * Wraps http_request for tests that talk to the graph endpoints. GraphClient holds a port and a
 * bearer token. call sends a method and target with an optional JSON body and returns the status
 * plus the parsed body. ok also expects status 200 and returns only the body. The other helpers
 * build on ok for common steps: making a workspace, finding its default view, creating a node and
 * reading a context. The free functions ids_of and find_by pick items out of the JSON arrays these
 * replies hold.
 */
#pragma once
// A small JSON client for the graph endpoints in tests.

#include <gtest/gtest.h>

#include "test_support.h"

namespace tsm::testing {

using nlohmann::json;

struct ApiReply {
    int status = 0;
    json body;
};

class GraphClient {
  public:
    GraphClient(uint16_t port, std::string token) : m_port(port), m_token(std::move(token)) {}

    ApiReply call(const std::string& method, const std::string& target,
                  const json& body = nullptr) const {
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty token sends no authorization header, so the same client can also make
        // unauthenticated requests.
        if (!m_token.empty())
            headers.emplace_back("authorization", "Bearer " + m_token);
        std::string text;
        // A null body, the default, sends no content-type header and empty request text; any other
        // JSON, even an empty object, is serialized and sent.
        if (!body.is_null()) {
            headers.emplace_back("content-type", "application/json");
            text = body.dump();
        }
        auto reply = http_request(m_port, method, target, headers, text);
        return {reply.status, reply.json()};
    }
    json ok(const std::string& method, const std::string& target,
            const json& body = nullptr) const {
        auto r = call(method, target, body);
        // A non-200 status records a failure without stopping the test, and the message carries
        // method, target, body and reply; the body is still returned so the caller can carry on.
        EXPECT_EQ(r.status, 200) << method << " " << target << " " << body.dump() << " -> "
                                 << r.body.dump();
        return r.body;
    }
    std::string new_workspace(const std::string& name = "W") const {
        // Takes the id nested under workspace in the creation reply.
        return ok("POST", "/api/workspaces", {{"name", name}})["workspace"]["id"];
    }
    std::string home_view(const std::string& ws) const {
        json reply = ok("GET", "/api/views?workspaceId=" + ws);
        // Returns the id of the first view whose isDefault is exactly true, or an empty string
        // when none is.
        for (const auto& v : reply["views"])
            if (v["isDefault"] == true)
                return v["id"];
        return {};
    }
    json create_node(const std::string& ws, const json& fields) const {
        // Works on a copy of fields, and the given workspace overwrites any workspaceId already in
        // it.
        json body = fields;
        body["workspaceId"] = ws;
        return ok("POST", "/api/nodes", body)["node"];
    }
    json context(const std::string& ws, const std::string& view) const {
        return ok("GET", "/api/context?workspaceId=" + ws + "&viewId=" + view);
    }

  private:
    uint16_t m_port;
    std::string m_token;
};

// Collects each item's id in list order; every item must carry an id that converts to a string.
inline std::vector<std::string> ids_of(const json& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item["id"]);
    return out;
}

// Returns a pointer into list for the first item that has key with an equal value, or nullptr; the
// pointer is only good while list lives unchanged.
inline const json* find_by(const json& list, const std::string& key, const json& value) {
    for (const auto& item : list)
        if (item.contains(key) && item[key] == value)
            return &item;
    return nullptr;
}

} // namespace tsm::testing
