// /api/nodes (family read, create, duplicate, change, delete or archive) and /api/nodes/visit.

#include "core/clock.h"
#include "core/random.h"
#include "core/utf8.h"
#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

// Limits the ancestor walk in node_family. seen starts with the node itself, so at most 100
// ancestors are collected.
constexpr int kMaxAncestors = 100;

// A missing or null title reads as an empty string. The length limit counts bytes, not characters.
Result<std::string> title_field(const json& body, const char* name = "title") {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::string();
    if (!it->is_string())
        return Error::bad_request("title 값은 문자열이어야 합니다");
    std::string title = it->get<std::string>();
    if (title.size() > kMaxTitleBytes)
        return Error::bad_request("제목이 너무 깁니다");
    return title;
}

// Missing or null properties become an empty list. The array form and the legacy object form are
// both accepted and cleaned entry by entry.
Result<json> properties_field(const json& body) {
    auto it = body.find("properties");
    if (it == body.end() || it->is_null())
        return json::array();
    if (!it->is_array() && !it->is_object())
        return Error::bad_request("properties 값은 목록이어야 합니다");
    return clean_property_entries(*it);
}

// Objects and arrays are both accepted; a missing or null field means no content.
Result<json> content_field(const json& body) {
    auto it = body.find("content");
    if (it == body.end() || it->is_null())
        return json(nullptr);
    if (!it->is_object() && !it->is_array())
        return Error::bad_request("content 값은 객체여야 합니다");
    return *it;
}

// Null becomes nullopt rather than the text "null"; any other value becomes its compact JSON text.
std::optional<std::string> json_text(const json& v) {
    if (v.is_null())
        return std::nullopt;
    return v.dump();
}

// The node family: the node, its parent, its ancestors from the root down, its sub-pages.
Result<json> node_family(db::Connection& c, const auth::Principal& user, const std::string& id) {
    // The workspace is found from the node before access is loaded. An unknown node and a
    // workspace the user cannot open both get the same not-found error.
    auto owner = TRY(c.query_one("SELECT workspace_id FROM nodes WHERE id = ?", {id}));
    if (!owner)
        return Error::not_found("노드를 찾을 수 없습니다");
    auto access = Access::load(c, user.user_id, owner->text(0));
    if (!access.ok())
        return Error::not_found("노드를 찾을 수 없습니다");
    auto ref = TRY(visible_node(c, *access, id));
    auto defs = TRY(load_defs(c, ref.workspace_id));
    json node = TRY(fetch_node(c, *access, defs, id, std::nullopt));

    json parent = nullptr;
    json ancestors = json::array();
    std::vector<std::string> seen{id};
    // Walks parent links upward. It stops at the first ancestor the caller cannot see, at a node
    // already seen (a stored loop), or at kMaxAncestors. A hidden parent therefore leaves parent
    // null and ancestors empty instead of failing. Each ancestor goes to the front, so for A > B >
    // C requested at C, parent is B and ancestors is [A, B].
    auto next = ref.parent_id;
    while (next && static_cast<int>(seen.size()) <= kMaxAncestors &&
           std::find(seen.begin(), seen.end(), *next) == seen.end()) {
        auto up = visible_node(c, *access, *next);
        if (!up.ok())
            break;
        seen.push_back(*next);
        auto record = TRY(fetch_node(c, *access, defs, *next, std::nullopt));
        if (parent.is_null())
            parent = record;
        ancestors.insert(ancestors.begin(), json{{"id", record["id"]},
                                                 {"title", record["title"]},
                                                 {"icon", record["icon"]},
                                                 {"parentNodeId", record["parentNodeId"]}});
        next = up->parent_id;
    }

    db::Params params{access->user_id(), access->user_id(), id};
    std::string visible = access->visible_sql("n", params);
    // Children are the non-archived, visible direct sub-pages, oldest first, with id breaking
    // ties.
    auto rows = TRY(c.query("SELECT " + node_columns(false, *access, params) + node_from(false) +
                                " WHERE n.parent_node_id = ? AND n.archived_at IS NULL" + visible +
                                " ORDER BY n.created_at, n.id",
                            params));
    json children = json::array();
    for (const auto& row : rows)
        children.push_back(node_json(row, defs, false));
    return json{
        {"node", node}, {"parent", parent}, {"ancestors", ancestors}, {"children", children}};
}

