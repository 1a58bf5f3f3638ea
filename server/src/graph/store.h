#pragma once
// Shared reading and writing of graph records: the node record's columns and JSON form, the
// derived columns kept beside a node's properties, and request field readers.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/handler.h"
#include "core/json_writer.h"
#include "db/database.h"
#include "graph/access.h"
#include "graph/node_model.h"
#include "graph/workspace_defs.h"

namespace tsm::graph {

using nlohmann::json;

// Limits of what one reply carries (documented in API.md).
constexpr size_t kContextNodeLimit = 5000;
constexpr size_t kContextEdgeLimit = 20000;
constexpr size_t kSearchLimit = 50;
constexpr size_t kShelfListLimit = 20;
constexpr size_t kMaxTitleBytes = 2000;
constexpr size_t kSearchBodyBytes = 100000;

struct Point {
    double x = 0, y = 0;
};

// The workspace's property definitions, read on `c` (its snapshot, or its transaction with
// what that has written); shared with other requests while they stay unchanged.
Result<Defs> load_defs(db::Connection& c, const std::string& workspace_id);

// Columns of a node record as `reader` reads it (pins and visits are the reader's own); `pl` is
// an optional join of node_placements for the view being read. A reader who sees only some
// groups gets no id of a parent outside them; the parameters that takes are put at the front of
// `params`, so the columns must come first in the statement.
std::string node_columns(bool with_placement, const Access& reader, db::Params& params);
// "FROM nodes n LEFT JOIN …" binding the user twice.
std::string node_from(bool with_placement);
// A node's properties reconciled with the workspace's definitions, remembered by their stored
// text: in one reply many nodes carry the same stored properties.
class ReconciledProperties {
  public:
    explicit ReconciledProperties(Defs defs) : m_defs(std::move(defs)) {}
    const WorkspaceDefs::Reconciled& get(const std::optional<std::string>& stored);

  private:
    Defs m_defs;
    std::unordered_map<std::string, std::shared_ptr<const WorkspaceDefs::Reconciled>> m_seen;
};

// The node record, written once for replies of any size; node_json reads it back as a document.
void write_node(JsonWriter& out, const db::Row& row, ReconciledProperties& properties,
                bool with_placement);
json node_json(const db::Row& row, const Defs& defs, bool with_placement);
// Fields of a row read with node_columns.
std::string node_row_id(const db::Row& row);
std::string node_row_title(const db::Row& row);
const std::optional<std::string>& node_row_properties(const db::Row& row);
// One node record as `access`'s user reads it, with its placement in `view_id` when given.
Result<json> fetch_node(db::Connection& c, const Access& access, const Defs& defs,
                        const std::string& node_id, const std::optional<std::string>& view_id);
// The small record of ancestors and search hits.
json node_brief(const db::Row& row);

// A stored JSON column; `fallback` when it is missing or not JSON.
json parse_json(const std::optional<std::string>& text, json fallback);
// View nodes, normalised as the client reads them.
std::string view_columns(); // alias n
json view_json(const db::Row& row);
Result<json> load_view(db::Connection& c, const std::string& view_id);

std::string edge_columns(); // alias e
void write_edge(JsonWriter& out, const db::Row& row);
json edge_json(const db::Row& row);

struct Derived {
    std::string node_type;
    std::string node_view;
    std::string search_text;
    std::vector<std::string> groups;
};
Derived derive(const std::string& title, const std::optional<std::string>& body,
               const json& properties);

// A node about to be inserted; status and confidence of a new node are these.
constexpr const char* kNewNodeStatus = "approved";
constexpr double kNewNodeConfidence = 1;
struct NewNode {
    std::string id;
    std::string title;
    json properties = json::array();
    std::optional<std::string> parent_id;
    std::optional<std::string> body;
    json content;
    std::optional<std::string> icon;
    std::optional<std::string> import_file_name;
    json source = json::object();
};
// The record of a node just inserted, as node_columns(true, …) reads it for its creator: no one
// can have pinned, visited or resized it yet, so the reply needs no read back.
db::Row new_node_row(const NewNode& n, const std::string& workspace_id, const Derived& derived,
                     const std::string& now, const std::optional<Point>& placed);
Status write_node_groups(db::Connection& c, const std::string& node_id,
                         const std::string& workspace_id, const std::vector<std::string>& groups);

// A stored node as access checks need it.
struct NodeRef {
    std::string id;
    std::string workspace_id;
    std::string title;
    std::string node_type;
    json properties;
    std::optional<std::string> parent_id;
    std::optional<std::string> external_id;
    bool archived = false;
    std::vector<std::string> groups;
};
// NotFound when the node does not exist, is in another workspace, is archived or is invisible.
Result<NodeRef> visible_node(db::Connection& c, const Access& access, const std::string& node_id,
                             bool allow_archived = false);
// As above, plus Forbidden when the user may not change it.
Result<NodeRef> editable_node(db::Connection& c, const Access& access, const std::string& node_id);
// A view node of the workspace the user may see.
Result<NodeRef> view_node(db::Connection& c, const Access& access, const std::string& view_id);
Result<std::string> home_view_id(db::Connection& c, const std::string& workspace_id);

// Request fields.
Result<std::string> id_field(const json& body, const char* name);

// A change to one workspace: the body's workspaceId is checked against the caller's access inside
// the transaction that makes the change.
template <typename Body> api::Endpoint workspace_write(db::Database& database, Body body) {
    return [&database, body](const api::Call& call) -> Result<json> {
        std::string ws = TRY(id_field(call.body, "workspaceId"));
        return database.transaction([&](db::Connection& c) -> Result<json> {
            auto access = TRY(Access::load(c, call.user.user_id, ws));
            return body(c, access, call.body);
        });
    };
}
// Absent or null → nullopt; otherwise a valid id.
Result<std::optional<std::string>> optional_id_field(const json& body, const char* name);
Result<std::string> query_id(const api::Call& call, const char* name);
Result<Point> point_field(const json& body, const char* name, const char* x = "x",
                          const char* y = "y");
Result<std::optional<std::string>> optional_text_field(const json& body, const char* name);

} // namespace tsm::graph
