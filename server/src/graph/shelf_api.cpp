// /api/shelf: the user's own sidebar lists — pin folders, pins, recent visits and new items.

#include <chrono>

#include "core/clock.h"
#include "core/random.h"
#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

// Fourteen days; nodes created before now minus this window never appear in the inbox list.
constexpr auto kInboxWindow = std::chrono::hours(24 * 14);
// Compared against the byte length of the trimmed name, so 67 three-byte characters (201 bytes)
// are refused.
constexpr size_t kMaxFolderName = 200;

// Fills params in placeholder order: the user id for the pin join, the user id for the visit join,
// then the workspace. node_columns may insert its parent-visibility parameters at the front
// because its select list comes before the joins. Pins with a sort_order come first in ascending
// order, then unordered pins by pin time, with the node id breaking ties.
std::string pinned_sql(const Access& access, db::Params& params) {
    params = {access.user_id(), access.user_id(), access.workspace_id()};
    return "SELECT " + node_columns(false, access, params) +
           ", pin.folder_id FROM nodes n JOIN node_pins pin ON pin.user_id = ? AND pin.node_id = "
           "n.id LEFT JOIN node_visits vis ON vis.user_id = ? AND vis.node_id = n.id "
           "WHERE n.workspace_id = ? AND n.archived_at IS NULL" +
           access.visible_sql("n", params) +
           " ORDER BY CASE WHEN pin.sort_order IS NULL THEN 1 ELSE 0 END, pin.sort_order, "
           "pin.favorited_at, n.id";
}

// Builds the four sidebar lists in one pass. Folders start with empty node arrays, and pinned
// nodes fill the folder they name. A pin whose folder_id matches none of this user's folders falls
// into the loose favorites. Recents and inbox are separate queries, each capped at
// kShelfListLimit.
Result<json> shelf(db::Connection& c, const Access& access) {
    auto defs = TRY(load_defs(c, access.workspace_id()));
    auto folder_rows =
        TRY(c.query("SELECT id, name, collapsed, sort_order FROM sidebar_pin_folders "
                    "WHERE user_id = ? AND workspace_id = ? ORDER BY sort_order, "
                    "created_at, id",
                    {access.user_id(), access.workspace_id()}));
    json folders = json::array();
    for (const auto& f : folder_rows)
        folders.push_back({{"id", f.text(0)},
                           {"name", f.text(1)},
                           {"collapsed", f.boolean(2)},
                           {"sortOrder", f.real(3)},
                           {"nodes", json::array()}});
    db::Params params;
    std::string sql = pinned_sql(access, params);
    auto pinned = TRY(c.query(sql, params));
    json favorites = json::array();
    // node_columns without placement yields 20 columns, indexes 0 to 19 from id to visited_at, so
    // the extra pin.folder_id lands at 20. A change to node_columns shifts this index.
    const size_t folder_column = 20;
    for (const auto& row : pinned) {
        json node = node_json(row, defs, false);
        bool placed = false;
        if (!row.is_null(folder_column))
            for (auto& f : folders)
                if (f["id"] == row.text(folder_column)) {
                    f["nodes"].push_back(node);
                    placed = true;
                }
        if (!placed)
            favorites.push_back(std::move(node));
    }

    // Joining visits with an inner join keeps only nodes this user has opened, newest visit first.
    // The parameter order is visit user, pin user, workspace, matching the placeholders.
    db::Params recent_params{access.user_id(), access.user_id(), access.workspace_id()};
    std::string recent_sql =
        "SELECT " + node_columns(false, access, recent_params) +
        " FROM nodes n JOIN node_visits vis ON vis.user_id = ? AND vis.node_id = n.id "
        "LEFT JOIN node_pins pin ON pin.user_id = ? AND pin.node_id = n.id "
        "WHERE n.workspace_id = ? AND n.archived_at IS NULL" +
        access.visible_sql("n", recent_params) + " ORDER BY vis.visited_at DESC, n.id LIMIT " +
        std::to_string(kShelfListLimit);
    json recents = json::array();
    for (const auto& row : TRY(c.query(recent_sql, recent_params)))
        recents.push_back(node_json(row, defs, false));

    // New items: made recently by someone else (another member, or an agent acting for anyone)
    // and never opened by this user. Views and the workspace's structure nodes are not news.
    std::string since = iso8601(std::chrono::system_clock::now() - kInboxWindow);
    // The placeholder order is visit user, pin user, workspace, the user whose own creations are
    // excluded, and the cutoff. A null visit row means never opened, and an agent-made node counts
    // as news even when this user started it.
    db::Params inbox_params{access.user_id(), access.user_id(), access.workspace_id(),
                            access.user_id(), since};
    std::string inbox_sql =
        "SELECT " + node_columns(false, access, inbox_params) +
        " FROM nodes n LEFT JOIN node_visits vis ON vis.user_id = ? AND vis.node_id = n.id "
        "LEFT JOIN node_pins pin ON pin.user_id = ? AND pin.node_id = n.id "
        "WHERE n.workspace_id = ? AND n.archived_at IS NULL AND vis.node_id IS NULL "
        "AND (n.created_by IS NULL OR n.created_by <> ? OR n.created_by_agent = 1) "
        "AND n.created_at >= ? AND n.node_type NOT IN ('뷰', '유형', '소속', '섹션')" +
        access.visible_sql("n", inbox_params) + " ORDER BY n.created_at DESC, n.id LIMIT " +
        std::to_string(kShelfListLimit);
    json inbox = json::array();
    for (const auto& row : TRY(c.query(inbox_sql, inbox_params)))
        inbox.push_back(node_json(row, defs, false));

    return json{{"favoriteFolders", std::move(folders)},
                {"favorites", std::move(favorites)},
                {"recents", std::move(recents)},
                {"inbox", std::move(inbox)}};
}

