/*
 * Decides what one user may read and change in one workspace, from two sources: a workspace-wide
 * role and roles held in named groups. load reads both into an Access; the can_* checks and
 * visible_sql then read only that state, and require_editor and require_manager turn the
 * workspace-wide checks into forbidden errors. A user with a workspace role sees every node, while
 * a group-only user sees the nodes that share at least one group name with their groups.
 */
#include "graph/access.h"

#include <algorithm>

namespace tsm::graph {

namespace {

bool writes(const std::string& role) {
    return role == "owner" || role == "admin" || role == "editor";
}

} // namespace

bool Access::can_edit_workspace() const {
    return writes(m_role);
}

bool Access::can_manage() const {
    return m_role == "owner" || m_role == "admin";
}

bool Access::can_see(const std::vector<std::string>& node_groups) const {
    if (whole_workspace())
        return true;
    // True when any of the user's groups is among the node's groups; e.g. groups {a} against node
    // groups {b, c} gives false, and a node with no groups is seen only by whole-workspace
    // readers.
    return std::any_of(m_groups.begin(), m_groups.end(), [&](const auto& g) {
        return std::find(node_groups.begin(), node_groups.end(), g.first) != node_groups.end();
    });
}

// Workspace editors pass first; otherwise only a group role of "editor" or "admin" counts, so a
// group "viewer" role lets a user see a node but not edit it.
bool Access::can_edit(const std::vector<std::string>& node_groups) const {
    if (can_edit_workspace())
        return true;
    // A workspace viewer with no group roles can edit nothing, so the search is skipped.
    if (whole_workspace() && m_role == "viewer" && m_groups.empty())
        return false;
    return std::any_of(m_groups.begin(), m_groups.end(), [&](const auto& g) {
        return (g.second == "editor" || g.second == "admin") &&
               std::find(node_groups.begin(), node_groups.end(), g.first) != node_groups.end();
    });
}

// One "?" per group, with each name appended to params in the same order so the placeholders line
// up. E.g. groups {a, b} give "... IN (?, ?))" and add "a", "b". A group-only Access from load
// always has a group, so the list is never empty.
std::string Access::visible_sql(const std::string& alias, db::Params& params) const {
    if (whole_workspace())
        return {};
    std::string sql = " AND EXISTS (SELECT 1 FROM node_groups vg WHERE vg.node_id = " + alias +
                      ".id AND vg.group_name IN (";
    for (size_t i = 0; i < m_groups.size(); ++i) {
        sql += i ? ", ?" : "?";
        params.emplace_back(m_groups[i].first);
    }
    return sql + "))";
}

Result<Access> Access::load(db::Connection& c, const std::string& user_id,
                            const std::string& workspace_id) {
    Access access;
    access.m_user_id = user_id;
    access.m_workspace_id = workspace_id;
    auto member =
        TRY(c.query_one("SELECT role FROM workspace_members WHERE workspace_id = ? AND user_id = ?",
                        {workspace_id, user_id}));
    if (member) {
        access.m_role = member->text(0);
        // Any other stored role, including an empty one, becomes "viewer", so every member row
        // makes whole_workspace true.
        if (access.m_role != "owner" && access.m_role != "admin" && access.m_role != "editor")
            access.m_role = "viewer";
    }
    auto groups = TRY(c.query("SELECT group_name, role FROM group_memberships "
                              "WHERE workspace_id = ? AND user_id = ? ORDER BY group_name",
                              {workspace_id, user_id}));
    for (const auto& g : groups)
        access.m_groups.emplace_back(g.text(0), g.text(1));
    if (!member && access.m_groups.empty())
        return Error::not_found("워크스페이스를 찾을 수 없습니다");
    return access;
}

// Only the workspace-wide role is checked here; a user who edits through group roles fails it.
Status require_editor(const Access& access) {
    if (!access.can_edit_workspace())
        return Error::forbidden("편집 권한이 없습니다");
    return {};
}

Status require_manager(const Access& access) {
    if (!access.can_manage())
        return Error::forbidden("워크스페이스 관리자만 할 수 있는 작업입니다");
    return {};
}

} // namespace tsm::graph
