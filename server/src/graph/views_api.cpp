// /api/context (a view's nodes, edges and sections) and /api/views (view list and settings).

#include <memory>

#include "core/clock.h"
#include "graph/context.h"
#include "graph/context_cache.h"
#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

Result<json> list_views(db::Connection& c, const Access& access) {
    // The bound values follow the placeholders in statement order: the home view's external id for
    // the CASE in the select list, then the workspace for the WHERE. visible_sql appends its own
    // values after these, matching its clause at the end of the statement.
    db::Params params{"view:home:" + access.workspace_id(), access.workspace_id()};
    std::string visible = access.visible_sql("n", params);
    // home_last is 0 only for the view whose external_id is "view:home:" plus the workspace id, so
    // the home view comes first. The others follow by creation time, with id breaking ties so the
    // order is the same on every call.
    auto rows = TRY(c.query("SELECT " + view_columns() +
                                ", CASE WHEN n.external_id = ? THEN 0 ELSE 1 END AS home_last "
                                "FROM nodes n WHERE n.workspace_id = ? AND n.node_type = '뷰' AND "
                                "n.archived_at IS NULL" +
                                visible + " ORDER BY home_last, n.created_at, n.id",
                            params));
    json views = json::array();
    for (const auto& row : rows)
        views.push_back(view_json(row));
    return views;
}

// Callers check body.contains(name) first. A JSON null passes through unchanged and is stored as
// null in content; numbers, objects and arrays are rejected.
Result<json> string_or_null(const json& body, const char* name) {
    const json& v = body[name];
    if (!v.is_null() && !v.is_string())
        return Error::bad_request(std::string(name) + " 값은 문자열이어야 합니다");
    return v;
}

// Succeeds only for a string equal to one of `allowed`. Any other value, including a non-string,
// gets an error that lists the choices joined by ", ", for example "asc, desc".
Result<json> one_of(const json& body, const char* name,
                    std::initializer_list<const char*> allowed) {
    const json& v = body[name];
    if (v.is_string())
        for (const char* a : allowed)
            if (v == a)
                return v;
    std::string list;
    for (const char* a : allowed)
        list += (list.empty() ? "" : ", ") + std::string(a);
    return Error::bad_request(std::string(name) + " 값은 " + list + " 중 하나여야 합니다");
}

// Only true or false is accepted; 1 or "true" is rejected.
Result<json> boolean(const json& body, const char* name) {
    if (!body[name].is_boolean())
        return Error::bad_request(std::string(name) + " 값은 true 또는 false여야 합니다");
    return body[name];
}