// Ties a folder to this user and workspace, so another user's folder id reads as not found.
// Returns id, name, collapsed and sort_order.
Result<db::Row> own_folder(db::Connection& c, const Access& access, const std::string& id) {
    auto row = TRY(c.query_one("SELECT id, name, collapsed, sort_order FROM sidebar_pin_folders "
                               "WHERE id = ? AND user_id = ? AND workspace_id = ?",
                               {id, access.user_id(), access.workspace_id()}));
    if (!row)
        return Error::not_found("폴더를 찾을 수 없습니다");
    return *row;
}

// Folders and unfiled pins share one top-level order, so the next slot is one past the larger
// maximum of the two. For example, folders up to 3 and pins up to 5.5 give 6.5. It is 1 when both
// are empty or all null.
Result<double> next_top_order(db::Connection& c, const Access& access) {
    auto a = TRY(c.query_one("SELECT MAX(sort_order) FROM sidebar_pin_folders WHERE user_id = ? "
                             "AND workspace_id = ?",
                             {access.user_id(), access.workspace_id()}));
    auto b = TRY(c.query_one("SELECT MAX(sort_order) FROM node_pins WHERE user_id = ? AND "
                             "workspace_id = ? AND folder_id IS NULL",
                             {access.user_id(), access.workspace_id()}));
    double top = 0;
    if (a && !a->is_null(0))
        top = std::max(top, a->real(0));
    if (b && !b->is_null(0))
        top = std::max(top, b->real(0));
    return top + 1;
}

// Requires a visible node, then upserts the pin. On conflict only the folder and order change, so
// favorited_at and workspace_id keep their first values. A null folder means top level, and a null
// order sorts after ordered pins.
Status pin(db::Connection& c, const Access& access, const std::string& node_id,
           const std::optional<std::string>& folder_id, std::optional<double> order) {
    TRY(visible_node(c, access, node_id));
    db::Value folder = folder_id ? db::Value(*folder_id) : db::Value(nullptr);
    db::Value sort = order ? db::Value(*order) : db::Value(nullptr);
    TRY(c.execute("INSERT INTO node_pins (user_id, node_id, workspace_id, folder_id, sort_order, "
                  "favorited_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, node_id) DO "
                  "UPDATE SET folder_id = excluded.folder_id, sort_order = excluded.sort_order",
                  {access.user_id(), node_id, access.workspace_id(), folder, sort, iso8601_now()}));
    return {};
}

