// /api/search: nodes and views of a workspace by substring of title, body and property values.

#include <algorithm>
#include <unordered_map>

#include "core/utf8.h"
#include "graph/routes.h"
#include "graph/search_index.h"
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
                skip += utf8_prefix(*row.at(8), kSearchBodyBytes) + 1;
            if (skip < all.size())
                s = snippet(all.substr(skip), q);
        }
        if (s)
            hit["snippet"] = *s;
    }
    return hit;
}

// The latest edits a common query is first looked for in; a smaller workspace is searched whole.
constexpr int64_t kProbeRows = 2000;
// Above this many trigram-index hits a query is common: walking the workspace newest-first then
// meets enough matches sooner than sorting all of them would take.
constexpr size_t kFewMatches = 1000;

struct Condition {
    std::string sql;
    db::Params params;
};

// Ranking: title equal to the query, then title containing it, then body or property value
// containing it; newest edit first within each. Each step reads rows newest first through an
// index and ends once the page is full, so no step sorts every match of a common query.
class NodeSearch {
  public:
    NodeSearch(db::Connection& c, const Access& access, const std::string& q, bool title_only)
        : m_c(c), m_access(access), m_q(q), m_title_only(title_only),
          m_pg(c.dialect() == db::Dialect::Postgres), m_like(m_pg ? " ILIKE " : " LIKE "),
          m_pattern(like_pattern(q)) {
        if (m_pg && code_points(q) >= 3)
            m_key_pattern = like_pattern(trigram_key(q));
    }

    // Ids of the best hits in reply order.
    Result<std::vector<std::string>> run() {
        if (m_q.empty()) {
            TRY(add(walk(), {"1 = 1", {}}, kRecentLimit));
            return std::move(m_ids);
        }
        std::optional<std::string> boundary;
        if (!m_pg)
            boundary = TRY(probe_boundary());
        TRY(add(exact_source(), exact_title()));
        if (full())
            return std::move(m_ids);
        if (!boundary) {
            // PostgreSQL plans for itself; a small workspace is cheap to walk whole.
            TRY(add(walk(), title_contains()));
            if (!m_title_only && !full())
                TRY(add(walk(), body_only()));
            return std::move(m_ids);
        }

        // A common query fills the page with title hits among the latest edits: every other
        // title hit is older than those.
        size_t exact = m_ids.size();
        Condition recent = title_contains();
        recent.sql = "n.updated_at > ? AND " + recent.sql;
        recent.params.insert(recent.params.begin(), *boundary);
        TRY(add(walk(), recent));
        if (full())
            return std::move(m_ids);
        m_ids.resize(exact);

        if (auto few = TRY(few_index_hits(m_title_only))) {
            // Every match is at hand: rank them all at once.
            m_ids.clear();
            Condition rank{"CASE WHEN lower(n.title) = lower(CAST(? AS TEXT)) THEN 0 WHEN n.title "
                           "LIKE ? ESCAPE '\\' THEN 1 ELSE 2 END, ",
                           {m_q, m_pattern}};
            TRY(add(candidates(*few), any_text(), kSearchLimit, rank));
            return std::move(m_ids);
        }
        // Many matches, few of them lately in titles.
        std::optional<std::string> few_titles;
        if (!m_title_only && code_points(m_q) >= 3)
            few_titles = TRY(few_index_hits(true));
        TRY(add(few_titles ? candidates(*few_titles) : walk(), title_contains()));
        if (!m_title_only && !full())
            TRY(add(walk(), body_only()));
        return std::move(m_ids);
    }

  private:
    struct Source {
        std::string from; // SQL from FROM up to the WHERE
        std::string with; // a leading WITH clause
        db::Params params;
    };

