#pragma once
// Who may read and change what in a workspace. Workspace members see everything by role; people
// who hold only group roles see the nodes of those groups (a node in several groups is visible to
// the people of each).

#include <string>
#include <utility>
#include <vector>

#include "db/database.h"

namespace tsm::graph {

class Access {
  public:
    const std::string& user_id() const { return m_user_id; }
    const std::string& workspace_id() const { return m_workspace_id; }
    // Workspace-wide role: "owner", "admin", "editor", "viewer"; empty for group-only people.
    const std::string& role() const { return m_role; }
    bool whole_workspace() const { return !m_role.empty(); }
    bool can_edit_workspace() const;
    bool can_manage() const;
    bool can_see(const std::vector<std::string>& node_groups) const;
    bool can_edit(const std::vector<std::string>& node_groups) const;
    // " AND <visibility of alias>" with its parameters appended; empty for whole-workspace readers.
    std::string visible_sql(const std::string& alias, db::Params& params) const;

    // NotFound unless the user is a member or holds a role in one of the workspace's groups.
    static Result<Access> load(db::Connection& c, const std::string& user_id,
                               const std::string& workspace_id);

  private:
    std::string m_user_id;
    std::string m_workspace_id;
    std::string m_role;
    std::vector<std::pair<std::string, std::string>> m_groups; // group name, role
};

Status require_editor(const Access& access);
Status require_manager(const Access& access);

} // namespace tsm::graph