// Upserts one card position per view and node; a repeat call moves the card and keeps its first
// created_at.
Status place(db::Connection& c, const std::string& ws, const std::string& view_id,
             const std::string& node_id, Point p, const std::string& now) {
    TRY(c.execute("INSERT INTO node_placements (workspace_id, view_id, node_id, x, y, created_at, "
                  "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (view_id, node_id) DO "
                  "UPDATE SET x = excluded.x, y = excluded.y, updated_at = excluded.updated_at",
                  {ws, view_id, node_id, p.x, p.y, now, now}));
    return {};
}

Result<Derived> insert_node(db::Connection& c, const Access& access, const NewNode& n,
                            const std::string& now) {
    // Type, view, search text and groups are derived from the new content first, so the edit check
    // judges the groups the node will actually have. Group rows are written after the node row.
    Derived d = derive(n.title, n.body, n.properties);
    if (!access.can_edit(d.groups))
        return Error::forbidden("이 소속에 노드를 만들 권한이 없습니다");
    TRY(c.execute("INSERT INTO nodes (id, workspace_id, title, parent_node_id, status, confidence, "
                  "properties, source, body, content, icon, import_file_name, node_type, "
                  "node_view, search_text, created_by, created_at, updated_at) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {n.id, access.workspace_id(), n.title, n.parent_id, kNewNodeStatus,
                   kNewNodeConfidence, n.properties.dump(), n.source.dump(), n.body,
                   json_text(n.content), n.icon, n.import_file_name, d.node_type, d.node_view,
                   d.search_text, access.user_id(), now, now}));
    TRY(write_node_groups(c, n.id, access.workspace_id(), d.groups));
    return d;
}

// A create request read and checked before the write transaction: none of this needs the
// database, and the shared write transaction should hold only the writes.
struct CreateRequest {
    NewNode node;
    // True when the client supplied the id; create_node then checks that the id is still unused.
    bool chosen_id = false;
    std::optional<std::string> view_id;
    // Stays a default-constructed Point when the body has no position.
    Point position;
};

// Fields are read in a fixed order, and the first invalid one returns its error; nothing touches
// the database.
Result<CreateRequest> read_create_request(const json& body) {
    CreateRequest r;
    r.view_id = TRY(optional_id_field(body, "viewId"));
    NewNode& n = r.node;
    auto chosen = TRY(optional_id_field(body, "id"));
    r.chosen_id = chosen.has_value();
    n.id = chosen ? *chosen : new_ordered_uuid();
    n.title = TRY(title_field(body));
    n.properties = TRY(properties_field(body));
    n.parent_id = TRY(optional_id_field(body, "parentNodeId"));
    n.body = TRY(optional_text_field(body, "body"));
    n.content = TRY(content_field(body));
    n.icon = TRY(optional_text_field(body, "icon"));
    n.import_file_name = TRY(optional_text_field(body, "importFileName"));
    // Example: "notes/Plan.v2.md" gives the title "Plan.v2". ".env" keeps its name because its dot
    // is at index 0. The result is then cut with utf8_prefix to kMaxTitleBytes.
    if (n.title.empty() && n.import_file_name) {
        // An imported file without a title is named after the file, without its extension.
        std::string name = *n.import_file_name;
        auto slash = name.find_last_of("/\\");
        if (slash != std::string::npos)
            name = name.substr(slash + 1);
        auto dot = name.find_last_of('.');
        if (dot != std::string::npos && dot > 0)
            name = name.substr(0, dot);
        n.title = name.substr(0, utf8_prefix(name, kMaxTitleBytes));
    }
    if (body.contains("position") && !body["position"].is_null())
        r.position = TRY(point_field(body, "position"));
    return r;
}