// The checks run in this order: the view must be visible in the workspace, the user must be an
// editor, and the node must be editable by them. Fields absent from the body keep their stored
// values, so a request changes only what it names.
Result<json> update_view(db::Connection& c, const Access& access, const json& body) {
    std::string view_id = TRY(id_field(body, "viewId"));
    TRY(view_node(c, access, view_id));
    TRY(require_editor(access));
    TRY(editable_node(c, access, view_id));
    auto row = TRY(
        c.query_one("SELECT title, properties, content, body FROM nodes WHERE id = ?", {view_id}));
    std::string title = row->text(0);
    // A missing or unparsable column falls back to an empty array or object. A content value that
    // parses but is not an object is replaced too, so the key assignments below always act on an
    // object.
    json properties = clean_property_entries(parse_json(row->at(1), json::array()));
    json content = parse_json(row->at(2), json::object());
    if (!content.is_object())
        content = json::object();

    if (body.contains("name")) {
        if (!body["name"].is_string())
            return Error::bad_request("name 값은 문자열이어야 합니다");
        // The length limit is measured in bytes after trimming. A name that trims to empty keeps
        // the stored title rather than clearing it.
        std::string name = trim(body["name"].get<std::string>());
        if (name.size() > kMaxTitleBytes)
            return Error::bad_request("이름이 너무 깁니다");
        if (!name.empty())
            title = name;
    }
    if (body.contains("layout")) {
        json layout = TRY(one_of(body, "layout", {"board", "calendar", "table"}));
        std::string value = *view_value_for_layout(layout.get<std::string>());
        bool set = false;
        // The first property entry that find_system_value recognises as "view" is overwritten and
        // forced to type select. If none is found, a new entry with id "view" is appended, so the
        // layout is always recorded.
        for (auto& e : properties) {
            if (find_system_value(json::array({e}), "view")) {
                e["value"] = value;
                e["type"] = "select";
                set = true;
                break;
            }
        }
        if (!set)
            properties.push_back(
                {{"id", "view"}, {"name", "타입"}, {"type", "select"}, {"value", value}});
    }
    if (body.contains("filter")) {
        if (!body["filter"].is_array())
            return Error::bad_request("filter 값은 목록이어야 합니다");
        // The rules are normalised before storing, so content keeps normalize_filter_rules' form
        // rather than the client's.
        content["filter"] = normalize_filter_rules(body["filter"]);
    }
    // Each of these may be set to a string or cleared with null.
    for (const char* name : {"dateProp", "colorProp", "sortProp"})
        if (body.contains(name))
            content[name] = TRY(string_or_null(body, name));
    if (body.contains("visibleProps")) {
        const json& v = body["visibleProps"];
        // Every element must be a string; an empty array is accepted and stored as is.
        if (!v.is_array() ||
            std::any_of(v.begin(), v.end(), [](const json& p) { return !p.is_string(); }))
            return Error::bad_request("visibleProps 값은 문자열 목록이어야 합니다");
        content["visibleProps"] = v;
    }
    if (body.contains("calendarMode"))
        content["calendarMode"] = TRY(one_of(body, "calendarMode", {"month", "week"}));
    if (body.contains("sortDir"))
        content["sortDir"] = TRY(one_of(body, "sortDir", {"asc", "desc"}));
    if (body.contains("graphMode"))
        content["graphMode"] = TRY(one_of(body, "graphMode", {"board", "network"}));
    if (body.contains("membership"))
        content["membership"] = TRY(one_of(body, "membership", {"all", "placed"}));
    // These flags accept only booleans.
    for (const char* name : {"fullTitle", "snap"})
        if (body.contains(name))
            content[name] = TRY(boolean(body, name));

    // The derived columns are recomputed from the new title and properties together with the
    // stored body. If the edited properties would no longer derive the view type, the request
    // fails before anything is written.
    Derived d = derive(title, row->at(3), properties);
    if (d.node_type != kViewType)
        return Error::bad_request("뷰가 아닌 노드입니다");
    // node_view and search_text are written with the title and properties so the derived columns
    // match them. node_type is left as stored, which the check above keeps valid.
    TRY(c.execute("UPDATE nodes SET title = ?, properties = ?, content = ?, node_view = ?, "
                  "search_text = ?, updated_at = ? WHERE id = ?",
                  {title, properties.dump(), content.dump(), d.node_view, d.search_text,
                   iso8601_now(), view_id}));
    // Both reads run in this transaction, so they already see the update just made.
    return json{{"view", TRY(load_view(c, view_id))}, {"views", TRY(list_views(c, access))}};
}

} // namespace

