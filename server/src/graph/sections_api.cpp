// /api/sections: framed areas of a board, plain or standing for a node.

#include <cmath>

#include "core/clock.h"
#include "core/random.h"
#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

// Position and size of a section frame; when built by box_fields, w and h are always positive.
struct Box {
    double x, y, w, h;
};

// point_field already refuses a missing field or non-finite numbers, so this adds only the sign
// rule: a size of {w: 0, h: 10} or a negative width is a bad request.
Result<Box> box_fields(const json& body) {
    Point p = TRY(point_field(body, "position"));
    Point s = TRY(point_field(body, "size", "w", "h"));
    if (s.x <= 0 || s.y <= 0)
        return Error::bad_request("size 값은 양수여야 합니다");
    return Box{p.x, p.y, s.x, s.y};
}

// A missing or null key gives an empty list, so callers treat an absent list as nothing to change.
// Each element is wrapped as a one-key object so id_field applies its usual checks and names the
// list in its error. The first bad element fails the whole list. Duplicates are kept.
Result<std::vector<std::string>> id_list(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::vector<std::string>{};
    if (!it->is_array())
        return Error::bad_request(std::string(name) + " 값은 id 목록이어야 합니다");
    std::vector<std::string> out;
    for (const auto& v : *it) {
        json one = {{name, v}};
        out.push_back(TRY(id_field(one, name)));
    }
    return out;
}

// Expects the columns id, title, x, y, w, h in that order; memberIds is always empty here.
json section_json(const db::Row& s) {
    return {{"id", s.text(0)},
            {"title", s.text(1)},
            {"x", s.real(2)},
            {"y", s.real(3)},
            {"w", s.real(4)},
            {"h", s.real(5)},
            {"memberIds", json::array()}};
}

