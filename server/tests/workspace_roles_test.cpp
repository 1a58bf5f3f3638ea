// Who may rename and delete a workspace, by the role they hold in it.
#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "core/clock.h"
#include "graph_client.h"

namespace tsm::testing {
namespace {

// Takes the segment between the token's first and second dots, base64url-decodes it, parses it as
// JSON and returns its "sub" field. It relies on the decode succeeding.
std::string user_of(const std::string& token) {
    auto payload = token.substr(token.find('.') + 1);
    payload = payload.substr(0, payload.find('.'));
    return json::parse(auth::base64url_decode(payload).value())["sub"];
}

// Each role gets a freshly signed-up user, added as a member straight through the database rather
// than the API. The test checks what that member can list, rename and delete, and then the owner
// deletes the workspace.
TEST(WorkspaceRoles, RenameNeedsEditingRightsAndDeleteNeedsTheOwner) {
    TestService service;
    GraphClient owner(service.port(), service.sign_up_token());
    std::string ws = owner.new_workspace("Team");
    auto database = db::Database::open(service.database_url()).release_value();

    struct Case {
        const char* role;
        int rename_status;
    };
    // Rename is refused only to a viewer. No role in this table may delete.
    const Case cases[] = {{"viewer", 403}, {"editor", 200}, {"admin", 200}};
    for (const auto& c : cases) {
        std::string token = service.sign_up_token();
        auto connection = database->acquire();
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE((*connection)
                        ->execute("INSERT INTO workspace_members (workspace_id, user_id, role, "
                                  "created_at) VALUES (?, ?, ?, ?)",
                                  {ws, user_of(token), c.role, iso8601_now()})
                        .ok());
        GraphClient member(service.port(), token);
        // The member should see just the one shared workspace.
        EXPECT_EQ(member.call("GET", "/api/workspaces").body["workspaces"].size(), 1u) << c.role;
        auto renamed = member.call("PATCH", "/api/workspaces",
                                   {{"workspaceId", ws}, {"name", std::string("by ") + c.role}});
        EXPECT_EQ(renamed.status, c.rename_status) << c.role;
        auto deleted = member.call("DELETE", "/api/workspaces", {{"workspaceId", ws}});
        // Delete is refused for every role, so the workspace survives for the next case and for
        // the owner's delete at the end.
        EXPECT_EQ(deleted.status, 403) << c.role;
        EXPECT_TRUE(deleted.body["error"].is_string());
    }
    EXPECT_EQ(owner.call("DELETE", "/api/workspaces", {{"workspaceId", ws}}).status, 200);
}

} // namespace
} // namespace tsm::testing