// An absent, null or empty folderId gives nullopt, which means top level; any other value must
// name one of the caller's own folders.
Result<std::optional<std::string>> folder_field(db::Connection& c, const Access& access,
                                                const json& body) {
    auto folder = TRY(optional_id_field(body, "folderId"));
    if (folder)
        TRY(own_folder(c, access, *folder));
    return folder;
}

// One entry of a reorder list; folder says whether id names a folder or a pinned node.
struct Item {
    bool folder;
    std::string id;
};

// Each entry must be an object whose kind is "folder" or "node" and whose id is valid. A repeat of
// the same kind and id is dropped, keeping the first, so positions follow first mentions.
Result<std::vector<Item>> items_field(const json& body) {
    const json& v = body["items"];
    if (!v.is_array())
        return Error::bad_request("items 값은 목록이어야 합니다");
    std::vector<Item> items;
    for (const auto& entry : v) {
        if (!entry.is_object() || !entry.contains("kind") ||
            (entry["kind"] != "folder" && entry["kind"] != "node"))
            return Error::bad_request("items의 kind 값은 folder 또는 node여야 합니다");
        Item item{entry["kind"] == "folder", TRY(id_field(entry, "id"))};
        bool seen = false;
        for (const auto& i : items)
            seen = seen || (i.folder == item.folder && i.id == item.id);
        if (!seen)
            items.push_back(item);
    }
    return items;
}

// Numbers positions from 1, named items first and then everything unnamed after them in its former
// order. With a folderId, the items must be nodes and are pinned into that folder, moving them in
// if they sat elsewhere. For example, items [A, B] on a folder holding B, C, D give A=1, B=2, C=3,
// D=4.
Status reorder(db::Connection& c, const Access& access, const json& body) {
    auto folder = TRY(folder_field(c, access, body));
    auto items = TRY(items_field(body));
    double position = 0;
    if (folder) {
        for (const auto& item : items) {
            if (item.folder)
                return Error::bad_request("폴더 안에 폴더를 넣을 수 없습니다");
            TRY(pin(c, access, item.id, folder, ++position));
        }
        // The folder's other pins follow in their former order.
        auto rest = TRY(c.query("SELECT node_id FROM node_pins WHERE user_id = ? AND folder_id = ? "
                                "ORDER BY CASE WHEN sort_order IS NULL THEN 1 ELSE 0 END, "
                                "sort_order, favorited_at, node_id",
                                {access.user_id(), *folder}));
        for (const auto& r : rest) {
            std::string id = r.text(0);
            // Matches by id alone, which suffices because folders were refused inside a folder
            // above.
            if (std::none_of(items.begin(), items.end(), [&](const Item& i) { return i.id == id; }))
                TRY(c.execute(
                    "UPDATE node_pins SET sort_order = ? WHERE user_id = ? AND node_id = ?",
                    {++position, access.user_id(), id}));
        }
        return {};
    }
    // At top level each folder must be the caller's own, and each node is pinned with a null
    // folder, which pulls it out of any folder.
    for (const auto& item : items) {
        if (item.folder) {
            TRY(own_folder(c, access, item.id));
            TRY(c.execute(
                "UPDATE sidebar_pin_folders SET sort_order = ?, updated_at = ? WHERE id = ?",
                {++position, iso8601_now(), item.id}));
        } else {
            TRY(pin(c, access, item.id, std::nullopt, ++position));
        }
    }
    // An item counts as named only when both kind and id match, so a folder and a node with equal
    // ids stay distinct.
    auto named = [&](bool is_folder, const std::string& id) {
        return std::any_of(items.begin(), items.end(),
                           [&](const Item& i) { return i.folder == is_folder && i.id == id; });
    };
    // Unnamed folders and pins follow in their former order (ordered ones first, then by pin time).
    struct Rest {
        bool folder;
        std::string id;
        bool ordered;
        double order;
        std::string at;
    };
    std::vector<Rest> rest;
    for (const auto& f : TRY(c.query("SELECT id, sort_order, created_at FROM sidebar_pin_folders "
                                     "WHERE user_id = ? AND workspace_id = ?",
                                     {access.user_id(), access.workspace_id()})))
        if (!named(true, f.text(0)))
            rest.push_back({true, f.text(0), true, f.real(1), f.text(2)});
    for (const auto& p : TRY(c.query("SELECT node_id, sort_order, favorited_at FROM node_pins "
                                     "WHERE user_id = ? AND workspace_id = ? AND folder_id IS NULL",
                                     {access.user_id(), access.workspace_id()})))
        if (!named(false, p.text(0)))
            rest.push_back(
                {false, p.text(0), !p.is_null(1), p.is_null(1) ? 0 : p.real(1), p.text(2)});
    // Ordered entries come before unordered ones, and among ordered ones the lower order comes
    // first. Ties and unordered entries go by timestamp text: created_at for folders, favorited_at
    // for pins. stable_sort keeps query order for exact ties.
    std::stable_sort(rest.begin(), rest.end(), [](const Rest& a, const Rest& b) {
        if (a.ordered != b.ordered)
            return a.ordered;
        if (a.ordered && a.order != b.order)
            return a.order < b.order;
        return a.at < b.at;
    });
    // Numbering continues from the last named item, so the top level ends up numbered 1 to N with
    // no gaps.
    for (const auto& r : rest) {
        if (r.folder)
            TRY(c.execute("UPDATE sidebar_pin_folders SET sort_order = ? WHERE id = ?",
                          {++position, r.id}));
        else
            TRY(c.execute("UPDATE node_pins SET sort_order = ? WHERE user_id = ? AND node_id = ?",
                          {++position, access.user_id(), r.id}));
    }
    return {};
}

