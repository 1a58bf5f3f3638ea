// /api/search: nodes and views of a workspace by substring of title, body and property values.

#include <algorithm>
#include <unordered_map>

#include "graph/routes.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using api::Call;

constexpr size_t kMaxQueryBytes = 400;
constexpr size_t kRecentLimit = 30;
constexpr size_t kViewHitLimit = 20;
constexpr size_t kSnippetBefore = 60; // bytes of context, cut on character boundaries
constexpr size_t kSnippetAfter = 160;

size_t code_points(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string like_pattern(const std::string& q) {
    std::string out = "%";
    for (char ch : q) {
        if (ch == '\\' || ch == '%' || ch == '_')
            out += '\\';
        out += ch;
    }
    return out + "%";
}

std::string fts_phrase(const std::string& q) {
    std::string out = "\"";
    for (char ch : q) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    return out + "\"";
}

size_t back_to_boundary(const std::string& s, size_t i) {
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

// Text around the first match, on one line.
std::optional<std::string> snippet(const std::string& text, const std::string& q) {
    if (text.empty() || q.empty())
        return std::nullopt;
    std::string low = lower(text);
    size_t at = low.find(lower(q));
    if (at == std::string::npos || low.size() != text.size())
        return std::nullopt;
    size_t start = back_to_boundary(text, at > kSnippetBefore ? at - kSnippetBefore : 0);
    size_t end = std::min(text.size(), at + q.size() + kSnippetAfter);
    end = back_to_boundary(text, end);
    std::string out = start > 0 ? "…" : "";
    bool space = false;
    for (size_t i = start; i < end; ++i) {
        char ch = text[i];
        if (ch == '\n' || ch == '\r' || ch == '\t' || ch == ' ') {
            space = true;
            continue;
        }
        if (space && !out.empty() && out != "…")
            out += ' ';
        space = false;
        out += ch;
    }
    if (end < text.size())
        out += "…";
    return out;
}

json hit_json(const db::Row& row, const std::string& q, bool title_only,
              const std::optional<std::string>& parent_title) {
    json properties = json::parse(row.text(6), nullptr, false);
    json groups = json::array();
    if (!properties.is_discarded()) {
        const json* g = find_system_value(properties, "group");
        if (g && g->is_array()) {
            for (const auto& item : *g)
                if (item.is_string() && !item.get_ref<const std::string&>().empty())
                    groups.push_back(item);
        } else if (g && g->is_string() && !g->get_ref<const std::string&>().empty()) {
            groups.push_back(*g);
        }
    }
    if (groups.empty())
        groups.push_back(kUngroupedGroup);
    json hit = {{"id", row.text(0)},
                {"title", row.text(2)},
                {"icon", row.is_null(10) ? json(nullptr) : json(row.text(10))},
                {"type", row.text(15)},
                {"view", row.text(16)},
                {"groups", groups},
                {"updatedAt", row.text(14)}};
    if (parent_title)
        hit["parentTitle"] = *parent_title;
    if (!q.empty() && !title_only) {
        auto s = snippet(row.text(8), q);
        if (!s) {
            // Property values: what follows the title and the (indexed part of the) body.
            std::string all = row.text(20);
            size_t skip = row.text(2).size() + 1;
            if (!row.is_null(8))
                skip += std::min(row.text(8).size(), kSearchBodyBytes) + 1;
            if (skip < all.size())
                s = snippet(all.substr(skip), q);
        }
        if (s)
            hit["snippet"] = *s;
    }
    return hit;
}

Result<json> search(db::Connection& c, const Access& access, std::string q, bool title_only) {
    bool pg = c.dialect() == db::Dialect::Postgres;
    std::string like = pg ? " ILIKE " : " LIKE ";
    json views = json::array();
    json nodes = json::array();

    // First only the ids of the best hits (the ranking needs no more than the row itself), then
    // the records of those few: every candidate would otherwise drag its joins along.
    std::string from = " FROM nodes n";
    db::Params params;
    std::string where =
        " WHERE n.workspace_id = ? AND n.archived_at IS NULL AND n.node_type <> '뷰'";
    params.emplace_back(access.workspace_id());
    std::string order = " ORDER BY n.updated_at DESC, n.id";
    size_t limit = kSearchLimit;

    if (q.empty()) {
        limit = kRecentLimit;
    } else {
        std::string pattern = like_pattern(q);
        db::Params view_params{access.workspace_id(), pattern};
        std::string view_sql =
            "SELECT n.id, n.title, n.external_id, n.workspace_id, n.properties, n.content FROM "
            "nodes n WHERE n.workspace_id = ? AND n.node_type = '뷰' AND n.archived_at IS NULL AND "
            "n.title" +
            like + "? ESCAPE '\\'";
        view_sql += access.visible_sql("n", view_params) + " ORDER BY n.created_at, n.id LIMIT " +
                    std::to_string(kViewHitLimit);
        for (const auto& row : TRY(c.query(view_sql, view_params))) {
            RawViewNode raw{row.text(0),
                            row.text(1),
                            row.at(2),
                            row.at(3),
                            json::parse(row.text(4), nullptr, false),
                            row.is_null(5) ? json(nullptr)
                                           : json::parse(row.text(5), nullptr, false)};
            json v = normalize_view_node(raw);
            views.push_back({{"id", v["id"]}, {"name", v["name"]}, {"layout", v["layout"]}});
        }

        if (!pg && code_points(q) >= 3) {
            // The trigram index finds the candidates; short queries fall back to a scan below.
            from += " JOIN node_search s ON s.rowid = n.rowid";
            where += " AND node_search MATCH ?";
            params.emplace_back((title_only ? "title : " : "") + fts_phrase(q));
        } else {
            where += std::string(" AND ") + (title_only ? "n.title" : "n.search_text") + like +
                     "? ESCAPE '\\'";
            params.emplace_back(pattern);
        }
        // Title hits first (exact, then prefix, then anywhere), then by recent edit.
        order = " ORDER BY CASE WHEN lower(n.title) = lower(CAST(? AS TEXT)) THEN 0 WHEN n.title" +
                like + "? ESCAPE '\\' THEN 1 WHEN n.title" + like +
                "? ESCAPE '\\' THEN 2 ELSE 3 END, n.updated_at DESC, n.id";
    }
    where += access.visible_sql("n", params);
    if (!q.empty()) {
        std::string prefix = like_pattern(q).substr(1);
        params.emplace_back(q);
        params.emplace_back(prefix);
        params.emplace_back(like_pattern(q));
    }
    auto best = TRY(
        c.query("SELECT n.id" + from + where + order + " LIMIT " + std::to_string(limit), params));
    if (best.empty())
        return json{{"views", std::move(views)}, {"nodes", std::move(nodes)}};

    std::string sql = "SELECT " + node_columns(false) + ", n.search_text, p.title AS parent_title" +
                      node_from(false) +
                      " LEFT JOIN nodes p ON p.id = n.parent_node_id AND p.archived_at IS NULL "
                      "WHERE n.id IN (";
    db::Params record_params{access.user_id(), access.user_id()};
    std::unordered_map<std::string, size_t> rank;
    for (size_t i = 0; i < limit; ++i) {
        sql += i ? ", ?" : "?";
        // Padded to one statement text, prepared once.
        record_params.emplace_back(best[std::min(i, best.size() - 1)].text(0));
        if (i < best.size())
            rank.emplace(best[i].text(0), i);
    }
    auto rows = TRY(c.query(sql + ")", record_params));
    std::sort(rows.begin(), rows.end(), [&](const db::Row& a, const db::Row& b) {
        return rank[a.text(0)] < rank[b.text(0)];
    });
    for (const auto& row : rows) {
        std::optional<std::string> parent;
        if (!row.is_null(21) && !row.is_null(3)) {
            // A parent's title is shown only to someone who may see the parent.
            if (access.whole_workspace() || visible_node(c, access, row.text(3)).ok())
                parent = row.text(21);
        }
        nodes.push_back(hit_json(row, q, title_only, parent));
    }
    return json{{"views", std::move(views)}, {"nodes", std::move(nodes)}};
}

} // namespace

void add_search_routes(http::Router& router, db::Database& database,
                       const auth::AuthService& auth) {
    router.add("GET", "/api/search",
               api::endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string ws = TRY(query_id(call, "workspaceId"));
                   std::string q = trim(call.request.query_param("q").value_or(""));
                   if (q.size() > kMaxQueryBytes)
                       return Error::bad_request("검색어가 너무 깁니다");
                   auto title_only = call.request.query_param("titleOnly");
                   auto c = TRY(database.acquire());
                   auto access = TRY(Access::load(*c, call.user.user_id, ws));
                   return search(*c, access, q, title_only && *title_only == "1");
               }));
}

} // namespace tsm::graph
