/*
 * Builds a view's context reply and keeps it current. build_context records the change-feed
 * position (when given a source), then the view, its definitions, the nodes from NodeQuery, the
 * edges among them and the tail, all into a KeptContext. patch_context reads the changes since
 * that position, runs NodeQuery again for each touched node, re-reads touched edges and the edges
 * of newly added nodes, rewrites the tail and moves the position on. Whenever an exact patch is
 * not possible it returns false and the caller builds again. Node and edge lists stop at
 * kContextNodeLimit and kContextEdgeLimit, and nodes_cut and edges_cut record that more existed.
 */
#include "graph/context.h"

#include <set>
#include <unordered_set>

#include "graph/filter.h"
#include "graph/store.h"

namespace tsm::graph {

namespace {

using List = ContextReply::List;

// Ids per IN list in add_edges_among; each statement always binds exactly this many values.
constexpr size_t kInChunk = 500;
// More changes than this since a reply was written (in any workspace): not read, the reply is
// written again.
constexpr int64_t kMostChanges = 2000;
// More of the reply's workspace's records changed than this: each is looked up across the
// reply's records, and writing it again is as quick.
constexpr size_t kMostRecords = 200;

// The nodes of a view: every node of the workspace for membership "all", else the placed ones.
class NodeQuery {
  public:
    NodeQuery(const KeptContext& kept, const Access& access)
        : m_kept(kept), m_access(access), m_filter(kept.view["filter"], kept.defs->list()),
          m_properties(kept.defs), m_all(kept.view["membership"] == "all") {}

    // `only`: one node's id, or none for the whole list in order.
    Status each(db::Connection& c, const std::optional<std::string>& only,
                const std::function<Status(ContextReply::Record)>& take) {
        // Bound in the order the "?"s appear: the view id for the placement join, the user id for
        // the pins join and again for the visits join, then the workspace id. Any change to the
        // SQL text must keep this order.
        db::Params params{m_kept.view_id, m_access.user_id(), m_access.user_id()};
        // The last column is the node's place in the list.
        std::string sql = "SELECT " + node_columns(true, m_access, params) + ", " +
                          (m_all ? "n.created_at" : "pl.created_at") + " FROM nodes n " +
                          (m_all ? "LEFT JOIN" : "JOIN") +
                          " node_placements pl ON pl.view_id = ? AND pl.node_id = n.id "
                          "LEFT JOIN node_pins pin ON pin.user_id = ? AND pin.node_id = n.id "
                          "LEFT JOIN node_visits vis ON vis.user_id = ? AND vis.node_id = n.id "
                          "WHERE n.workspace_id = ? AND n.archived_at IS NULL";
        params.emplace_back(m_access.workspace_id());
        if (only) {
            sql += " AND n.id = ?";
            params.emplace_back(*only);
        }
        if (m_all) {
            // A view lists content, not the other views.
            sql += " AND n.node_type <> '뷰'";
        }
        sql += m_access.visible_sql("n", params);
        if (!only) {
            // The id breaks ties between equal times, so the order is the same on every call.
            sql += m_all ? " ORDER BY n.created_at, n.id" : " ORDER BY pl.created_at, n.id";
            // Filtered rows are dropped only after they are read, so a LIMIT is safe only without
            // a filter. The one row past the limit lets the caller see that there are more and set
            // nodes_cut.
            if (m_filter.empty())
                sql += " LIMIT " + std::to_string(kContextNodeLimit + 1);
        }
        return c.query_each(sql, params, [&](const db::Row& row) -> Status {
            std::string id = node_row_id(row);
            // The view's own node is never one of its listed nodes.
            if (id == m_kept.view_id)
                return {};
            if (!m_filter.empty() &&
                !m_filter.matches(node_row_title(row),
                                  m_properties.get(node_row_properties(row)).list))
                return {};
            JsonWriter out;
            write_node(out, row, m_properties, true);
            // The last column gives the node's place; the from and to ends are empty for nodes.
            return take({std::move(id), row.text(row.size() - 1), {}, {}, out.take()});
        });
    }