void add_view_routes(http::Router& router, db::Database& database, const auth::AuthService& auth,
                     db::ChangeLog* heard) {
    // One cache for every /api/context request on this router. The lambda holds it by shared_ptr,
    // which keeps it alive as long as the route exists.
    auto cache = std::make_shared<ContextCache>();
    router.add(
        "GET", "/api/context",
        api::response_endpoint(
            auth,
            [&database, cache, heard](const Call& call) -> Result<http::Response> {
                std::string ws = TRY(query_id(call, "workspaceId"));
                // An absent or empty viewId leaves `view` unset; any other value must be a valid
                // id.
                std::optional<std::string> view;
                if (auto v = call.request.query_param("viewId"); v && !v->empty())
                    view = TRY(query_id(call, "viewId"));
                // Read before the snapshot is taken, so a kept reply is never newer than it: on
                // SQLite the data version (any commit changes it), on PostgreSQL the position of
                // the changes heard. Without either nothing is kept.
                std::optional<int64_t> version = database.data_version();
                // Either path pairs the version with a change source for patching. If the heard
                // log cannot catch up within two seconds or has no position, `version` stays empty
                // and the reply is built fresh without the cache.
                std::unique_ptr<ChangeSource> changes;
                if (version) {
                    changes = std::make_unique<FeedTableChanges>();
                } else if (heard && heard->catch_up(std::chrono::seconds(2))) {
                    if (auto heard_at = heard->position()) {
                        version = heard_at;
                        changes = std::make_unique<HeardChanges>(*heard, *heard_at);
                    }
                }
                // Reuses a kept context when patch_context reports that it could apply the changes
                // since it was built. Otherwise it builds the whole context again; the access
                // check inside runs against the same snapshot.
                auto refresh =
                    [&](std::unique_ptr<KeptContext> kept) -> Result<std::unique_ptr<KeptContext>> {
                    // One snapshot: nodes, edges and sections of the same moment.
                    return database.read(
                        [&](db::Connection& tx) -> Result<std::unique_ptr<KeptContext>> {
                            auto access = TRY(Access::load(tx, call.user.user_id, ws));
                            if (kept && changes && TRY(patch_context(tx, access, *kept, *changes)))
                                return std::move(kept);
                            return build_context(tx, access, view, changes.get());
                        });
                };
                // Starts as whether the client accepts gzip. It is then narrowed to whether the
                // body actually sent is gzipped.
                bool gzip = call.request.accepts_gzip();
                http::Response response;
                if (version) {
                    // The right to read is checked on every request; a kept reply is its
                    // reader's own (visibility, pins and visits are per person).
                    TRY(database.read([&](db::Connection& c) -> Status {
                        TRY(Access::load(c, call.user.user_id, ws));
                        return {};
                    }));
                    // Per user, workspace and view; a request with no view gets an empty last
                    // part, as in "u1\nw1\n".
                    std::string key = call.user.user_id + "\n" + ws + "\n" + view.value_or("");
                    auto reply = TRY(cache->get(key, *version, gzip, refresh));
                    response.body_parts = std::move(reply.parts);
                    gzip = reply.gzipped;
                } else {
                    // Without a version each request builds its own reply. It is packed only for
                    // clients that accept gzip, and falls back to text when packing produced
                    // nothing.
                    auto kept = TRY(refresh(nullptr));
                    if (gzip)
                        TRY(kept->reply.pack());
                    gzip = gzip && kept->reply.packed();
                    response.body_parts =
                        gzip ? kept->reply.gzip_parts() : kept->reply.text_parts();
                }
                // Vary is always set because the body's encoding depends on Accept-Encoding, even
                // when this reply is plain.
                if (gzip)
                    response.set_header("Content-Encoding", "gzip");
                response.add_vary("Accept-Encoding");
                return response;
            }),
        http::Pace::Long); // a view of thousands of nodes takes tens of milliseconds to build

    router.add("GET", "/api/views",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string ws = TRY(query_id(call, "workspaceId"));
                   // A plain connection without a transaction; the access load and the list are
                   // two separate reads.
                   auto c = TRY(database.acquire());
                   auto access = TRY(Access::load(*c, call.user.user_id, ws));
                   return json{{"views", TRY(list_views(*c, access))}};
               }));

    router.add("PATCH", "/api/views",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string ws = TRY(id_field(call.body, "workspaceId"));
                   // The workspace access is loaded inside the same transaction that makes the
                   // change, as workspace_write does.
                   return database.transaction([&](db::Connection& c) -> Result<json> {
                       auto access = TRY(Access::load(c, call.user.user_id, ws));
                       return update_view(c, access, call.body);
                   });
               }));
}

} // namespace tsm::graph
