// /api/properties: the workspace's property definitions.

#include <algorithm>

#include "core/clock.h"
#include "core/random.h"
#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

// Serves the workspace's property definitions over /api/properties: a GET that lists them, and
// POST, PATCH and DELETE handlers that create, change and remove one. Each write handler first
// checks editor access, validates the JSON body with the small field parsers here, runs one
// statement on node_property_defs, then calls reply. reply reads the definitions back, so the
// client gets what was stored rather than its own input. unique_name keeps names unique per
// workspace ignoring case, which matches the lowercased name_key column.
constexpr size_t kMaxNameBytes = 200;
// Counted after duplicates are removed, so a list of 600 entries with 400 distinct strings passes.
constexpr size_t kMaxOptions = 500;

// Gives the name a new definition gets when the request has none; a type missing from the table
// gets the generic label.
std::string type_label(const std::string& type) {
    static const std::pair<const char*, const char*> labels[] = {
        {"text", "텍스트"}, {"number", "숫자"}, {"checkbox", "체크박스"},
        {"date", "날짜"},   {"select", "선택"}, {"multi_select", "다중 선택"},
        {"status", "상태"}, {"url", "링크"}};
    for (const auto& [t, l] : labels)
        if (type == t)
            return l;
    return "속성";
}

// The name itself, or with " 2", " 3", … until no other definition has it (ignoring case).
std::string unique_name(const std::string& base, const std::vector<PropertyDef>& defs,
                        const std::string& except_id) {
    auto taken = [&](const std::string& name) {
        return std::any_of(defs.begin(), defs.end(), [&](const PropertyDef& d) {
            return d.id != except_id && iequals(d.name, name);
        });
    };
    std::string name = base;
    // Example: base "Tag" with "tag" and "Tag 2" already defined tries "Tag", then "Tag 2", then
    // returns "Tag 3". The definition whose id is except_id is skipped, so renaming one to another
    // case of its own name keeps that name.
    for (int n = 2; taken(name); ++n)
        name = base + " " + std::to_string(n);
    return name;
}

// Keeps the first occurrence of each string and drops later repeats, e.g. ["a","b","a"] gives
// ["a","b"]. A non-array value or any non-string item fails the whole field; callers only call it
// once the key is known to be present.
Result<std::vector<std::string>> string_list_field(const json& body, const char* name) {
    const json& v = body[name];
    if (!v.is_array())
        return Error::bad_request(std::string(name) + " 값은 문자열 목록이어야 합니다");
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string())
            return Error::bad_request(std::string(name) + " 값은 문자열 목록이어야 합니다");
        std::string s = item.get<std::string>();
        if (std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(s);
    }
    if (out.size() > kMaxOptions)
        return Error::bad_request(std::string(name) + " 값이 너무 많습니다");
    return out;
}

// A missing key, null and an empty list all come back as no scope, which the handlers store as SQL
// NULL; only a non-empty list is kept.
Result<std::optional<std::vector<std::string>>> scope_field(const json& body) {
    if (!body.contains("scopeGroups") || body["scopeGroups"].is_null())
        return std::optional<std::vector<std::string>>();
    auto list = TRY(string_list_field(body, "scopeGroups"));
    if (list.empty())
        return std::optional<std::vector<std::string>>();
    return std::optional<std::vector<std::string>>(std::move(list));
}

// Accepts only a string that is_property_type recognises, so null fails here; callers that treat
// null as "unchanged" test for it first.
Result<std::string> type_field(const json& body) {
    const json& v = body["type"];
    if (!v.is_string() || !is_property_type(v.get<std::string>()))
        return Error::bad_request("type 값이 올바른 속성 종류가 아닙니다");
    return v.get<std::string>();
}

json defs_json(const std::vector<PropertyDef>& defs) {
    json out = json::array();
    for (const auto& d : defs)
        out.push_back(def_json(d));
    return out;
}

// "def" is set only if the id is still among the definitions, which after a delete it is not.
Result<json> reply(db::Connection& c, const Access& access, const std::string& id) {
    auto defs = TRY(load_defs(c, access.workspace_id()));
    json out = {{"defs", defs_json(defs->list())}};
    for (const auto& d : defs->list())
        if (d.id == id)
            out["def"] = def_json(d);
    return out;
}

Result<json> create_property(db::Connection& c, const Access& access, const json& body) {
    TRY(require_editor(access));
    // With no type key the definition is a text property; a type key that is present must hold a
    // valid type, even when it is null.
    std::string type = body.contains("type") ? TRY(type_field(body)) : std::string("text");
    auto name_text = TRY(optional_text_field(body, "name"));
    // A missing or blank name falls back to the type's label; the length limit applies after
    // trimming.
    std::string base = trim(name_text.value_or(""));
    if (base.empty())
        base = type_label(type);
    if (base.size() > kMaxNameBytes)
        return Error::bad_request("속성 이름이 너무 깁니다");
    std::vector<std::string> options;
    if (body.contains("options") && !body["options"].is_null())
        options = TRY(string_list_field(body, "options"));
    auto scope = TRY(scope_field(body));
    auto defs = TRY(load_defs(c, access.workspace_id()));
    std::string name = unique_name(base, defs->list(), "");
    // Puts the new definition after all others: sorts 0, 1 and 4.5 give 5.5, and a workspace with
    // no definitions gives 0.
    double sort = 0;
    for (const auto& d : defs->list())
        sort = std::max(sort, d.sort + 1);
    std::string id = new_ordered_uuid(), now = iso8601_now();
    // key and default_value stay NULL and is_system is 0; system definitions come from the
    // workspace seeder instead.
    TRY(c.execute(
        "INSERT INTO node_property_defs (id, workspace_id, name, name_key, type, options, "
        "sort, key, is_system, default_value, scope_groups, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, 0, NULL, ?, ?, ?)",
        {id, access.workspace_id(), name, lower(name), type, json(options).dump(), sort,
         scope ? db::Value(json(*scope).dump()) : db::Value(nullptr), now, now}));
    return reply(c, access, id);
}

