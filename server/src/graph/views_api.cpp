// /api/context (a view's nodes, edges and sections) and /api/views (view list and settings).

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "graph/context_cache.h"
#include "graph/filter.h"
#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

constexpr size_t kInChunk = 500;

json parse_json(const std::optional<std::string>& text, json fallback) {
    if (!text)
        return fallback;
    json v = json::parse(*text, nullptr, false);
    return v.is_discarded() ? fallback : v;
}

std::string view_columns() {
    return "n.id, n.title, n.external_id, n.workspace_id, n.properties, n.content";
}

json view_json(const db::Row& row) {
    RawViewNode raw{row.text(0),
                    row.text(1),
                    row.at(2),
                    row.at(3),
                    parse_json(row.at(4), json::array()),
                    parse_json(row.at(5), json(nullptr))};
    return normalize_view_node(raw);
}

Result<json> load_view(db::Connection& c, const std::string& view_id) {
    auto row =
        TRY(c.query_one("SELECT " + view_columns() + " FROM nodes n WHERE n.id = ?", {view_id}));
    if (!row)
        return Error::not_found("뷰를 찾을 수 없습니다");
    return view_json(*row);
}

Result<json> list_views(db::Connection& c, const Access& access) {
    db::Params params{"view:home:" + access.workspace_id(), access.workspace_id()};
    std::string visible = access.visible_sql("n", params);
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

// Hands the finished part of a reply on every so often while the rest is still written, so it
// can be compressed meanwhile.
class Spiller {
  public:
    Spiller(const JsonWriter& out, const ContextCache::Spill& spill) : m_out(out), m_spill(spill) {}
    void operator()() {
        if (!m_spill || m_out.text().size() - m_sent < kSpillBytes)
            return;
        m_spill(std::string_view(m_out.text()).substr(m_sent));
        m_sent = m_out.text().size();
    }

  private:
    static constexpr size_t kSpillBytes = 256 << 10;
    const JsonWriter& m_out;
    const ContextCache::Spill& m_spill;
    size_t m_sent = 0;
};

// Edges among the given nodes: looked up by their from-end in chunks, so the cost follows the
// view's size rather than the workspace's.
Status write_edges_among(JsonWriter& out, db::Connection& c, const std::vector<std::string>& ids,
                         bool& truncated, Spiller& spill) {
    std::unordered_set<std::string_view> inside(ids.begin(), ids.end());
    size_t written = 0;
    for (size_t start = 0; start < ids.size(); start += kInChunk) {
        std::string sql = "SELECT " + edge_columns() + " FROM edges e WHERE e.from_node_id IN (";
        db::Params params;
        for (size_t i = 0; i < kInChunk; ++i) {
            sql += i ? ", ?" : "?";
            // Padding with a repeated id keeps one statement text (prepared once on PostgreSQL).
            params.emplace_back(ids[std::min(start + i, ids.size() - 1)]);
        }
        // No ORDER BY: sorting thousands of rows costs more than the rest of the lookup.
        sql += ")";
        TRY(c.query_each(sql, params, [&](const db::Row& row) -> Status {
            if (truncated || !inside.count(*row.at(3)))
                return {};
            if (written >= kContextEdgeLimit) {
                truncated = true;
                return {};
            }
            write_edge(out, row);
            ++written;
            spill();
            return {};
        }));
        if (truncated)
            return {};
    }
    return {};
}

// Written as text: a large view's reply is several megabytes.
// `size_hint`: the size of the reply this one replaces, 0 when unknown.
Result<std::string> view_context(db::Connection& c, const Access& access,
                                 const std::optional<std::string>& requested_view, size_t size_hint,
                                 const ContextCache::Spill& spill_to) {
    std::string view_id =
        requested_view ? *requested_view : TRY(home_view_id(c, access.workspace_id()));
    TRY(view_node(c, access, view_id));
    json view = TRY(load_view(c, view_id));
    auto defs = TRY(load_defs(c, access.workspace_id()));
    NodeFilter filter(view["filter"], defs->list());
    bool all = view["membership"] == "all";

    db::Params params{view_id, access.user_id(), access.user_id()};
    std::string sql = "SELECT " + node_columns(true) + " FROM nodes n " +
                      (all ? "LEFT JOIN" : "JOIN") +
                      " node_placements pl ON pl.view_id = ? AND pl.node_id = n.id "
                      "LEFT JOIN node_pins pin ON pin.user_id = ? AND pin.node_id = n.id "
                      "LEFT JOIN node_visits vis ON vis.user_id = ? AND vis.node_id = n.id "
                      "WHERE n.workspace_id = ? AND n.archived_at IS NULL";
    params.emplace_back(access.workspace_id());
    if (all) {
        // A view lists content, not the other views.
        sql += " AND n.node_type <> '뷰'";
    }
    sql += access.visible_sql("n", params);
    sql += all ? " ORDER BY n.created_at, n.id" : " ORDER BY pl.created_at, n.id";
    if (filter.empty())
        sql += " LIMIT " + std::to_string(kContextNodeLimit + 1);

    struct Written {
        size_t begin, end; // the record's place in the reply, reused by a section standing for it
        std::string title;
    };
    bool truncated = false;
    ReconciledProperties properties(defs);
    JsonWriter out;
    out.reserve(std::max<size_t>(1 << 20, size_hint + size_hint / 8));
    Spiller spill(out, spill_to);
    out.begin_object().key("nodes").begin_array();
    std::vector<std::string> ids;
    std::unordered_map<std::string, Written> written;
    TRY(c.query_each(sql, params, [&](const db::Row& row) -> Status {
        if (truncated)
            return {};
        std::string id = node_row_id(row);
        if (id == view_id)
            return {};
        if (!filter.empty() &&
            !filter.matches(node_row_title(row), properties.get(node_row_properties(row)).list))
            return {};
        if (ids.size() >= kContextNodeLimit) {
            truncated = true;
            return {};
        }
        size_t begin = out.text().size() + (ids.empty() ? 0 : 1);
        write_node(out, row, properties, true);
        written.emplace(id, Written{begin, out.text().size(), node_row_title(row)});
        ids.push_back(std::move(id));
        spill();
        return {};
    }));
    out.end_array().key("edges").begin_array();
    TRY(write_edges_among(out, c, ids, truncated, spill));
    out.end_array();

    auto section_rows = TRY(c.query("SELECT id, title, x, y, w, h, node_id FROM sections WHERE "
                                    "view_id = ? ORDER BY created_at, id",
                                    {view_id}));
    auto member_rows = TRY(c.query("SELECT section_id, node_id FROM section_members WHERE "
                                   "view_id = ? ORDER BY node_id",
                                   {view_id}));
    out.key("sections").begin_array();
    for (const auto& s : section_rows) {
        std::string title = s.text(1);
        std::optional<std::string> node_text;
        if (!s.is_null(6)) {
            std::string node_id = s.text(6);
            auto found = written.find(node_id);
            if (found != written.end()) {
                const Written& w = found->second;
                node_text = out.text().substr(w.begin, w.end - w.begin);
                title = w.title;
            } else {
                // The node may be a sub-page or filtered out of this view but still visible.
                auto ref = visible_node(c, access, node_id);
                if (!ref.ok())
                    continue;
                json node = TRY(fetch_node(c, access, defs, node_id, view_id));
                title = node["title"].get<std::string>();
                node_text = node.dump(-1, ' ', false, json::error_handler_t::replace);
            }
        }
        out.begin_object();
        out.key("id").string(s.text(0));
        out.key("title").string(title);
        out.key("x").number(s.real(2));
        out.key("y").number(s.real(3));
        out.key("w").number(s.real(4));
        out.key("h").number(s.real(5));
        out.key("memberIds").begin_array();
        for (const auto& m : member_rows)
            if (m.text(0) == s.text(0) && written.count(m.text(1)))
                out.string(m.text(1));
        out.end_array();
        if (node_text)
            out.key("node").raw(*node_text);
        out.end_object();
    }
    out.end_array();
    out.key("truncated").boolean(truncated);
    out.key("view").value(view);
    out.end_object();
    return out.take();
}

Result<json> string_or_null(const json& body, const char* name) {
    const json& v = body[name];
    if (!v.is_null() && !v.is_string())
        return Error::bad_request(std::string(name) + " 값은 문자열이어야 합니다");
    return v;
}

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

Result<json> boolean(const json& body, const char* name) {
    if (!body[name].is_boolean())
        return Error::bad_request(std::string(name) + " 값은 true 또는 false여야 합니다");
    return body[name];
}

Result<json> update_view(db::Connection& c, const Access& access, const json& body) {
    std::string view_id = TRY(id_field(body, "viewId"));
    TRY(view_node(c, access, view_id));
    TRY(editable_node(c, access, view_id));
    auto row = TRY(
        c.query_one("SELECT title, properties, content, body FROM nodes WHERE id = ?", {view_id}));
    std::string title = row->text(0);
    json properties = clean_property_entries(parse_json(row->at(1), json::array()));
    json content = parse_json(row->at(2), json::object());
    if (!content.is_object())
        content = json::object();

    if (body.contains("name")) {
        if (!body["name"].is_string())
            return Error::bad_request("name 값은 문자열이어야 합니다");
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
        content["filter"] = normalize_filter_rules(body["filter"]);
    }
    for (const char* name : {"dateProp", "colorProp", "sortProp"})
        if (body.contains(name))
            content[name] = TRY(string_or_null(body, name));
    if (body.contains("visibleProps")) {
        const json& v = body["visibleProps"];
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
    for (const char* name : {"fullTitle", "snap"})
        if (body.contains(name))
            content[name] = TRY(boolean(body, name));

    Derived d = derive(title, row->at(3), properties);
    if (d.node_type != kViewType)
        return Error::bad_request("뷰가 아닌 노드입니다");
    TRY(c.execute("UPDATE nodes SET title = ?, properties = ?, content = ?, node_view = ?, "
                  "search_text = ?, updated_at = ? WHERE id = ?",
                  {title, properties.dump(), content.dump(), d.node_view, d.search_text,
                   iso8601_now(), view_id}));
    return json{{"view", TRY(load_view(c, view_id))}, {"views", TRY(list_views(c, access))}};
}

} // namespace

void add_view_routes(http::Router& router, db::Database& database, const auth::AuthService& auth) {
    auto cache = std::make_shared<ContextCache>();
    router.add(
        "GET", "/api/context",
        api::response_endpoint(
            auth,
            [&database, cache](const Call& call) -> Result<http::Response> {
                std::string ws = TRY(query_id(call, "workspaceId"));
                std::optional<std::string> view;
                if (auto v = call.request.query_param("viewId"); v && !v->empty())
                    view = TRY(query_id(call, "viewId"));
                auto build = [&](size_t size_hint,
                                 const ContextCache::Spill& spill) -> Result<std::string> {
                    // One snapshot: nodes, edges and sections of the same moment.
                    return database.read([&](db::Connection& tx) -> Result<std::string> {
                        auto access = TRY(Access::load(tx, call.user.user_id, ws));
                        return view_context(tx, access, view, size_hint, spill);
                    });
                };
                // Read before the snapshot is taken, so a kept reply is never newer than it.
                auto version = database.data_version();
                if (!version)
                    return http::Response::text(200, "application/json",
                                                TRY(build(0, ContextCache::Spill())));
                // The right to read is checked on every request; a kept reply is its
                // reader's own (visibility, pins and visits are per person).
                TRY(database.read([&](db::Connection& c) -> Status {
                    TRY(Access::load(c, call.user.user_id, ws));
                    return {};
                }));
                std::string key = call.user.user_id + "\n" + ws + "\n" + view.value_or("");
                auto reply = TRY(cache->get(key, *version, call.request.accepts_gzip(), build));
                http::Response response;
                response.shared_body = std::move(reply.body);
                if (reply.gzipped)
                    response.set_header("Content-Encoding", "gzip");
                response.add_vary("Accept-Encoding");
                return response;
            }),
        http::Pace::Long); // a view of thousands of nodes takes tens of milliseconds to build

    router.add("GET", "/api/views",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string ws = TRY(query_id(call, "workspaceId"));
                   auto c = TRY(database.acquire());
                   auto access = TRY(Access::load(*c, call.user.user_id, ws));
                   return json{{"views", TRY(list_views(*c, access))}};
               }));

    router.add("PATCH", "/api/views",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string ws = TRY(id_field(call.body, "workspaceId"));
                   return database.transaction([&](db::Connection& c) -> Result<json> {
                       auto access = TRY(Access::load(c, call.user.user_id, ws));
                       return update_view(c, access, call.body);
                   });
               }));
}

} // namespace tsm::graph