// A missing or all-blank name becomes the default folder name. The folder goes to the end of the
// top level, and the reply is the whole shelf plus the new folder.
Result<json> create_folder(db::Connection& c, const Access& access, const json& body) {
    auto name = TRY(optional_text_field(body, "name"));
    std::string text = trim(name.value_or(""));
    if (text.empty())
        text = "새 폴더";
    if (text.size() > kMaxFolderName)
        return Error::bad_request("폴더 이름이 너무 깁니다");
    std::string id = new_ordered_uuid(), now = iso8601_now();
    double order = TRY(next_top_order(c, access));
    TRY(c.execute("INSERT INTO sidebar_pin_folders (id, workspace_id, user_id, name, collapsed, "
                  "sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, 0, ?, ?, ?)",
                  {id, access.workspace_id(), access.user_id(), text, order, now, now}));
    json out = TRY(shelf(c, access));
    out["folder"] = {{"id", id},
                     {"name", text},
                     {"collapsed", false},
                     {"sortOrder", order},
                     {"nodes", json::array()}};
    return out;
}

// Key precedence picks the mode: items reorders, nodeId pins (appending to the chosen folder or
// the top level), and otherwise folderId names a folder to rename or collapse. Each mode answers
// with the refreshed shelf.
Result<json> update_shelf(db::Connection& c, const Access& access, const json& body) {
    if (body.contains("items")) {
        TRY(reorder(c, access, body));
        return shelf(c, access);
    }
    if (body.contains("nodeId")) {
        std::string node = TRY(id_field(body, "nodeId"));
        auto folder = TRY(folder_field(c, access, body));
        std::optional<double> order;
        if (folder) {
            auto max =
                TRY(c.query_one("SELECT MAX(sort_order) FROM node_pins WHERE user_id = ? AND "
                                "folder_id = ?",
                                {access.user_id(), *folder}));
            // One past the folder's highest order, or 1 for an empty folder; pinning a node
            // already in that folder moves it to the end.
            order = (max && !max->is_null(0) ? max->real(0) : 0) + 1;
        } else {
            order = TRY(next_top_order(c, access));
        }
        TRY(pin(c, access, node, folder, order));
        return shelf(c, access);
    }
    std::string id = TRY(id_field(body, "folderId"));
    auto folder = TRY(own_folder(c, access, id));
    std::string name = folder.text(1);
    bool collapsed = folder.boolean(2);
    // Length is checked before emptiness, and a blank name keeps the old one instead of failing.
    if (body.contains("name")) {
        auto text = TRY(optional_text_field(body, "name"));
        std::string trimmed = trim(text.value_or(""));
        if (trimmed.size() > kMaxFolderName)
            return Error::bad_request("폴더 이름이 너무 깁니다");
        if (!trimmed.empty())
            name = trimmed;
    }
    if (body.contains("collapsed")) {
        if (!body["collapsed"].is_boolean())
            return Error::bad_request("collapsed 값은 true 또는 false여야 합니다");
        collapsed = body["collapsed"].get<bool>();
    }
    // The presence of either key is enough, so a body with only a blank name passes and changes
    // just updated_at.
    if (!body.contains("name") && !body.contains("collapsed"))
        return Error::bad_request("바꿀 내용이 없습니다");
    TRY(c.execute(
        "UPDATE sidebar_pin_folders SET name = ?, collapsed = ?, updated_at = ? WHERE id = ?",
        {name, collapsed, iso8601_now(), id}));
    return shelf(c, access);
}

