// /api/edges: create, re-attach an end, reverse, merge properties, rename the relation, delete.

#include "core/clock.h"
#include "core/random.h"
#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

// Measured in bytes after trimming, not in characters.
constexpr size_t kMaxTypeNameBytes = 200;

// A missing, null, or blank-after-trim name becomes related_to; a non-string value is rejected.
Result<std::string> type_name_field(const json& body) {
    auto it = body.find("typeName");
    if (it == body.end() || it->is_null())
        return std::string("related_to");
    if (!it->is_string())
        return Error::bad_request("typeName 값은 문자열이어야 합니다");
    std::string name = trim(it->get<std::string>());
    if (name.size() > kMaxTypeNameBytes)
        return Error::bad_request("관계 이름이 너무 깁니다");
    return name.empty() ? std::string("related_to") : name;
}

Result<json> fetch_edge(db::Connection& c, const std::string& id) {
    // Makes no access check; each caller checks the edge or its ends first.
    auto row = TRY(c.query_one("SELECT " + edge_columns() + " FROM edges e WHERE e.id = ?", {id}));
    if (!row)
        return Error::not_found("연결을 찾을 수 없습니다");
    return edge_json(*row);
}

// The edge, when its workspace is the caller's and the caller may change both ends.
Result<json> editable_edge(db::Connection& c, const Access& access, const std::string& id) {
    auto row = TRY(
        c.query_one("SELECT workspace_id, from_node_id, to_node_id FROM edges WHERE id = ?", {id}));
    if (!row)
        return Error::not_found("연결을 찾을 수 없습니다");
    // An edge in another workspace answers exactly like a missing id.
    if (row->text(0) != access.workspace_id())
        return Error::not_found("연결을 찾을 수 없습니다");
    auto from = visible_node(c, access, row->text(1));
    auto to = visible_node(c, access, row->text(2));
    // An end the caller cannot see also answers not found. Forbidden is returned only when both
    // ends are visible and one of them is not editable.
    if (!from.ok() || !to.ok())
        return Error::not_found("연결을 찾을 수 없습니다");
    if (!access.can_edit(from->groups) || !access.can_edit(to->groups))
        return Error::forbidden("이 연결을 편집할 권한이 없습니다");
    return fetch_edge(c, id);
}

Result<json> create_edge(db::Connection& c, const Access& access, const json& body) {
    std::string from = TRY(id_field(body, "fromNodeId"));
    std::string to = TRY(id_field(body, "toNodeId"));
    std::string type = TRY(type_name_field(body));
    // A self-link is rejected before any query runs.
    if (from == to)
        return Error::bad_request("노드를 자기 자신과 연결할 수 없습니다");
    TRY(editable_node(c, access, from));
    TRY(editable_node(c, access, to));
    // The same link twice is one edge: a repeated create returns the existing one.
    auto existing =
        TRY(c.query_one("SELECT id FROM edges WHERE from_node_id = ? AND to_node_id = ? "
                        "AND type_name = ?",
                        {from, to, type}));
    if (existing)
        return json{{"edge", TRY(fetch_edge(c, existing->text(0)))}};
    std::string id = new_ordered_uuid();
    std::string now = iso8601_now();
    TRY(c.execute("INSERT INTO edges (id, workspace_id, type_name, from_node_id, to_node_id, "
                  "created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                  {id, access.workspace_id(), type, from, to, access.user_id(), now, now}));
    return json{{"edge", TRY(fetch_edge(c, id))}};
}

Result<json> update_edge(db::Connection& c, const Access& access, const json& body) {
    std::string id = TRY(id_field(body, "edgeId"));
    json edge = TRY(editable_edge(c, access, id));
    // Every edit below changes these copies, and one UPDATE writes them all together.
    std::string from = edge["fromNodeId"], to = edge["toNodeId"], type = edge["typeName"];
    json properties = edge["properties"];
    bool changed = false;
    // The end change runs before the reversal. With edge A to B, end from, nodeId X and reverse
    // true, the result is B to X.
    if (body.contains("end")) {
        const json& end = body["end"];
        if (end != "from" && end != "to")
            return Error::bad_request("end 값은 from 또는 to여야 합니다");
        std::string node = TRY(id_field(body, "nodeId"));
        TRY(editable_node(c, access, node));
        (end == "from" ? from : to) = node;
        changed = true;
    }
    if (body.contains("reverse")) {
        if (!body["reverse"].is_boolean())
            return Error::bad_request("reverse 값은 true 또는 false여야 합니다");
        if (body["reverse"].get<bool>()) {
            std::swap(from, to);
            changed = true;
        }
    }
    if (body.contains("properties")) {
        if (!body["properties"].is_object())
            return Error::bad_request("properties 값은 객체여야 합니다");
        // Merged key by key: keys absent from the body are kept, and a null value is stored as
        // null.
        for (const auto& [k, v] : body["properties"].items())
            properties[k] = v;
        changed = true;
    }
    if (body.contains("typeName")) {
        if (!body["typeName"].is_string())
            return Error::bad_request("typeName 값은 문자열이어야 합니다");
        std::string name = trim(body["typeName"].get<std::string>());
        if (name.size() > kMaxTypeNameBytes)
            return Error::bad_request("관계 이름이 너무 깁니다");
        // A blank name keeps the old type, yet still counts as a change.
        if (!name.empty())
            type = name;
        changed = true;
    }
    // A body with only reverse false passes this check and still rewrites the row and updated_at.
    if (!changed && !body.contains("reverse"))
        return Error::bad_request("바꿀 내용이 없습니다");
    if (from == to)
        return Error::bad_request("노드를 자기 자신과 연결할 수 없습니다");
    // The same link twice is one edge, here as in a create. Only a new link is checked, so twins
    // stored before keep taking their other changes.
    if (from != edge["fromNodeId"] || to != edge["toNodeId"] || type != edge["typeName"]) {
        auto twin = TRY(c.query_one("SELECT 1 FROM edges WHERE from_node_id = ? AND to_node_id = "
                                    "? AND type_name = ? AND id <> ?",
                                    {from, to, type, id}));
        if (twin)
            return Error::conflict("같은 관계의 연결이 이미 있습니다");
    }
    TRY(c.execute(
        "UPDATE edges SET from_node_id = ?, to_node_id = ?, type_name = ?, properties = ?, "
        "updated_at = ? WHERE id = ?",
        {from, to, type, properties.dump(), iso8601_now(), id}));
    return json{{"edge", TRY(fetch_edge(c, id))}};
}

} // namespace

void add_edge_routes(http::Router& router, db::Database& database, const auth::AuthService& auth) {
    router.add("POST", "/api/edges", api::endpoint(auth, workspace_write(database, create_edge)));
    router.add("PATCH", "/api/edges", api::endpoint(auth, workspace_write(database, update_edge)));
    router.add("DELETE", "/api/edges",
               api::endpoint(
                   auth, workspace_write(database,
                                         [](db::Connection& c, const Access& access,
                                            const json& body) -> Result<json> {
                                             std::string id = TRY(id_field(body, "edgeId"));
                                             // Deleting requires edit rights on both ends, the
                                             // same check as a PATCH.
                                             TRY(editable_edge(c, access, id));
                                             TRY(c.execute("DELETE FROM edges WHERE id = ?", {id}));
                                             return json{{"ok", true}};
                                         })));
}

} // namespace tsm::graph