// The caller must be an editor and viewId must be a view node they can see. An absent title is
// stored as an empty string. The row is read back by view and id so the reply carries the stored
// values.
Result<json> create_section(db::Connection& c, const Access& access, const json& body) {
    TRY(require_editor(access));
    std::string view_id = TRY(id_field(body, "viewId"));
    TRY(view_node(c, access, view_id));
    auto title = TRY(optional_text_field(body, "title"));
    if (title && title->size() > kMaxTitleBytes)
        return Error::bad_request("제목이 너무 깁니다");
    Box b = TRY(box_fields(body));
    std::string id = new_ordered_uuid(), now = iso8601_now();
    TRY(c.execute(
        "INSERT INTO sections (id, workspace_id, view_id, title, x, y, w, h, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, access.workspace_id(), view_id, title.value_or(""), b.x, b.y, b.w, b.h, now, now}));
    auto row = TRY(c.query_one("SELECT id, title, x, y, w, h FROM sections WHERE view_id = ? AND "
                               "id = ?",
                               {view_id, id}));
    return json{{"section", section_json(*row)}};
}

// Moves a node among one view's sections in a fixed order: upsert its placement when a position is
// sent, delete the memberships named in boardSectionIds, then add those in insideSectionIds.
// Because deletes run first, an id in both lists ends up a member. An unknown inside section
// returns not_found after the earlier statements have already run.
Result<json> set_node_sections(db::Connection& c, const Access& access, const json& body,
                               const std::string& view_id) {
    std::string node_id = TRY(id_field(body, "nodeId"));
    TRY(editable_node(c, access, node_id));
    auto board = TRY(id_list(body, "boardSectionIds"));
    auto inside = TRY(id_list(body, "insideSectionIds"));
    std::string now = iso8601_now();
    if (body.contains("position")) {
        Point p = TRY(point_field(body, "position"));
        TRY(c.execute("INSERT INTO node_placements (workspace_id, view_id, node_id, x, y, "
                      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (view_id, "
                      "node_id) DO UPDATE SET x = excluded.x, y = excluded.y, updated_at = "
                      "excluded.updated_at",
                      {access.workspace_id(), view_id, node_id, p.x, p.y, now, now}));
    }
    // Section existence is not checked here; an id with no row just deletes nothing.
    for (const auto& s : board)
        TRY(c.execute("DELETE FROM section_members WHERE view_id = ? AND section_id = ? AND "
                      "node_id = ?",
                      {view_id, s, node_id}));
    for (const auto& s : inside) {
        // The existence check runs before the self check, so an unknown id fails even when it
        // equals nodeId.
        auto exists =
            TRY(c.query_one("SELECT 1 FROM sections WHERE view_id = ? AND id = ?", {view_id, s}));
        if (!exists)
            return Error::not_found("섹션을 찾을 수 없습니다");
        if (s == node_id)
            continue; // a node-backed section does not contain itself
        // DO NOTHING makes repeating an existing membership harmless.
        TRY(c.execute("INSERT INTO section_members (view_id, section_id, node_id) VALUES (?, ?, ?) "
                      "ON CONFLICT (view_id, section_id, node_id) DO NOTHING",
                      {view_id, s, node_id}));
    }
    return json{{"ok", true}};
}

// Picks one action by which keys the body holds, in this order: membership keys go to
// set_node_sections, then collapse deletes the section, then a title without a position renames,
// and anything else moves or resizes. When no section exists yet, that last case expands a node
// into one. A body with both title and position takes the geometry path, and the title is dropped.
Result<json> update_section(db::Connection& c, const Access& access, const json& body) {
    auto view_id = TRY(optional_id_field(body, "viewId"));
    if (body.contains("boardSectionIds") || body.contains("insideSectionIds") ||
        body.contains("nodeId")) {
        if (!view_id)
            return Error::bad_request("viewId 값이 필요합니다");
        TRY(view_node(c, access, *view_id));
        TRY(require_editor(access));
        return set_node_sections(c, access, body, *view_id);
    }
    TRY(require_editor(access));
    std::string id = TRY(id_field(body, "sectionId"));
    std::string now = iso8601_now();

    // The delete result is not checked, so collapsing a section that does not exist still answers
    // ok.
    if (body.contains("collapse")) {
        if (!view_id)
            return Error::bad_request("viewId 값이 필요합니다");
        TRY(c.execute("DELETE FROM sections WHERE view_id = ? AND id = ? AND workspace_id = ?",
                      {*view_id, id, access.workspace_id()}));
        return json{{"ok", true}};
    }
    // The lookup and update match on workspace and id only, not view, so every row sharing this id
    // is renamed. That covers one node expanded in several views.
    if (body.contains("title") && !body.contains("position")) {
        auto title = TRY(optional_text_field(body, "title"));
        std::string text = title.value_or("");
        if (text.size() > kMaxTitleBytes)
            return Error::bad_request("제목이 너무 깁니다");
        auto rows = TRY(c.query("SELECT node_id FROM sections WHERE workspace_id = ? AND id = ?",
                                {access.workspace_id(), id}));
        if (rows.empty())
            return Error::not_found("섹션을 찾을 수 없습니다");
        TRY(c.execute("UPDATE sections SET title = ?, updated_at = ? WHERE workspace_id = ? AND "
                      "id = ?",
                      {text, now, access.workspace_id(), id}));
        // derive rebuilds search_text from the new title with the node's stored body and
        // properties, keeping node search in step with the section's name.
        if (!rows.front().is_null(0)) {
            // A section standing for a node is named by that node.
            std::string node_id = rows.front().text(0);
            auto ref = TRY(editable_node(c, access, node_id));
            auto body_row = TRY(c.query_one("SELECT body FROM nodes WHERE id = ?", {node_id}));
            Derived d = derive(text, body_row->at(0), ref.properties);
            TRY(c.execute(
                "UPDATE nodes SET title = ?, search_text = ?, updated_at = ? WHERE id = ?",
                {text, d.search_text, now, node_id}));
        }
        return json{{"ok", true}};
    }
    if (!view_id)
        return Error::bad_request("viewId 값이 필요합니다");
    TRY(view_node(c, access, *view_id));
    Box b = TRY(box_fields(body));
    auto existing =
        TRY(c.query_one("SELECT 1 FROM sections WHERE view_id = ? AND id = ?", {*view_id, id}));
    // A section already in this view only has its geometry and updated_at changed.
    if (existing) {
        TRY(c.execute("UPDATE sections SET x = ?, y = ?, w = ?, h = ?, updated_at = ? WHERE "
                      "view_id = ? AND id = ?",
                      {b.x, b.y, b.w, b.h, now, *view_id, id}));
        return json{{"ok", true}};
    }
    // Expanding a node: the section takes the node's id and stands for it.
    if (id == *view_id)
        return Error::bad_request("뷰를 그 뷰 안의 섹션으로 펼칠 수 없습니다");
    // Any failure of visible_node is reported as a missing section. The new row uses the node's id
    // both as its own id and as node_id, and copies the node's current title.
    auto node = visible_node(c, access, id);
    if (!node.ok())
        return Error::not_found("섹션을 찾을 수 없습니다");
    TRY(c.execute(
        "INSERT INTO sections (id, workspace_id, view_id, node_id, title, x, y, w, h, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, access.workspace_id(), *view_id, id, node->title, b.x, b.y, b.w, b.h, now, now}));
    return json{{"ok", true}};
}

// With a viewId only that view's row goes. Without one, every row with this id in the workspace is
// deleted. When no row matched, the reply is not_found.
Result<json> delete_section(db::Connection& c, const Access& access, const json& body) {
    TRY(require_editor(access));
    std::string id = TRY(id_field(body, "sectionId"));
    auto view_id = TRY(optional_id_field(body, "viewId"));
    int64_t n = 0;
    if (view_id)
        n = TRY(c.execute("DELETE FROM sections WHERE view_id = ? AND id = ? AND workspace_id = ?",
                          {*view_id, id, access.workspace_id()}));
    else
        n = TRY(c.execute("DELETE FROM sections WHERE id = ? AND workspace_id = ?",
                          {id, access.workspace_id()}));
    if (n == 0)
        return Error::not_found("섹션을 찾을 수 없습니다");
    return json{{"ok", true}};
}

} // namespace

// All three verbs share one path, and each runs its handler through workspace_write with the
// connection and the caller's Access.
void add_section_routes(http::Router& router, db::Database& database,
                        const auth::AuthService& auth) {
    router.add("POST", "/api/sections",
               api::endpoint(auth, workspace_write(database, create_section)));
    router.add("PATCH", "/api/sections",
               api::endpoint(auth, workspace_write(database, update_section)));
    router.add("DELETE", "/api/sections",
               api::endpoint(auth, workspace_write(database, delete_section)));
}

} // namespace tsm::graph
