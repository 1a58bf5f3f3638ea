#pragma once

#include <functional>
#include <vector>

#include "api/handler.h"
#include "db/database.h"

namespace tsm::api {

// Fills a new workspace inside the transaction that creates it.
using WorkspaceSeeder =
    std::function<Status(db::Connection&, const std::string& workspace_id, const auth::Principal&)>;

// Membership checks shared by every per-workspace endpoint.
enum class WorkspaceRole { Member, Editor, Owner };
// NotFound when the user is not a member (so other people's workspaces stay invisible);
// Forbidden when a member lacks the role.
Status require_workspace_role(db::Connection& c, const std::string& user_id,
                              const std::string& workspace_id, WorkspaceRole role);

void add_workspace_routes(http::Router& router, db::Database& database,
                          const auth::AuthService& auth,
                          const std::vector<WorkspaceSeeder>& seeders);

} // namespace tsm::api