// Returns the new record as its creator reads it.
Result<db::Row> create_node(db::Connection& c, const Access& access, const CreateRequest& r) {
    const NewNode& n = r.node;
    // A supplied id must be unused, and the parent and view must pass the caller's checks, before
    // anything is inserted.
    if (r.chosen_id) {
        auto exists = TRY(c.query_one("SELECT 1 FROM nodes WHERE id = ?", {n.id}));
        if (exists)
            return Error::conflict("이미 있는 노드 id입니다");
    }
    if (n.parent_id)
        TRY(visible_node(c, access, *n.parent_id));
    if (r.view_id)
        TRY(view_node(c, access, *r.view_id));
    std::string now = iso8601_now();
    Derived derived = TRY(insert_node(c, access, n, now));
    // A sub-page lives inside its parent's page, not on a board.
    std::optional<Point> placed;
    if (r.view_id && !n.parent_id) {
        TRY(place(c, access.workspace_id(), *r.view_id, n.id, r.position, now));
        placed = r.position;
    }
    // The row is built from the inserted values instead of read back, so no further query is
    // needed for the reply.
    return new_node_row(n, access.workspace_id(), derived, now, placed);
}

Result<json> duplicate_node(db::Connection& c, const Access& access, const json& body) {
    std::string source_id = TRY(id_field(body, "duplicateFrom"));
    auto view_id = TRY(optional_id_field(body, "viewId"));
    // The source must be visible to the caller; the copy gets a new id and still passes the edit
    // check on its groups in insert_node.
    auto source = TRY(visible_node(c, access, source_id));
    if (view_id)
        TRY(view_node(c, access, *view_id));
    auto row = TRY(c.query_one("SELECT title, properties, source, body, content, icon, "
                               "parent_node_id FROM nodes WHERE id = ?",
                               {source_id}));
    if (!row)
        return Error::not_found("노드를 찾을 수 없습니다");
    NewNode n;
    n.id = new_ordered_uuid();
    n.title = row->text(0);
    // A failed parse yields a discarded value, which clean_property_entries turns into an empty
    // list. Unreadable source becomes an empty object, and unreadable content becomes null.
    n.properties = clean_property_entries(json::parse(row->text(1), nullptr, false));
    n.source = json::parse(row->text(2), nullptr, false);
    if (!n.source.is_object())
        n.source = json::object();
    n.body = row->at(3);
    n.content = row->is_null(4) ? json(nullptr) : json::parse(row->text(4), nullptr, false);
    if (n.content.is_discarded())
        n.content = nullptr;
    n.icon = row->at(5);
    n.parent_id = row->at(6);
    // The copy goes beside its source, but only under a parent the caller may see: a new
    // sub-page asks the same of its parent.
    if (n.parent_id && !visible_node(c, access, *n.parent_id).ok())
        n.parent_id.reset();
    std::string now = iso8601_now();
    TRY(insert_node(c, access, n, now));
    if (view_id) {
        Point position;
        // Position is the body's position if given, else the source card's position in the same
        // view shifted by 32 on both axes (100,40 gives 132,72), else a default Point.
        if (body.contains("position") && !body["position"].is_null()) {
            position = TRY(point_field(body, "position"));
        } else {
            auto at = TRY(c.query_one("SELECT x, y FROM node_placements WHERE view_id = ? AND "
                                      "node_id = ?",
                                      {*view_id, source_id}));
            if (at)
                position = {at->real(0) + 32, at->real(1) + 32};
        }
        TRY(place(c, access.workspace_id(), *view_id, n.id, position, now));
    }
    auto defs = TRY(load_defs(c, access.workspace_id()));
    return json{{"node", TRY(fetch_node(c, access, defs, n.id, view_id))}};
}

// Exact match on this workspace's home view id, stricter than the prefix test in
// normalize_view_node.
bool is_home_view(const NodeRef& node, const Access& access) {
    return node.external_id && *node.external_id == "view:home:" + access.workspace_id();
}

// Rejects moves that would make a loop. The recursive query walks upward from the proposed parent;
// if the moved node appears among those ancestors, the parent is its own descendant. Example: with
// A above B above C, moving A under C walks C, B, A and finds A.
Status check_new_parent(db::Connection& c, const Access& access, const std::string& node_id,
                        const std::string& parent_id) {
    if (parent_id == node_id)
        return Error::bad_request("노드를 자기 자신 아래로 옮길 수 없습니다");
    TRY(visible_node(c, access, parent_id));
    // Every ancestor, however deep; UNION stops at a loop already stored.
    auto below = TRY(c.query_one(
        "WITH RECURSIVE up(id) AS (SELECT CAST(? AS TEXT) UNION SELECT n.parent_node_id FROM "
        "nodes n JOIN up ON n.id = up.id WHERE n.parent_node_id IS NOT NULL) "
        "SELECT 1 FROM up WHERE id = ? LIMIT 1",
        {parent_id, node_id}));
    if (below)
        return Error::bad_request("노드를 자신의 하위 노드 아래로 옮길 수 없습니다");
    return {};
}

