/*
 * Shared node storage helpers for the graph API. They read property definitions through a
 * version-keyed cache, build the select list and joins for node rows, and stream node and edge
 * rows into JSON. They also derive a node's type, view, groups and search text, check visibility
 * and edit rights, and validate ids and fields from request bodies. The Column enum fixes the
 * positions that node_columns emits and that write_node, new_node_row and the row accessors read.
 * A query must therefore select node_columns first, with the pin and visit aliases, and add the pl
 * placement join when placement is asked for.
 */
#include "graph/store.h"

#include <charconv>
#include <cmath>

#include "core/random.h"
#include "core/utf8.h"

namespace tsm::graph {

namespace {

enum Column {
    cId,
    cWorkspace,
    cTitle,
    cParent,
    cStatus,
    cConfidence,
    cProperties,
    cSource,
    cBody,
    cContent,
    cIcon,
    cExternal,
    cImportFile,
    cCreated,
    cUpdated,
    cNodeType,
    cNodeView,
    cPinAt,
    cPinOrder,
    cVisited,
    cX,
    cY,
    cCardW,
    cCardH,
};

// Parses with exceptions off, so invalid JSON comes back discarded and, like missing text, yields
// the fallback.
json parse_or(const std::optional<std::string>& text, json fallback) {
    if (!text)
        return fallback;
    json v = json::parse(*text, nullptr, false);
    return v.is_discarded() ? fallback : v;
}

json text_or_null(const db::Row& row, size_t i) {
    return row.is_null(i) ? json(nullptr) : json(row.text(i));
}

// A body counts only when it holds a byte other than ASCII whitespace, so "  \n" gives false.
bool has_text(const std::optional<std::string>& body) {
    return body && body->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// Strings go in as they are, numbers through dump (3.5 becomes "3.5"), and arrays are flattened
// recursively. Each piece ends with a newline, and booleans, null and objects add nothing.
void append_value_text(std::string& out, const json& v) {
    if (v.is_string()) {
        out += v.get<std::string>();
        out += '\n';
    } else if (v.is_number()) {
        out += v.dump();
        out += '\n';
    } else if (v.is_array()) {
        for (const auto& item : v)
            append_value_text(out, item);
    }
}

} // namespace

// Reads definitions in display order. From options and scope_groups only string entries are kept.
// A null scope_groups leaves the field at its default, while an unparseable one becomes an empty
// list.
static Result<std::vector<PropertyDef>> read_defs(db::Connection& c,
                                                  const std::string& workspace_id) {
    std::vector<PropertyDef> defs;
    auto rows = TRY(c.query("SELECT id, name, type, options, sort, key, is_system, default_value, "
                            "scope_groups FROM node_property_defs WHERE workspace_id = ? "
                            "ORDER BY sort, created_at, id",
                            {workspace_id}));
    for (const auto& r : rows) {
        PropertyDef d;
        d.id = r.text(0);
        d.name = r.text(1);
        d.type = r.text(2);
        for (const auto& o : parse_or(r.at(3), json::array()))
            if (o.is_string())
                d.options.push_back(o.get<std::string>());
        d.sort = r.real(4);
        d.key = r.at(5);
        d.is_system = r.boolean(6);
        d.default_value = r.at(7);
        if (!r.is_null(8)) {
            std::vector<std::string> scope;
            for (const auto& g : parse_or(r.at(8), json::array()))
                if (g.is_string())
                    scope.push_back(g.get<std::string>());
            d.scope_groups = std::move(scope);
        }
        defs.push_back(std::move(d));
    }
    return defs;
}

// The cache is one static shared across all connections and workspaces. It is consulted and filled
// only when the workspace has a version row; without one the definitions are read fresh on every
// call.
Result<Defs> load_defs(db::Connection& c, const std::string& workspace_id) {
    static DefsCache cache;
    // Read first: definitions read after it are at least as new as the version they are kept
    // under, and a version is never reused, so nothing older is ever served under a newer one.
    auto version = TRY(c.query_one("SELECT version FROM property_def_versions WHERE "
                                   "workspace_id = ?",
                                   {workspace_id}));
    if (version)
        if (auto kept = cache.find(workspace_id, version->int64(0)))
            return kept;
    auto defs = std::make_shared<const WorkspaceDefs>(TRY(read_defs(c, workspace_id)));
    if (version)
        cache.remember(workspace_id, version->int64(0), defs);
    return Defs(std::move(defs));
}

// For a reader limited to part of the workspace, the parent id is replaced by NULL when the parent
// is not visible to them, so a hidden parent's id is not returned. The subquery's parameters are
// inserted at the front of params because the select list precedes every other placeholder.
// Callers must fill params beforehand in the order of the later placeholders.
std::string node_columns(bool with_placement, const Access& reader, db::Params& params) {
    std::string parent = "n.parent_node_id";
    if (!reader.whole_workspace()) {
        // The visibility rule of Access::visible_sql, asked of the parent.
        db::Params groups;
        std::string visible = reader.visible_sql("parent_row", groups);
        parent = "CASE WHEN EXISTS (SELECT 1 FROM nodes parent_row WHERE parent_row.id = "
                 "n.parent_node_id" +
                 visible + ") THEN n.parent_node_id END";
        params.insert(params.begin(), groups.begin(), groups.end());
    }
    std::string cols =
        "n.id, n.workspace_id, n.title, " + parent +
        ", n.status, n.confidence, n.properties, n.source, n.body, n.content, n.icon, "
        "n.external_id, n.import_file_name, n.created_at, n.updated_at, n.node_type, n.node_view, "
        "pin.favorited_at, pin.sort_order, vis.visited_at";
    if (with_placement)
        cols += ", pl.x, pl.y, pl.card_width, pl.card_height";
    return cols;
}

// Adds two user-id placeholders, pin join then visit join. with_placement is unused; callers
// append the node_placements join themselves.
std::string node_from(bool with_placement) {
    std::string from = " FROM nodes n LEFT JOIN node_pins pin ON pin.user_id = ? AND pin.node_id "
                       "= n.id LEFT JOIN node_visits vis ON vis.user_id = ? AND vis.node_id = n.id";
    (void)with_placement;
    return from;
}

// Reconciles each distinct stored properties text once and reuses the result for later rows with
// the same text; missing properties use an empty-string key.
const WorkspaceDefs::Reconciled&
ReconciledProperties::get(const std::optional<std::string>& stored) {
    const std::string& key = stored ? *stored : std::string();
    auto found = m_seen.find(key);
    if (found != m_seen.end())
        return *found->second;
    return *m_seen.emplace(key, m_defs->reconcile(stored)).first->second;
}

// Stored JSON columns are written by this service with json::dump, so they are embedded as they
// are; an empty or missing one takes its fallback.
static void write_stored(JsonWriter& out, const db::Row& row, size_t i, std::string_view fallback) {
    // An empty string also takes the fallback, so output always holds a JSON value there.
    const auto& text = row.at(i);
    out.raw(text && !text->empty() ? std::string_view(*text) : fallback);
}

static void write_text_or_null(JsonWriter& out, const db::Row& row, size_t i) {
    if (row.is_null(i))
        out.null();
    else
        out.string(*row.at(i));
}

static void write_number_or_null(JsonWriter& out, const db::Row& row, size_t i) {
    if (row.is_null(i))
        out.null();
    else
        out.number(row.real(i));
}

// Writes the node object straight into the writer without building a json tree. Properties are
// reconciled against the definitions through the shared cache. favoriteSortOrder is omitted when
// the pin has no order.
void write_node(JsonWriter& out, const db::Row& row, ReconciledProperties& properties,
                bool with_placement) {
    const auto& body = row.at(cBody);
    // Position is written only when placement was asked for, the row reaches cCardH, and x is set.
    // A node with no placement in the view gets null card sizes and no position key.
    bool placed = with_placement && row.size() > cCardH && !row.is_null(cX);
    out.begin_object();
    out.key("id").string(*row.at(cId));
    out.key("workspaceId").string(row.text(cWorkspace));
    out.key("title").string(row.text(cTitle));
    out.key("parentNodeId");
    write_text_or_null(out, row, cParent);
    out.key("status").string(row.text(cStatus));
    out.key("confidence").number(row.real(cConfidence));
    out.key("properties").raw(properties.get(row.at(cProperties)).text);
    out.key("source");
    write_stored(out, row, cSource, "{}");
    out.key("body");
    write_text_or_null(out, row, cBody);
    out.key("hasBody").boolean(has_text(body));
    out.key("content");
    write_stored(out, row, cContent, "null");
    out.key("icon");
    write_text_or_null(out, row, cIcon);
    out.key("isFavorite").boolean(!row.is_null(cPinAt));
    out.key("favoritedAt");
    write_text_or_null(out, row, cPinAt);
    if (!row.is_null(cPinOrder))
        out.key("favoriteSortOrder").number(row.real(cPinOrder));
    out.key("lastAccessedAt");
    write_text_or_null(out, row, cVisited);
    out.key("createdAt").string(row.text(cCreated));
    out.key("updatedAt").string(row.text(cUpdated));
    out.key("externalId");
    write_text_or_null(out, row, cExternal);
    out.key("importFileName");
    write_text_or_null(out, row, cImportFile);
    if (placed) {
        out.key("position").begin_object();
        out.key("x").number(row.real(cX));
        out.key("y").number(row.real(cY));
        out.end_object();
        out.key("cardWidth");
        write_number_or_null(out, row, cCardW);
        out.key("cardHeight");
        write_number_or_null(out, row, cCardH);
    } else {
        out.key("cardWidth").null();
        out.key("cardHeight").null();
    }
    out.end_object();
}

std::string node_row_id(const db::Row& row) {
    return row.text(cId);
}

std::string node_row_title(const db::Row& row) {
    return row.text(cTitle);
}

const std::optional<std::string>& node_row_properties(const db::Row& row) {
    return row.at(cProperties);
}

// Streams the node to text and parses it back. A fresh ReconciledProperties per call means nothing
// is reused across rows; batch writers should call write_node with one shared instance.
json node_json(const db::Row& row, const Defs& defs, bool with_placement) {
    ReconciledProperties properties(defs);
    JsonWriter out;
    write_node(out, row, properties, with_placement);
    return json::parse(out.text());
}

// Parameters follow placeholder order: two user ids for the node_from joins, the view id for the
// placement join, then the node id.
static Result<db::Row> node_row(db::Connection& c, const Access& access, const std::string& node_id,
                                const std::optional<std::string>& view_id) {
    db::Params params{access.user_id(), access.user_id(), view_id.value_or(""), node_id};
    auto row = TRY(c.query_one("SELECT " + node_columns(true, access, params) + node_from(true) +
                                   " LEFT JOIN node_placements pl ON pl.view_id = ? AND "
                                   "pl.node_id = n.id WHERE n.id = ?",
                               params));
    if (!row)
        return Error::not_found("노드를 찾을 수 없습니다");
    return std::move(*row);
}

Result<json> fetch_node(db::Connection& c, const Access& access, const Defs& defs,
                        const std::string& node_id, const std::optional<std::string>& view_id) {
    return node_json(TRY(node_row(c, access, node_id, view_id)), defs, true);
}

// to_chars writes the shortest text that reads back as the same double, for example 0.5 as "0.5";
// 32 bytes hold any such form.
static std::string real_text(double v) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// Builds an in-memory row in Column layout for a just-inserted node so it can be written with
// write_node without a query. Pin, visit and external-id cells stay null, content is null when the
// json is null, and only x and y are set for a placement.
db::Row new_node_row(const NewNode& n, const std::string& workspace_id, const Derived& derived,
                     const std::string& now, const std::optional<Point>& placed) {
    static const auto names = std::make_shared<const std::vector<std::string>>();
    std::vector<std::optional<std::string>> cells(cCardH + 1);
    cells[cId] = n.id;
    cells[cWorkspace] = workspace_id;
    cells[cTitle] = n.title;
    cells[cParent] = n.parent_id;
    cells[cStatus] = kNewNodeStatus;
    cells[cConfidence] = real_text(kNewNodeConfidence);
    cells[cProperties] = n.properties.dump();
    cells[cSource] = n.source.dump();
    cells[cBody] = n.body;
    if (!n.content.is_null())
        cells[cContent] = n.content.dump();
    cells[cIcon] = n.icon;
    cells[cImportFile] = n.import_file_name;
    cells[cCreated] = now;
    cells[cUpdated] = now;
    cells[cNodeType] = derived.node_type;
    cells[cNodeView] = derived.node_view;
    if (placed) {
        cells[cX] = real_text(placed->x);
        cells[cY] = real_text(placed->y);
    }
    return db::Row(names, std::move(cells));
}

json node_brief(const db::Row& row) {
    return {{"id", row.text(cId)},
            {"title", row.text(cTitle)},
            {"icon", text_or_null(row, cIcon)},
            {"parentNodeId", text_or_null(row, cParent)}};
}

// The column order here is the one write_edge reads by index 0 to 9.
std::string edge_columns() {
    return "e.id, e.type_name, e.from_node_id, e.to_node_id, e.status, e.confidence, "
           "e.properties, e.source, e.created_at, e.updated_at";
}

void write_edge(JsonWriter& out, const db::Row& row) {
    out.begin_object();
    out.key("id").string(row.text(0));
    out.key("typeName").string(row.text(1));
    out.key("fromNodeId").string(row.text(2));
    out.key("toNodeId").string(row.text(3));
    out.key("status").string(row.text(4));
    out.key("confidence").number(row.real(5));
    out.key("properties");
    write_stored(out, row, 6, "{}");
    out.key("source");
    write_stored(out, row, 7, "{}");
    out.key("createdAt").string(row.text(8));
    out.key("updatedAt").string(row.text(9));
    out.end_object();
}

json edge_json(const db::Row& row) {
    JsonWriter out;
    write_edge(out, row);
    return json::parse(out.text());
}

// search_text is the title, a newline, the body cut to kSearchBodyBytes, another newline when a
// body exists, then each property value. For example, title "A", body "xy" and a property value
// ["p", 2] give "A\nxy\np\n2\n". Only object entries of an array with a "value" key contribute.
Derived derive(const std::string& title, const std::optional<std::string>& body,
               const json& properties) {
    Derived d;
    d.node_type = node_type_value(properties);
    d.node_view = node_view_value(properties);
    d.groups = access_groups(properties);
    d.search_text = title;
    d.search_text += '\n';
    if (body) {
        // Cut on a character boundary so the index never holds half a character.
        d.search_text.append(*body, 0, utf8_prefix(*body, kSearchBodyBytes));
        d.search_text += '\n';
    }
    if (properties.is_array())
        for (const auto& e : properties)
            if (e.is_object() && e.contains("value"))
                append_value_text(d.search_text, e["value"]);
    return d;
}

// Replaces the node's whole group set: every old row is deleted, then one row is inserted per
// listed name.
Status write_node_groups(db::Connection& c, const std::string& node_id,
                         const std::string& workspace_id, const std::vector<std::string>& groups) {
    TRY(c.execute("DELETE FROM node_groups WHERE node_id = ?", {node_id}));
    for (const auto& g : groups)
        TRY(c.execute(
            "INSERT INTO node_groups (node_id, workspace_id, group_name) VALUES (?, ?, ?)",
            {node_id, workspace_id, g}));
    return {};
}

// Archived nodes count as missing unless allow_archived is set. A node in another workspace gives
// bad_request only to a user who can see it there, so the reply reveals that workspace only to
// someone with access. Otherwise the result is not_found. In its own workspace the node must pass
// the caller's group check.
Result<NodeRef> visible_node(db::Connection& c, const Access& access, const std::string& node_id,
                             bool allow_archived) {
    auto row = TRY(c.query_one("SELECT id, workspace_id, title, node_type, properties, "
                               "parent_node_id, external_id, archived_at FROM nodes WHERE id = ?",
                               {node_id}));
    if (!row || (!allow_archived && !row->is_null(7)))
        return Error::not_found("노드를 찾을 수 없습니다");
    if (row->text(1) != access.workspace_id()) {
        // Only someone who can see the other workspace learns that the id lives there.
        auto other = Access::load(c, access.user_id(), row->text(1));
        if (other.ok() && other->can_see(access_groups(parse_or(row->at(4), json::array()))))
            return Error::bad_request("다른 워크스페이스의 노드입니다");
        return Error::not_found("노드를 찾을 수 없습니다");
    }
    NodeRef ref;
    ref.id = row->text(0);
    ref.workspace_id = row->text(1);
    ref.title = row->text(2);
    ref.node_type = row->text(3);
    ref.properties = parse_or(row->at(4), json::array());
    ref.parent_id = row->at(5);
    ref.external_id = row->at(6);
    ref.archived = !row->is_null(7);
    ref.groups = access_groups(ref.properties);
    if (!access.can_see(ref.groups))
        return Error::not_found("노드를 찾을 수 없습니다");
    return ref;
}

// Visibility is checked first, so a node the caller cannot see is not_found, not forbidden.
Result<NodeRef> editable_node(db::Connection& c, const Access& access, const std::string& node_id) {
    auto ref = TRY(visible_node(c, access, node_id));
    if (!access.can_edit(ref.groups))
        return Error::forbidden("이 노드를 편집할 권한이 없습니다");
    return ref;
}

// Every failure, and any visible node that is not a view, is reported as a missing view.
Result<NodeRef> view_node(db::Connection& c, const Access& access, const std::string& view_id) {
    auto ref = visible_node(c, access, view_id);
    if (!ref.ok() || ref->node_type != kViewType)
        return Error::not_found("뷰를 찾을 수 없습니다");
    return ref;
}

// The home view is found by its external id "view:home:" plus the workspace id, skipping archived
// rows.
Result<std::string> home_view_id(db::Connection& c, const std::string& workspace_id) {
    auto row = TRY(c.query_one("SELECT id FROM nodes WHERE workspace_id = ? AND external_id = ? "
                               "AND archived_at IS NULL",
                               {workspace_id, "view:home:" + workspace_id}));
    if (!row)
        return Error::not_found("뷰를 찾을 수 없습니다");
    return row->text(0);
}

// Client-side temporary prefixes are refused with their own message before the general UUID check.
static Result<std::string> check_id(const std::string& value, const char* name) {
    if (value.rfind("temp-", 0) == 0 || value.rfind("draft-", 0) == 0)
        return Error::bad_request(std::string(name) + "에 임시 id를 보낼 수 없습니다");
    if (!is_uuid(value))
        return Error::bad_request(std::string(name) + " 값이 올바른 id가 아닙니다");
    return value;
}

// A missing, null or empty value is "required", and a non-string is a type error; only then is the
// id form checked.
Result<std::string> id_field(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
        return Error::bad_request(std::string(name) + " 값이 필요합니다");
    if (!it->is_string())
        return Error::bad_request(std::string(name) + " 값은 문자열이어야 합니다");
    return check_id(it->get<std::string>(), name);
}

// Missing, null and empty all give nullopt; any other value must pass the same checks as id_field.
Result<std::optional<std::string>> optional_id_field(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty()))
        return std::optional<std::string>();
    if (!it->is_string())
        return Error::bad_request(std::string(name) + " 값은 문자열이어야 합니다");
    return std::optional<std::string>(TRY(check_id(it->get<std::string>(), name)));
}