// next_top_order is read while the folder still exists, so the folder's own position counts toward
// the maximum. The pins then follow in folder order with consecutive numbers, and the folder row
// is deleted last. returnedNodeIds lists the moved nodes in that same order.
Result<json> delete_folder(db::Connection& c, const Access& access, const json& body) {
    std::string id = TRY(id_field(body, "folderId"));
    TRY(own_folder(c, access, id));
    // The folder's pins return to the top level, after everything there, in their folder order.
    double order = TRY(next_top_order(c, access));
    auto pins = TRY(c.query("SELECT node_id FROM node_pins WHERE user_id = ? AND folder_id = ? "
                            "ORDER BY CASE WHEN sort_order IS NULL THEN 1 ELSE 0 END, sort_order, "
                            "favorited_at, node_id",
                            {access.user_id(), id}));
    for (const auto& p : pins) {
        TRY(c.execute("UPDATE node_pins SET folder_id = NULL, sort_order = ? WHERE user_id = ? AND "
                      "node_id = ?",
                      {order, access.user_id(), p.text(0)}));
        order += 1;
    }
    TRY(c.execute("DELETE FROM sidebar_pin_folders WHERE id = ?", {id}));
    json out = TRY(shelf(c, access));
    json returned = json::array();
    for (const auto& p : pins)
        returned.push_back(p.text(0));
    out["returnedNodeIds"] = returned;
    return out;
}

} // namespace

// GET loads Access for the query's workspaceId inside database.read, while writes go through
// workspace_write. The lambda holds database by reference, so the database must outlive the
// router.
void add_shelf_routes(http::Router& router, db::Database& database, const auth::AuthService& auth) {
    router.add("GET", "/api/shelf",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string ws = TRY(query_id(call, "workspaceId"));
                   return database.read([&](db::Connection& c) -> Result<json> {
                       auto access = TRY(Access::load(c, call.user.user_id, ws));
                       return shelf(c, access);
                   });
               }));
    router.add("POST", "/api/shelf", api::endpoint(auth, workspace_write(database, create_folder)));
    router.add("PATCH", "/api/shelf", api::endpoint(auth, workspace_write(database, update_shelf)));
    router.add("DELETE", "/api/shelf",
               api::endpoint(auth, workspace_write(database, delete_folder)));
}

} // namespace tsm::graph