    Condition exact_title() const { return {"lower(n.title) = lower(CAST(? AS TEXT))", {m_q}}; }
    Condition title_contains() const {
        return with_key(
            "n.title",
            {"n.title" + m_like + "? ESCAPE '\\' AND lower(n.title) <> lower(CAST(? AS TEXT))",
             {m_pattern, m_q}});
    }
    // search_text begins with the title, so it alone decides whether a node matches at all.
    Condition body_only() const {
        return with_key(
            "n.search_text",
            {"n.search_text" + m_like + "? ESCAPE '\\' AND NOT n.title" + m_like + "? ESCAPE '\\'",
             {m_pattern, m_pattern}});
    }
    // PostgreSQL: the condition its trigram index answers for `column`, ahead of the exact one.
    Condition with_key(const std::string& column, Condition exact) const {
        if (!m_key_pattern)
            return exact;
        exact.sql = trigram_key_sql(column) + " ILIKE ? AND " + exact.sql;
        exact.params.insert(exact.params.begin(), *m_key_pattern);
        return exact;
    }
    Condition any_text() const {
        return {std::string(m_title_only ? "n.title" : "n.search_text") + m_like + "? ESCAPE '\\'",
                {m_pattern}};
    }

    bool full() const { return m_ids.size() >= kSearchLimit; }

    Source exact_source() const {
        return {m_pg ? " FROM nodes n" : " FROM nodes n INDEXED BY nodes_title_key", "", {}};
    }

    // The edit time that only the kProbeRows latest edits of the workspace are newer than;
    // nothing when the workspace has no more rows than that.
    Result<std::optional<std::string>> probe_boundary() {
        auto row = TRY(m_c.query_one("SELECT updated_at FROM nodes INDEXED BY "
                                     "nodes_workspace_recent WHERE workspace_id = ? ORDER BY "
                                     "updated_at DESC LIMIT 1 OFFSET ?",
                                     {m_access.workspace_id(), kProbeRows}));
        if (!row)
            return std::optional<std::string>();
        return std::optional<std::string>(row->text(0));
    }

    // All nodes of the workspace, newest edit first.
    Source walk() const {
        return {m_pg ? " FROM nodes n" : " FROM nodes n INDEXED BY nodes_workspace_recent", "", {}};
    }

    // The given index hits plus the rows the index does not reflect yet; every candidate is
    // checked against the live row, which also drops the stale hits.
    Source candidates(const std::string& rowids) const {
        return {" FROM c CROSS JOIN nodes n ON n.rowid = c.r",
                "WITH c(r) AS (SELECT value FROM json_each(?) UNION SELECT node_rowid FROM "
                "node_search_pending) ",
                {rowids}};
    }

    // Rowids the trigram index holds for the query as a JSON array, or nothing when they are
    // more than kFewMatches.
    Result<std::optional<std::string>> few_index_hits(bool title) {
        // The index holds the title and the rest apart, so it cannot see a match across the line
        // break between them: such a query is answered from the rows.
        if (m_q.find('\n') != std::string::npos)
            return std::optional<std::string>();
        std::string sql;
        db::Params params;
        if (code_points(m_q) >= 3) {
            sql = "SELECT rowid FROM node_search WHERE node_search MATCH ? LIMIT ?";
            params.emplace_back((title ? "title : " : "") + fts_phrase(m_q));
        } else {
            // Too short for trigrams: a scan of the index's copy of the text, which is smaller
            // than the nodes table and stops early for a common query. The ESCAPE clause keeps
            // the LIKE with SQLite: FTS5 (3.40) answers a short pattern handed to it with no rows.
            sql = std::string("SELECT rowid FROM node_search WHERE ") +
                  (title ? "title LIKE ? ESCAPE '\\'"
                         : "(title LIKE ? ESCAPE '\\' OR other_text LIKE ? ESCAPE '\\')") +
                  " LIMIT ?";
            params.emplace_back(m_pattern);
            if (!title)
                params.emplace_back(m_pattern);
        }
        params.emplace_back(static_cast<int64_t>(kFewMatches + 1));
        std::string list = "[";
        size_t count = 0;
        TRY(m_c.query_each(sql, params, [&](const db::Row& row) -> Status {
            if (count++)
                list += ',';
            list += row.text(0);
            return {};
        }));
        if (count > kFewMatches)
            return std::optional<std::string>();
        return std::optional<std::string>(list + "]");
    }