// An empty query parameter is treated the same as a missing one.
Result<std::string> query_id(const api::Call& call, const char* name) {
    auto value = call.request.query_param(name);
    if (!value || value->empty())
        return Error::bad_request(std::string(name) + " 값이 필요합니다");
    return check_id(*value, name);
}

// Both named members must be finite numbers, so NaN or infinity is refused along with missing or
// non-numeric ones.
Result<Point> point_field(const json& body, const char* name, const char* x, const char* y) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_object())
        return Error::bad_request(std::string(name) + " 값이 필요합니다");
    auto xi = it->find(x), yi = it->find(y);
    if (xi == it->end() || yi == it->end() || !xi->is_number() || !yi->is_number() ||
        !std::isfinite(xi->get<double>()) || !std::isfinite(yi->get<double>()))
        return Error::bad_request(std::string(name) + " 값은 숫자 " + x + ", " + y +
                                  "를 가져야 합니다");
    return Point{xi->get<double>(), yi->get<double>()};
}

// Unlike optional_id_field, an empty string comes back as an empty value, not nullopt.
Result<std::optional<std::string>> optional_text_field(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return Error::bad_request(std::string(name) + " 값은 문자열이어야 합니다");
    return std::optional<std::string>(it->get<std::string>());
}

json parse_json(const std::optional<std::string>& text, json fallback) {
    if (!text)
        return fallback;
    json v = json::parse(*text, nullptr, false);
    return v.is_discarded() ? fallback : v;
}

std::string view_columns() {
    return "n.id, n.title, n.external_id, n.workspace_id, n.properties, n.content";
}

// Reads the columns in view_columns order and hands parsed properties and content to
// normalize_view_node; bad JSON falls back to an empty array or null.
json view_json(const db::Row& row) {
    RawViewNode raw{row.text(0),
                    row.text(1),
                    row.at(2),
                    row.at(3),
                    parse_json(row.at(4), json::array()),
                    parse_json(row.at(5), json(nullptr))};
    return normalize_view_node(raw);
}

// Looks the view up by id alone and answers not_found when no row exists.
Result<json> load_view(db::Connection& c, const std::string& view_id) {
    auto row =
        TRY(c.query_one("SELECT " + view_columns() + " FROM nodes n WHERE n.id = ?", {view_id}));
    if (!row)
        return Error::not_found("뷰를 찾을 수 없습니다");
    return view_json(*row);
}

} // namespace tsm::graph