// present records whether the key appears at all, so an explicit null clears a size while a
// missing key leaves it alone. Infinities and NaN are rejected.
Result<std::optional<double>> size_field(const json& body, const char* name, bool& present) {
    auto it = body.find(name);
    present = it != body.end();
    if (!present || it->is_null())
        return std::optional<double>();
    if (!it->is_number() || !std::isfinite(it->get<double>()))
        return Error::bad_request(std::string(name) + " 값은 숫자여야 합니다");
    return std::optional<double>(it->get<double>());
}

// Each field that is present is applied as its own step in a fixed order. A body with none of the
// listed fields is rejected before any lookup.
Result<json> update_node(db::Connection& c, const Access& access, const json& body) {
    std::string id = TRY(id_field(body, "nodeId"));
    auto view_id = TRY(optional_id_field(body, "viewId"));
    static const char* const kFields[] = {"title", "properties", "position", "parentNodeId",
                                          "body",  "content",    "icon",     "isFavorite",
                                          "width", "height"};
    bool any = false;
    for (const char* f : kFields)
        any = any || body.contains(f);
    if (!any)
        return Error::bad_request("바꿀 내용이 없습니다");
    // only_pin is true when isFavorite is the only field present; then seeing the node is enough,
    // otherwise it must be editable.
    bool only_pin = body.contains("isFavorite");
    for (const char* f : kFields)
        only_pin = only_pin && (std::string(f) == "isFavorite" || !body.contains(f));
    // A pin is the user's own sidebar: seeing the node is enough.
    auto ref = only_pin ? TRY(visible_node(c, access, id)) : TRY(editable_node(c, access, id));
    // A view's content is its settings, which PATCH /api/views keeps to workspace editors.
    if (ref.node_type == kViewType && body.contains("content"))
        TRY(require_editor(access));
    std::string now = iso8601_now();

    // Title and body are read so that a partial change still derives type, groups and search text
    // from the whole node; properties come from ref.
    auto current = TRY(c.query_one("SELECT title, body, properties FROM nodes WHERE id = ?", {id}));
    std::string title = current->text(0);
    std::optional<std::string> node_body = current->at(1);
    json properties = ref.properties;
    bool node_changed = false;

    if (body.contains("title")) {
        title = TRY(title_field(body));
        node_changed = true;
    }
    if (body.contains("properties")) {
        properties = TRY(properties_field(body));
        node_changed = true;
    }
    if (body.contains("body")) {
        node_body = TRY(optional_text_field(body, "body"));
        node_changed = true;
    }
    // Derived values are recomputed only when title, properties or body changed. The group check
    // uses the new groups, so a change cannot move the node into a group the caller may not edit.
    if (node_changed) {
        Derived d = derive(title, node_body, properties);
        if (!access.can_edit(d.groups))
            return Error::forbidden("이 소속으로 옮길 권한이 없습니다");
        // The workspace is found through its home view, which must stay a view.
        if (is_home_view(ref, access) && d.node_type != kViewType)
            return Error::bad_request("홈 뷰는 다른 유형으로 바꿀 수 없습니다");
        TRY(c.execute("UPDATE nodes SET title = ?, properties = ?, body = ?, node_type = ?, "
                      "node_view = ?, search_text = ?, updated_at = ? WHERE id = ?",
                      {title, properties.dump(), node_body, d.node_type, d.node_view, d.search_text,
                       now, id}));
        TRY(write_node_groups(c, id, access.workspace_id(), d.groups));
    }
    if (body.contains("content")) {
        json content = TRY(content_field(body));
        TRY(c.execute("UPDATE nodes SET content = ?, updated_at = ? WHERE id = ?",
                      {json_text(content), now, id}));
    }
    if (body.contains("icon")) {
        auto icon = TRY(optional_text_field(body, "icon"));
        TRY(c.execute("UPDATE nodes SET icon = ?, updated_at = ? WHERE id = ?", {icon, now, id}));
    }
    // A null parentNodeId moves the node to the top level without a loop check; a non-null one
    // must pass check_new_parent.
    if (body.contains("parentNodeId")) {
        auto parent = TRY(optional_id_field(body, "parentNodeId"));
        if (parent)
            TRY(check_new_parent(c, access, id, *parent));
        TRY(c.execute("UPDATE nodes SET parent_node_id = ?, updated_at = ? WHERE id = ?",
                      {parent, now, id}));
    }
    // Placement changes need a view. Without a position the stored card position is kept, or a
    // default Point for an unplaced node. The upsert runs before the size updates so the row they
    // target exists.
    if (body.contains("position") || body.contains("width") || body.contains("height")) {
        if (!view_id)
            return Error::bad_request("위치를 바꾸려면 viewId 값이 필요합니다");
        TRY(view_node(c, access, *view_id));
        auto existing = TRY(c.query_one("SELECT x, y FROM node_placements WHERE view_id = ? AND "
                                        "node_id = ?",
                                        {*view_id, id}));
        Point p = existing ? Point{existing->real(0), existing->real(1)} : Point{};
        if (body.contains("position"))
            p = TRY(point_field(body, "position"));
        TRY(place(c, access.workspace_id(), *view_id, id, p, now));
        bool w_present = false, h_present = false;
        auto w = TRY(size_field(body, "width", w_present));
        auto h = TRY(size_field(body, "height", h_present));
        db::Value wv = w ? db::Value(*w) : db::Value(nullptr);
        db::Value hv = h ? db::Value(*h) : db::Value(nullptr);
        // Each size is written only when its key was sent, so sending width alone leaves height as
        // it was.
        if (w_present)
            TRY(c.execute("UPDATE node_placements SET card_width = ? WHERE view_id = ? AND "
                          "node_id = ?",
                          {wv, *view_id, id}));
        if (h_present)
            TRY(c.execute("UPDATE node_placements SET card_height = ? WHERE view_id = ? AND "
                          "node_id = ?",
                          {hv, *view_id, id}));
    }
    // Pinning repeats harmlessly both ways: a repeated pin keeps the first favorited_at, and
    // unpinning an unpinned node deletes nothing.
    if (body.contains("isFavorite")) {
        if (!body["isFavorite"].is_boolean())
            return Error::bad_request("isFavorite 값은 true 또는 false여야 합니다");
        if (body["isFavorite"].get<bool>())
            TRY(c.execute("INSERT INTO node_pins (user_id, node_id, workspace_id, favorited_at) "
                          "VALUES (?, ?, ?, ?) ON CONFLICT (user_id, node_id) DO NOTHING",
                          {access.user_id(), id, access.workspace_id(), now}));
        else
            TRY(c.execute("DELETE FROM node_pins WHERE user_id = ? AND node_id = ?",
                          {access.user_id(), id}));
    }
    auto defs = TRY(load_defs(c, access.workspace_id()));
    // The reply is the node as the caller now sees it, read with the same view id.
    return json{{"node", TRY(fetch_node(c, access, defs, id, view_id))}};
}