Result<json> update_property(db::Connection& c, const Access& access, const json& body) {
    TRY(require_editor(access));
    std::string id = TRY(id_field(body, "defId"));
    auto defs = TRY(load_defs(c, access.workspace_id()));
    const auto& list = defs->list();
    // Searching only this workspace's definitions means an id from another workspace is reported
    // as not found.
    auto it =
        std::find_if(list.begin(), list.end(), [&](const PropertyDef& d) { return d.id == id; });
    if (it == list.end())
        return Error::not_found("속성을 찾을 수 없습니다");
    // Works on a copy and writes every column back, so a field the body leaves out keeps its
    // stored value.
    PropertyDef def = *it;
    if (body.contains("name") && !body["name"].is_null()) {
        if (!body["name"].is_string())
            return Error::bad_request("name 값은 문자열이어야 합니다");
        std::string base = trim(body["name"].get<std::string>());
        if (base.size() > kMaxNameBytes)
            return Error::bad_request("속성 이름이 너무 깁니다");
        // An empty or unchanged name is ignored rather than refused, so a system definition may be
        // sent its own name but not a new one.
        if (!base.empty() && base != def.name) {
            if (def.is_system)
                return Error::bad_request("시스템 속성은 이름을 바꿀 수 없습니다");
            def.name = unique_name(base, list, id);
        }
    }
    if (body.contains("type") && !body["type"].is_null()) {
        std::string type = TRY(type_field(body));
        // A system definition accepts a body that repeats its current type; only a different type
        // is refused.
        if (def.is_system && type != def.type)
            return Error::bad_request("시스템 속성의 종류는 바꿀 수 없습니다");
        def.type = type;
    }
    if (body.contains("options") && !body["options"].is_null())
        def.options = TRY(string_list_field(body, "options"));
    // Unlike the other fields, a null scopeGroups is a change: it clears the scope, as an empty
    // list does.
    if (body.contains("scopeGroups"))
        def.scope_groups = TRY(scope_field(body));
    TRY(c.execute(
        "UPDATE node_property_defs SET name = ?, name_key = ?, type = ?, options = ?, "
        "scope_groups = ?, updated_at = ? WHERE id = ?",
        {def.name, lower(def.name), def.type, json(def.options).dump(),
         def.scope_groups ? db::Value(json(*def.scope_groups).dump()) : db::Value(nullptr),
         iso8601_now(), id}));
    return reply(c, access, id);
}

Result<json> delete_property(db::Connection& c, const Access& access, const json& body) {
    TRY(require_editor(access));
    std::string id = TRY(id_field(body, "defId"));
    // Limited to the caller's workspace, so an id from elsewhere is not found; is_system is read
    // first because system definitions are refused.
    auto row = TRY(c.query_one("SELECT is_system FROM node_property_defs WHERE id = ? AND "
                               "workspace_id = ?",
                               {id, access.workspace_id()}));
    if (!row)
        return Error::not_found("속성을 찾을 수 없습니다");
    if (row->boolean(0))
        return Error::bad_request("시스템 속성은 삭제할 수 없습니다");
    // Values stay on the nodes; a definition of the same name later shows them again.
    TRY(c.execute("DELETE FROM node_property_defs WHERE id = ?", {id}));
    return reply(c, access, id);
}

} // namespace

// The GET lambda holds database by reference, so the Database must outlive the router.
void add_property_routes(http::Router& router, db::Database& database,
                         const auth::AuthService& auth) {
    router.add(
        "GET", "/api/properties",
        api::endpoint(auth, [&database](const Call& call) -> Result<json> {
            std::string ws = TRY(query_id(call, "workspaceId"));
            auto c = TRY(database.acquire());
            // Access is resolved from the workspaceId query parameter; unlike the writes, the GET
            // does not call require_editor.
            auto access = TRY(Access::load(*c, call.user.user_id, ws));
            return json{{"defs", defs_json(TRY(load_defs(*c, access.workspace_id()))->list())}};
        }));
    router.add("POST", "/api/properties",
               api::endpoint(auth, workspace_write(database, create_property)));
    router.add("PATCH", "/api/properties",
               api::endpoint(auth, workspace_write(database, update_property)));
    router.add("DELETE", "/api/properties",
               api::endpoint(auth, workspace_write(database, delete_property)));
}

} // namespace tsm::graph