    // Appends the newest hits meeting `cond` (ranked by `rank` first) until `limit` ids are held.
    Status add(const Source& source, const Condition& cond, size_t limit = kSearchLimit,
               const Condition& rank = {}) {
        db::Params params = source.params;
        params.emplace_back(m_access.workspace_id());
        params.insert(params.end(), cond.params.begin(), cond.params.end());
        std::string where = " WHERE n.workspace_id = ? AND n.archived_at IS NULL AND "
                            "n.node_type <> '뷰' AND " +
                            cond.sql + m_access.visible_sql("n", params);
        params.insert(params.end(), rank.params.begin(), rank.params.end());
        params.emplace_back(static_cast<int64_t>(limit - m_ids.size()));
        return m_c.query_each(source.with + "SELECT n.id" + source.from + where + " ORDER BY " +
                                  rank.sql + "n.updated_at DESC, n.id LIMIT ?",
                              params, [&](const db::Row& row) -> Status {
                                  m_ids.push_back(row.text(0));
                                  return {};
                              });
    }

    db::Connection& m_c;
    const Access& m_access;
    const std::string& m_q;
    bool m_title_only;
    bool m_pg;
    std::string m_like;
    std::string m_pattern;
    std::optional<std::string> m_key_pattern;
    std::vector<std::string> m_ids;
};

Result<json> search(db::Connection& c, const Access& access, const std::string& q,
                    bool title_only) {
    json views = json::array();
    json nodes = json::array();
    if (!q.empty()) {
        bool pg = c.dialect() == db::Dialect::Postgres;
        db::Params view_params{access.workspace_id(), like_pattern(q)};
        // Left to itself SQLite walks the whole workspace in creation order to spare the sort.
        std::string view_sql =
            std::string("SELECT n.id, n.title, n.external_id, n.workspace_id, n.properties, "
                        "n.content FROM nodes n") +
            (pg ? "" : " INDEXED BY nodes_workspace_views") +
            " WHERE n.workspace_id = ? AND n.node_type = '뷰' AND n.archived_at IS NULL AND "
            "n.title" +
            (pg ? " ILIKE " : " LIKE ") + "? ESCAPE '\\'";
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
    }

    // First only the ids of the best hits, then the records of those few: every candidate would
    // otherwise drag its joins along.
    auto best = TRY(NodeSearch(c, access, q, title_only).run());
    if (best.empty())
        return json{{"views", std::move(views)}, {"nodes", std::move(nodes)}};

    db::Params record_params{access.user_id(), access.user_id()};
    std::string sql = "SELECT " + node_columns(false, access, record_params) +
                      ", n.search_text, p.title AS parent_title" + node_from(false) +
                      " LEFT JOIN nodes p ON p.id = n.parent_node_id AND p.archived_at IS NULL "
                      "WHERE n.id IN (";
    std::unordered_map<std::string, size_t> rank;
    for (size_t i = 0; i < kSearchLimit; ++i) {
        sql += i ? ", ?" : "?";
        // Padded to one statement text, prepared once.
        record_params.emplace_back(best[std::min(i, best.size() - 1)]);
        if (i < best.size())
            rank.emplace(best[i], i);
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
                   // SQL text functions end a string at NUL, so "\0zz" would match everything.
                   if (q.find('\0') != std::string::npos)
                       return Error::bad_request("검색어에 쓸 수 없는 문자(NUL)가 있습니다");
                   auto title_only = call.request.query_param("titleOnly");
                   // One snapshot: the steps of a search must agree on what matches.
                   return database.read([&](db::Connection& c) -> Result<json> {
                       auto access = TRY(Access::load(c, call.user.user_id, ws));
                       return search(c, access, q, title_only && *title_only == "1");
                   });
               }));
}

} // namespace tsm::graph