// With a viewId the node is deleted outright. Without one it is archived by setting archived_at,
// which node_family's child query skips. The home view can be neither deleted nor archived.
Result<json> remove_node(db::Connection& c, const Access& access, const json& body) {
    std::string id = TRY(id_field(body, "nodeId"));
    auto view_id = TRY(optional_id_field(body, "viewId"));
    auto ref = TRY(editable_node(c, access, id));
    if (is_home_view(ref, access))
        return Error::bad_request("홈 뷰는 삭제하거나 보관할 수 없습니다");
    if (view_id) {
        // Delete everywhere: edges, placements, sections and pins go with the node.
        TRY(c.execute("DELETE FROM nodes WHERE id = ?", {id}));
        return json{{"ok", true}, {"deleted", id}};
    }
    TRY(c.execute("UPDATE nodes SET archived_at = ?, updated_at = ? WHERE id = ?",
                  {iso8601_now(), iso8601_now(), id}));
    return json{{"ok", true}, {"archived", id}};
}

// Access always comes from the workspaceId in the body, which is required.
Result<Access> access_for(db::Connection& c, const Call& call) {
    std::string ws = TRY(id_field(call.body, "workspaceId"));
    return Access::load(c, call.user.user_id, ws);
}

} // namespace

// Reads use a plain connection; every write runs inside database.transaction, with access loaded
// within that transaction.
void add_node_routes(http::Router& router, db::Database& database, const auth::AuthService& auth) {
    router.add("GET", "/api/nodes",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string id = TRY(query_id(call, "nodeId"));
                   auto c = TRY(database.acquire());
                   return node_family(*c, call.user, id);
               }));

    router.add("POST", "/api/nodes",
               api::text_endpoint(auth, [&database](const Call& call) -> Result<std::string> {
                   // A body with duplicateFrom is a copy request and never reaches the create
                   // path.
                   if (call.body.contains("duplicateFrom")) {
                       auto copy = TRY(database.transaction([&](db::Connection& c) -> Result<json> {
                           auto access = TRY(access_for(c, call));
                           return duplicate_node(c, access, call.body);
                       }));
                       // Compact dump with invalid UTF-8 replaced by U+FFFD instead of throwing,
                       // so copied text with bad bytes still produces a reply.
                       return copy.dump(-1, ' ', false, json::error_handler_t::replace);
                   }
                   // Parsed before the transaction, so a malformed body is rejected without taking
                   // the writer.
                   auto request = TRY(read_create_request(call.body));
                   // The shared write transaction holds only what needs the writer; the reply is
                   // written from the inserted values afterwards.
                   struct Created {
                       db::Row row;
                       Defs defs;
                   };
                   auto created =
                       TRY(database.transaction([&](db::Connection& c) -> Result<Created> {
                           auto access = TRY(access_for(c, call));
                           auto row = TRY(create_node(c, access, request));
                           // Definitions are loaded in the same transaction, so the reply is
                           // reconciled against the definitions in force when the node was
                           // created.
                           return Created{std::move(row), TRY(load_defs(c, access.workspace_id()))};
                       }));
                   // The reply is built outside the transaction from the captured row and
                   // definitions.
                   ReconciledProperties properties(created.defs);
                   JsonWriter out;
                   out.begin_object().key("node");
                   write_node(out, created.row, properties, true);
                   out.end_object();
                   return out.take();
               }));

    router.add("PATCH", "/api/nodes",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   return database.transaction([&](db::Connection& c) -> Result<json> {
                       auto access = TRY(access_for(c, call));
                       return update_node(c, access, call.body);
                   });
               }));

    router.add("DELETE", "/api/nodes",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   return database.transaction([&](db::Connection& c) -> Result<json> {
                       auto access = TRY(access_for(c, call));
                       return remove_node(c, access, call.body);
                   });
               }));

    // The workspace comes from the node rather than the body, and the node must be visible. A
    // repeat visit only updates visited_at.
    router.add("POST", "/api/nodes/visit",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string id = TRY(id_field(call.body, "nodeId"));
                   return database.transaction([&](db::Connection& c) -> Result<json> {
                       auto owner =
                           TRY(c.query_one("SELECT workspace_id FROM nodes WHERE id = ?", {id}));
                       if (!owner)
                           return Error::not_found("노드를 찾을 수 없습니다");
                       auto access = Access::load(c, call.user.user_id, owner->text(0));
                       if (!access.ok())
                           return Error::not_found("노드를 찾을 수 없습니다");
                       TRY(visible_node(c, *access, id));
                       std::string now = iso8601_now();
                       TRY(c.execute("INSERT INTO node_visits (user_id, node_id, workspace_id, "
                                     "visited_at) VALUES (?, ?, ?, ?) ON CONFLICT (user_id, "
                                     "node_id) DO UPDATE SET visited_at = excluded.visited_at",
                                     {call.user.user_id, id, owner->text(0), now}));
                       // The stored visit time is returned so the client can show it without
                       // another read.
                       return json{{"ok", true}, {"lastAccessedAt", now}};
                   });
               }));
}

} // namespace tsm::graph