  private:
    const KeptContext& m_kept;
    const Access& m_access;
    NodeFilter m_filter;
    ReconciledProperties m_properties;
    bool m_all;
};

// Column 0 is the edge's id, and columns 2 and 3 are its from-end and to-end. An edge has no place
// in the list.
ContextReply::Record edge_record(const db::Row& row) {
    JsonWriter out;
    write_edge(out, row);
    return {row.text(0), {}, row.text(2), row.text(3), out.take()};
}

// Edges among the view's nodes: looked up by their from-end in chunks, so the cost follows the
// view's size rather than the workspace's.
Status add_edges_among(db::Connection& c, KeptContext& kept) {
    std::vector<std::string> ids = kept.reply.ids(List::Nodes);
    // The views point into ids, which must stay unchanged while inside is used.
    std::unordered_set<std::string_view> inside(ids.begin(), ids.end());
    size_t written = 0;
    for (size_t start = 0; start < ids.size() && !kept.edges_cut; start += kInChunk) {
        std::string sql = "SELECT " + edge_columns() + " FROM edges e WHERE e.from_node_id IN (";
        db::Params params;
        // E.g. three ids bind a, b, c, then c for the other 497 slots; a repeated id in IN yields
        // no extra rows.
        for (size_t i = 0; i < kInChunk; ++i) {
            sql += i ? ", ?" : "?";
            // Padding with a repeated id keeps one statement text (prepared once on PostgreSQL).
            params.emplace_back(ids[std::min(start + i, ids.size() - 1)]);
        }
        // No ORDER BY: sorting thousands of rows costs more than the rest of the lookup.
        sql += ")";
        TRY(c.query_each(sql, params, [&](const db::Row& row) -> Status {
            // The query matches only the from-end, so an edge is kept only when its to-end is also
            // listed. Once the list is cut, the remaining rows are read but ignored.
            if (kept.edges_cut || !inside.count(*row.at(3)))
                return {};
            // The first edge past the limit is dropped and marks the list cut.
            if (written >= kContextEdgeLimit) {
                kept.edges_cut = true;
                return {};
            }
            kept.reply.append(List::Edges, edge_record(row));
            ++written;
            return {};
        }));
    }
    return {};
}

// Everything after the edges: sections with their members and the nodes standing for them,
// whether the lists were cut, and the view. Small, so written whole after every change.
Status write_tail(db::Connection& c, const Access& access, KeptContext& kept) {
    auto section_rows = TRY(c.query("SELECT id, title, x, y, w, h, node_id FROM sections WHERE "
                                    "view_id = ? ORDER BY created_at, id",
                                    {kept.view_id}));
    auto member_rows = TRY(c.query("SELECT section_id, node_id FROM section_members WHERE "
                                   "view_id = ? ORDER BY node_id",
                                   {kept.view_id}));
    JsonWriter out;
    out.begin_array();
    for (const auto& s : section_rows) {
        std::string title = s.text(1);
        std::optional<std::string> node_text;
        // A section standing for a node takes that node's title in place of its own and carries
        // the node's JSON.
        if (!s.is_null(6)) {
            std::string node_id = s.text(6);
            // A node already in the reply reuses the exact text held there.
            if (auto text = kept.reply.text_of(List::Nodes, node_id)) {
                title = json::parse(*text)["title"].get<std::string>();
                node_text = std::move(*text);
            } else {
                // The node may be a sub-page or filtered out of this view but still visible.
                auto ref = visible_node(c, access, node_id);
                // A section whose node this user cannot see is left out entirely, not just its
                // node.
                if (!ref.ok())
                    continue;
                json node = TRY(fetch_node(c, access, kept.defs, node_id, kept.view_id));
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
        // Only members that are listed nodes of this reply are named.
        for (const auto& m : member_rows)
            if (m.text(0) == s.text(0) && kept.reply.contains(List::Nodes, m.text(1)))
                out.string(m.text(1));
        out.end_array();
        if (node_text)
            out.key("node").raw(*node_text);
        out.end_object();
    }
    out.end_array();
    JsonWriter view;
    view.value(kept.view);
    // The tail opens with "]" to close the list written before it and ends with "}" to close the
    // reply.
    kept.reply.set_tail("],\"sections\":" + out.take() +
                        ",\"truncated\":" + (kept.nodes_cut || kept.edges_cut ? "true" : "false") +
                        ",\"view\":" + view.take() + "}");
    return {};
}

} // namespace

Result<std::optional<int64_t>> FeedTableChanges::position(db::Connection& c) const {
    // sqlite_sequence holds the last seq given to change_feed. With no row, nothing was ever
    // recorded and the position is 0, so a value is always returned.
    auto row = TRY(c.query_one("SELECT seq FROM sqlite_sequence WHERE name = 'change_feed'"));
    return std::optional<int64_t>(row ? row->int64(0) : 0);
}

Result<std::optional<std::vector<db::ChangeLog::Entry>>>
FeedTableChanges::since(db::Connection& c, int64_t from, int64_t to) const {
    auto rows = TRY(c.query("SELECT table_name, row_id, workspace_id FROM change_feed WHERE "
                            "seq > ? AND seq <= ? ORDER BY seq",
                            {from, to}));
    // Entries older than a few minutes are pruned: then not every change is known.
    if (static_cast<int64_t>(rows.size()) != to - from)
        return std::optional<std::vector<db::ChangeLog::Entry>>();
    std::vector<db::ChangeLog::Entry> changes;
    changes.reserve(rows.size());
    for (const auto& row : rows)
        changes.push_back({row.text(0), row.text(1), row.text(2)});
    return std::optional(std::move(changes));
}

Result<std::unique_ptr<KeptContext>> build_context(db::Connection& c, const Access& access,
                                                   const std::optional<std::string>& view_id,
                                                   const ChangeSource* changes) {
    auto kept = std::make_unique<KeptContext>();
    // Read before any content, so every change after it is returned by since.
    if (changes)
        kept->feed_position = TRY(changes->position(c));
    kept->view_id = view_id ? *view_id : TRY(home_view_id(c, access.workspace_id()));
    // Fails when the view is missing or not visible to this user.
    TRY(view_node(c, access, kept->view_id));
    kept->view = TRY(load_view(c, kept->view_id));
    kept->defs = TRY(load_defs(c, access.workspace_id()));
    NodeQuery nodes(*kept, access);
    size_t count = 0;
    TRY(nodes.each(c, std::nullopt, [&](ContextReply::Record record) -> Status {
        if (kept->nodes_cut)
            return {};
        // With no filter, the query's extra row is what sets nodes_cut; records after that are
        // ignored.
        if (count >= kContextNodeLimit) {
            kept->nodes_cut = true;
            return {};
        }
        kept->reply.append(List::Nodes, std::move(record));
        ++count;
        return {};
    }));
    TRY(add_edges_among(c, *kept));
    TRY(write_tail(c, access, *kept));
    return kept;
}

Result<bool> patch_context(db::Connection& c, const Access& access, KeptContext& kept,
                           const ChangeSource& source) {
    auto position = TRY(source.position(c));
    // Gives up when a position is unknown, when it went backwards, or when there are too many
    // changes; e.g. kept at 100 and now at 2201 is 2101 changes, which is more than 2000.
    if (!position || !kept.feed_position || *position < *kept.feed_position ||
        *position - *kept.feed_position > kMostChanges)
        return false;
    auto changes = TRY(source.since(c, *kept.feed_position, *position));
    if (!changes)
        return false;
    // The filter and property values depend on the definitions, so a change there can alter any
    // record.
    if (TRY(load_defs(c, access.workspace_id())) != kept.defs)
        return false;

    std::set<std::string> nodes, edges;
    for (const auto& change : *changes) {
        // Changes in other workspaces are skipped, though they still count toward kMostChanges.
        if (change.workspace_id != access.workspace_id())
            continue;
        const std::string& table = change.table;
        if (table == "nodes" || table == "node_placements" || table == "node_pins" ||
            table == "node_visits" || table == "node_groups")
            nodes.insert(change.row_id);
        else if (table == "edges")
            edges.insert(change.row_id);
        else if (table != "sidebar_pin_folders" && table != "sections" &&
                 table != "section_members")
            return false; // definitions, members, group roles: the whole reply may change
    }
    // A change to the view node can change its filter or membership, and with it the whole list.
    if (nodes.count(kept.view_id) || nodes.size() + edges.size() > kMostRecords)
        return false;

    NodeQuery query(kept, access);
    std::vector<std::string> added;
    for (const auto& id : nodes) {
        std::optional<ContextReply::Record> now;
        // With one id given, the query yields the node's record, or nothing when the node is gone,
        // archived, hidden or filtered out.
        TRY(query.each(c, id, [&](ContextReply::Record record) -> Status {
            now = std::move(record);
            return {};
        }));
        bool had = kept.reply.contains(List::Nodes, id);
        if (now) {
            // A new node cannot be placed in a full or cut list without knowing which nodes it
            // would push out.
            if (!had && (kept.nodes_cut || kept.reply.count(List::Nodes) >= kContextNodeLimit))
                return false;
            if (!had)
                added.push_back(id);
            kept.reply.put(List::Nodes, std::move(*now));
        } else if (had) {
            // A node leaving a cut list makes room for one this reply does not hold.
            if (kept.nodes_cut || kept.edges_cut)
                return false;
            kept.reply.remove(List::Nodes, id);
            for (const auto& edge : kept.reply.edges_at(id))
                kept.reply.remove(List::Edges, edge);
        }
    }

    auto ids = kept.reply.ids(List::Nodes);
    std::unordered_set<std::string_view> inside(ids.begin(), ids.end());
    // Returns false only when it removes an edge from a cut list. An edge with an end outside the
    // reply is dropped; a new edge that does not fit in a full list marks the list cut instead.
    auto take_edge = [&](const db::Row& row) -> Result<bool> {
        auto record = edge_record(row);
        if (!inside.count(record.from) || !inside.count(record.to)) {
            if (kept.reply.remove(List::Edges, record.id) && kept.edges_cut)
                return false;
            return true;
        }
        if (!kept.reply.contains(List::Edges, record.id) &&
            kept.reply.count(List::Edges) >= kContextEdgeLimit) {
            kept.edges_cut = true;
            return true;
        }
        kept.reply.put(List::Edges, std::move(record));
        return true;
    };
    for (const auto& id : edges) {
        // An edge that no longer exists is removed; an edge still present is taken again with its
        // current ends.
        auto row =
            TRY(c.query_one("SELECT " + edge_columns() + " FROM edges e WHERE e.id = ?", {id}));
        if (row) {
            if (!TRY(take_edge(*row)))
                return false;
        } else if (kept.reply.remove(List::Edges, id) && kept.edges_cut) {
            return false;
        }
    }
    // An added node's edges were never looked up, so both directions are read. An edge between two
    // added nodes is read twice, and put just stores it again.
    for (const auto& id : added) {
        auto rows = TRY(c.query("SELECT " + edge_columns() +
                                    " FROM edges e WHERE e.from_node_id = ? OR e.to_node_id = ?",
                                {id, id}));
        for (const auto& row : rows)
            if (!TRY(take_edge(row)))
                return false;
    }
    // The truncated flag and section members may have changed, so the tail is rewritten. The
    // position moves on only after every step has succeeded.
    TRY(write_tail(c, access, kept));
    kept.feed_position = position;
    return true;
}

} // namespace tsm::graph
