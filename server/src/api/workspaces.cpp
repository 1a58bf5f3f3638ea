/*
 * Registers the list, create, rename and delete routes for /api/workspaces, plus the membership
 * check that other per-workspace endpoints share. Each route is wrapped by endpoint(), which
 * identifies the caller and parses the body. The handler validates its input before it acquires a
 * connection or opens a transaction. Writes run inside database.transaction, and every write reply
 * carries the caller's whole workspace list, read in that same transaction. Workspace rows are
 * always read through a join with the caller's membership row, which supplies the role and hides
 * workspaces the caller does not belong to.
 */
#include "api/workspaces.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"

namespace tsm::api {

namespace {

// The limit is counted in UTF-8 code points after trimming, not in bytes.
constexpr size_t kMaxNameLength = 100;

// A missing, non-string or whitespace-only name all get the same error. Otherwise leading and
// trailing spaces, tabs, CR and LF are cut. Example: "  ab \n" gives first = 2 and last = 3, so
// substr(2, 2) = "ab".
Result<std::string> workspace_name(const json& body) {
    auto it = body.find("name");
    if (it == body.end() || !it->is_string())
        return Error::bad_request("워크스페이스 이름을 입력하세요");
    std::string name = it->get<std::string>();
    auto first = name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return Error::bad_request("워크스페이스 이름을 입력하세요");
    name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
    size_t characters = 0;
    // Only bytes of the form 10xxxxxx (UTF-8 continuation bytes) are skipped. So "가나", which is 6
    // bytes, counts as 2 characters, and a 100-character Korean name of 300 bytes is accepted.
    for (unsigned char c : name)
        characters += (c & 0xC0) != 0x80;
    if (characters > kMaxNameLength)
        return Error::bad_request("워크스페이스 이름은 100자 이하여야 합니다");
    return name;
}

// The role column comes from workspace_members, so the row passed in must come from the membership
// join.
json workspace_json(const db::Row& row) {
    return {{"id", row.text("id")},
            {"name", row.text("name")},
            {"role", row.text("role")},
            {"ownerId", row.text("owner_id")},
            {"createdAt", row.text("created_at")},
            {"updatedAt", row.text("updated_at")}};
}

// Sorting by created_at and then by id keeps the order stable when two workspaces share a
// timestamp. A user with no memberships gets an empty array, not an error.
Result<json> list_workspaces(db::Connection& c, const std::string& user_id) {
    auto rows = TRY(c.query("SELECT w.id, w.name, w.owner_id, w.created_at, w.updated_at, m.role "
                            "FROM workspaces w JOIN workspace_members m ON m.workspace_id = w.id "
                            "WHERE m.user_id = ? ORDER BY w.created_at, w.id",
                            {user_id}));
    json list = json::array();
    for (const auto& row : rows)
        list.push_back(workspace_json(row));
    return list;
}

// A workspace that exists but has no membership row for this user is reported as not_found, the
// same as an unknown id.
Result<json> one_workspace(db::Connection& c, const std::string& user_id, const std::string& id) {
    auto row = TRY(c.query_one("SELECT w.id, w.name, w.owner_id, w.created_at, w.updated_at, "
                               "m.role FROM workspaces w JOIN workspace_members m "
                               "ON m.workspace_id = w.id WHERE m.user_id = ? AND w.id = ?",
                               {user_id, id}));
    if (!row)
        return Error::not_found("워크스페이스를 찾을 수 없습니다");
    return workspace_json(*row);
}

} // namespace

// Membership is checked first, so a non-member gets not_found whatever role was asked for. Member
// accepts any stored role. Editor accepts owner, admin or editor. Owner accepts only owner.
Status require_workspace_role(db::Connection& c, const std::string& user_id,
                              const std::string& workspace_id, WorkspaceRole role) {
    auto row =
        TRY(c.query_one("SELECT role FROM workspace_members WHERE workspace_id = ? AND user_id = ?",
                        {workspace_id, user_id}));
    if (!row)
        return Error::not_found("워크스페이스를 찾을 수 없습니다");
    std::string held = row->text(0);
    if (role == WorkspaceRole::Owner && held != "owner")
        return Error::forbidden("워크스페이스 소유자만 할 수 있는 작업입니다");
    if (role == WorkspaceRole::Editor && held != "owner" && held != "admin" && held != "editor")
        return Error::forbidden("이 워크스페이스를 편집할 권한이 없습니다");
    return {};
}

void add_workspace_routes(http::Router& router, db::Database& database,
                          const auth::AuthService& auth,
                          const std::vector<WorkspaceSeeder>& seeders) {
    router.add("GET", "/api/workspaces",
               endpoint(auth, [&database](const Call& call) -> Result<json> {
                   auto c = TRY(database.acquire());
                   return json{{"workspaces", TRY(list_workspaces(*c, call.user.user_id))}};
               }));

    // The creator's owner membership is inserted before the seeders run, so seeders and
    // one_workspace's join can already see it. If any seeder returns an error, TRY passes that
    // error out of the transaction body.
    router.add("POST", "/api/workspaces",
               endpoint(auth, [&database, &seeders](const Call& call) -> Result<json> {
                   std::string name = TRY(workspace_name(call.body));
                   return database.transaction([&](db::Connection& c) -> Result<json> {
                       std::string id = new_ordered_uuid();
                       std::string now = iso8601_now();
                       TRY(c.execute("INSERT INTO workspaces (id, name, owner_id, created_at, "
                                     "updated_at) VALUES (?, ?, ?, ?, ?)",
                                     {id, name, call.user.user_id, now, now}));
                       TRY(c.execute("INSERT INTO workspace_members (workspace_id, user_id, role, "
                                     "created_at) VALUES (?, ?, 'owner', ?)",
                                     {id, call.user.user_id, now}));
                       for (const auto& seed : seeders)
                           TRY(seed(c, id, call.user));
                       return json{{"workspace", TRY(one_workspace(c, call.user.user_id, id))},
                                   {"workspaces", TRY(list_workspaces(c, call.user.user_id))}};
                   });
               }));

    // Both workspaceId and name are checked before the transaction opens. The Editor check runs in
    // the same transaction as the UPDATE, and updated_at is refreshed together with the name.
    router.add("PATCH", "/api/workspaces",
               endpoint(auth, [&database](const Call& call) -> Result<json> {
                   std::string id = TRY(required_string(call.body, "workspaceId"));
                   std::string name = TRY(workspace_name(call.body));
                   return database.transaction([&](db::Connection& c) -> Result<json> {
                       TRY(require_workspace_role(c, call.user.user_id, id, WorkspaceRole::Editor));
                       TRY(c.execute("UPDATE workspaces SET name = ?, updated_at = ? WHERE id = ?",
                                     {name, iso8601_now(), id}));
                       return json{{"workspace", TRY(one_workspace(c, call.user.user_id, id))},
                                   {"workspaces", TRY(list_workspaces(c, call.user.user_id))}};
                   });
               }));

    router.add(
        "DELETE", "/api/workspaces",
        endpoint(auth,
                 [&database](const Call& call) -> Result<json> {
                     std::string id = TRY(required_string(call.body, "workspaceId"));
                     // Only the owner may delete. The result is kept instead of returned straight
                     // away, so the log line below is written only after the transaction has
                     // succeeded.
                     auto result = database.transaction([&](db::Connection& c) -> Result<json> {
                         TRY(require_workspace_role(c, call.user.user_id, id,
                                                    WorkspaceRole::Owner));
                         // Everything in the workspace goes with it through ON DELETE CASCADE.
                         TRY(c.execute("DELETE FROM workspaces WHERE id = ?", {id}));
                         return json{{"workspaces", TRY(list_workspaces(c, call.user.user_id))}};
                     });
                     if (result.ok())
                         log::info("api", "workspace " + id + " deleted by " + call.user.user_id);
                     return result;
                 }),
        http::Pace::Long); // removes every node and edge of the workspace
}

} // namespace tsm::api
