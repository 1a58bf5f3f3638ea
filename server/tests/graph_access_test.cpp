// Who may call what: every graph endpoint for each kind of caller, and no leaks of group-only
// nodes to people outside their groups.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/clock.h"
#include "core/random.h"
#include "graph_client.h"

namespace tsm::testing {
namespace {

// Kinds of caller, used as indexes into tokens, kWhoNames and each row's expected statuses. kWho
// is the count, so a new kind must go before it and get a name at the same position in kWhoNames.
enum Who { NoToken, Outsider, Viewer, Editor, Owner, GroupEditor, GroupViewer, kWho };
const char* const kWhoNames[] = {"no token", "non-member",   "viewer",      "editor",
                                 "owner",    "group editor", "group viewer"};

// Each test runs once per backend, and each run gets a fresh TestService and workspace from SetUp.
class GraphAccess : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        service = std::make_unique<TestService>(GetParam());
        // NoToken keeps an empty token. Every other kind signs up as its own user, so the seven
        // kinds map to six accounts.
        for (int w = 0; w < kWho; ++w)
            tokens[w] = w == NoToken ? std::string() : service->sign_up_token();
        // The Owner caller creates the workspace. Every other kind gets access only through the
        // rows inserted below.
        owner = client(Owner);
        ws = owner.new_workspace();
        home = owner.home_view(ws);
        // A direct database handle. It adds memberships without going through the API, and it
        // reads back user ids and change-feed rows.
        db = db::Database::open(service->database_url()).release_value();
        add_member(Viewer, "viewer");
        add_member(Editor, "editor");
        // The two group kinds get a group_memberships row for group A and no workspace_members
        // row. This is why the matrix lets them reach group A's nodes but not the home view or the
        // ungrouped node.
        add_group(GroupEditor, "A", "editor");
        add_group(GroupViewer, "A", "viewer");
        json group_a = {{{"name", "소속"}, {"type", "multi_select"}, {"value", {"A"}}}};
        // grouped and grouped2 carry 소속 = ["A"] and are placed in the home view, while open has no
        // group. These three ids are the targets of the access rows.
        grouped = owner.create_node(
            ws, {{"title", "A의 노드"}, {"viewId", home}, {"properties", group_a}})["id"];
        grouped2 = owner.create_node(
            ws, {{"title", "A의 둘째"}, {"viewId", home}, {"properties", group_a}})["id"];
        open = owner.create_node(ws, {{"title", "공개 노드"}, {"viewId", home}})["id"];
    }
    // Each call returns a new client holding the service port and the kind's token.
    GraphClient client(Who w) const { return GraphClient(service->port(), tokens[w]); }
    void add_member(Who w, const std::string& role) {
        auto c = db->acquire().release_value();
        auto id = user_for(w);
        // The row refers to ws, so SetUp must create the workspace before it adds members.
        ASSERT_TRUE(c->execute("INSERT INTO workspace_members (workspace_id, user_id, role, "
                               "created_at) VALUES (?, ?, ?, ?)",
                               {ws, id, role, iso8601_now()})
                        .ok());
    }
    void add_group(Who w, const std::string& group, const std::string& role) {
        auto c = db->acquire().release_value();
        auto id = user_for(w);
        ASSERT_TRUE(c->execute("INSERT INTO group_memberships (workspace_id, user_id, group_name, "
                               "role, created_at) VALUES (?, ?, ?, ?, ?)",
                               {ws, id, group, role, iso8601_now()})
                        .ok());
    }
    // A view in group A, made by `who`.
    std::string group_view(const GraphClient& who) {
        // The caller must be allowed to create nodes in group A. The tests call this as the group
        // editor and then use the returned id as a view.
        return who.create_node(ws, {{"title", "A 보드"},
                                    {"properties",
                                     {{{"name", "유형"}, {"value", "뷰"}},
                                      {{"name", "소속"}, {"value", {"A"}}}}}})["id"];
    }
    // Each signed-up user makes a workspace of their own once, which tells us their id.
    std::string user_for(Who w) {
        // The first call for a kind creates a workspace named "mine" as that user and reads its
        // owner_id. Later calls return the cached id, so each user gets at most one extra
        // workspace. This is called only for Viewer, Editor, GroupEditor and GroupViewer.
        if (users.count(w))
            return users[w];
        GraphClient me = client(w);
        std::string own = me.new_workspace("mine");
        auto c = db->acquire().release_value();
        auto row =
            c->query_one("SELECT owner_id FROM workspaces WHERE id = ?", {own}).release_value();
        users[w] = row->text(0);
        return users[w];
    }

    std::unique_ptr<TestService> service;
    std::unique_ptr<db::Database> db;
    std::string tokens[kWho];
    std::map<int, std::string> users;
    // Replaced in SetUp by the owner's client. This initial value is never used for a call.
    GraphClient owner{0, ""};
    std::string ws, home, grouped, grouped2, open;
};

TEST_P(GraphAccess, Matrix) {
    struct Row {
        const char* name;
        std::function<ApiReply(const GraphClient&)> call;
        // Expected status for: no token, non-member, viewer, editor, owner, group editor, group
        // viewer.
        int expected[kWho];
    };
    // Adds the workspace id to a write body. The visit row does not use this helper and sends only
    // nodeId.
    auto body = [&](json b) {
        b["workspaceId"] = ws;
        return b;
    };
    // In every row a missing token gets 401 and a non-member gets 404, so an outsider cannot learn
    // whether the workspace exists. Group members get 404 for things outside group A, such as the
    // home view and open, and 403 where they can see the target but may not write to it.
    const Row rows[] = {
        {"GET context",
         [&](auto& c) {
             return c.call("GET", "/api/context?workspaceId=" + ws + "&viewId=" + home);
         },
         {401, 404, 200, 200, 200, 404, 404}},
        {"GET views",
         [&](auto& c) { return c.call("GET", "/api/views?workspaceId=" + ws); },
         {401, 404, 200, 200, 200, 200, 200}},
        {"GET family of a group node",
         [&](auto& c) { return c.call("GET", "/api/nodes?nodeId=" + grouped); },
         {401, 404, 200, 200, 200, 200, 200}},
        {"GET family of an ungrouped node",
         [&](auto& c) { return c.call("GET", "/api/nodes?nodeId=" + open); },
         {401, 404, 200, 200, 200, 404, 404}},
        {"GET shelf",
         [&](auto& c) { return c.call("GET", "/api/shelf?workspaceId=" + ws); },
         {401, 404, 200, 200, 200, 200, 200}},
        {"GET search",
         [&](auto& c) { return c.call("GET", "/api/search?workspaceId=" + ws + "&q=x"); },
         {401, 404, 200, 200, 200, 200, 200}},
        {"GET properties",
         [&](auto& c) { return c.call("GET", "/api/properties?workspaceId=" + ws); },
         {401, 404, 200, 200, 200, 200, 200}},
        {"POST node, ungrouped",
         [&](auto& c) {
             return c.call("POST", "/api/nodes", body({{"title", "n"}}));
         },
         {401, 404, 403, 200, 200, 403, 403}},
        {"POST node into group A",
         [&](auto& c) {
             return c.call(
                 "POST", "/api/nodes",
                 body({{"title", "n"}, {"properties", {{{"name", "소속"}, {"value", {"A"}}}}}}));
         },
         {401, 404, 403, 200, 200, 200, 403}},
        {"PATCH group node",
         [&](auto& c) {
             return c.call("PATCH", "/api/nodes", body({{"nodeId", grouped}, {"title", "t"}}));
         },
         {401, 404, 403, 200, 200, 200, 403}},
        {"PATCH ungrouped node",
         [&](auto& c) {
             return c.call("PATCH", "/api/nodes", body({{"nodeId", open}, {"title", "t"}}));
         },
         {401, 404, 403, 200, 200, 404, 404}},
        {"pin a visible node",
         [&](auto& c) {
             // Unlike the title change, pinning with isFavorite succeeds for both viewer kinds on
             // a node they can see.
             return c.call("PATCH", "/api/nodes",
                           body({{"nodeId", grouped}, {"isFavorite", true}}));
         },
         {401, 404, 200, 200, 200, 200, 200}},
        {"POST visit",
         [&](auto& c) {
             return c.call("POST", "/api/nodes/visit", {{"nodeId", grouped}});
         },
         {401, 404, 200, 200, 200, 200, 200}},
        {"POST edge in group A",
         [&](auto& c) {
             return c.call("POST", "/api/edges",
                           body({{"fromNodeId", grouped}, {"toNodeId", grouped2}}));
         },
         {401, 404, 403, 200, 200, 200, 403}},
        {"POST edge to an ungrouped node",
         [&](auto& c) {
             // The group viewer gets 403 but the group editor gets 404. The viewer is refused any
             // write, while the editor, who may write in A, then cannot see open.
             return c.call("POST", "/api/edges",
                           body({{"fromNodeId", grouped}, {"toNodeId", open}}));
         },
         {401, 404, 403, 200, 200, 404, 403}},
        {"POST section",
         [&](auto& c) {
             return c.call("POST", "/api/sections",
                           body({{"viewId", home},
                                 {"position", {{"x", 0}, {"y", 0}}},
                                 {"size", {{"w", 460}, {"h", 320}}}}));
         },
         {401, 404, 403, 200, 200, 403, 403}},
        {"PATCH view",
         [&](auto& c) {
             return c.call("PATCH", "/api/views", body({{"viewId", home}, {"snap", true}}));
         },
         {401, 404, 403, 200, 200, 404, 404}},
        {"POST property",
         [&](auto& c) {
             return c.call("POST", "/api/properties", body({{"type", "text"}, {"name", "p"}}));
         },
         {401, 404, 403, 200, 200, 403, 403}},
        {"POST shelf folder",
         [&](auto& c) {
             // Unlike the other write rows, creating a shelf folder succeeds for every member
             // kind, viewers included.
             return c.call("POST", "/api/shelf", body({{"name", "f"}}));
         },
         {401, 404, 200, 200, 200, 200, 200}},
        {"DELETE (archive) group node",
         [&](auto& c) {
             return c.call("DELETE", "/api/nodes", body({{"nodeId", grouped2}, {"title", "x"}}));
         },
         {401, 404, 403, 200, 200, 200, 403}},
    };
    // Rows run in order against shared state, so later rows see what earlier calls wrote, such as
    // new titles and the favorite flag.
    for (const auto& row : rows) {
        for (int w = 0; w < kWho; ++w) {
            // The archive row runs last per caller; recreate the node it archives.
            if (std::string(row.name).rfind("DELETE", 0) == 0) {
                json group_a = {{{"name", "소속"}, {"value", {"A"}}}};
                grouped2 =
                    owner.create_node(ws, {{"title", "A의 둘째"}, {"properties", group_a}})["id"];
            }
            auto reply = row.call(client(static_cast<Who>(w)));
            EXPECT_EQ(reply.status, row.expected[w])
                << row.name << " as " << kWhoNames[w] << ": " << reply.body.dump();
        }
    }
}

TEST_P(GraphAccess, GroupMembersSeeOnlyTheirGroupsNodes) {
    // The member builds its own group A view, and the owner then arranges nodes in it.
    GraphClient member = client(GroupEditor);
    std::string view = group_view(member);
    // Both open and grouped are placed in the member's view, linked by an edge, and open is made
    // grouped's child. This covers every path by which open could leak through grouped.
    owner.ok("PATCH", "/api/nodes",
             {{"workspaceId", ws},
              {"nodeId", open},
              {"viewId", view},
              {"position", {{"x", 1}, {"y", 1}}}});
    owner.ok("PATCH", "/api/nodes",
             {{"workspaceId", ws},
              {"nodeId", grouped},
              {"viewId", view},
              {"position", {{"x", 1}, {"y", 1}}}});
    owner.ok("POST", "/api/edges",
             {{"workspaceId", ws}, {"fromNodeId", grouped}, {"toNodeId", open}});
    owner.ok("PATCH", "/api/nodes",
             {{"workspaceId", ws}, {"nodeId", open}, {"parentNodeId", grouped}});

    json ctx = member.context(ws, view);
    EXPECT_EQ(ids_of(ctx["nodes"]), std::vector<std::string>{grouped});
    EXPECT_EQ(ctx["edges"].size(), 0u); // the edge's other end is not theirs to see
    EXPECT_EQ(ids_of(member.ok("GET", "/api/views?workspaceId=" + ws)["views"]),
              std::vector<std::string>{view});
    // open is grouped's child but is not listed, so children are filtered like everything else.
    EXPECT_EQ(member.ok("GET", "/api/nodes?nodeId=" + grouped)["children"].size(), 0u);
    // Both "A의 노드" and "공개 노드" contain the query, yet only the group A node must come back. "A의
    // 둘째" does not contain the query.
    json found =
        member.ok("GET", "/api/search?workspaceId=" + ws + "&q=%EB%85%B8%EB%93%9C"); // "노드"
    EXPECT_EQ(ids_of(found["nodes"]), std::vector<std::string>{grouped});
    // An empty query still must not return open.
    json recent = member.ok("GET", "/api/search?workspaceId=" + ws + "&q=");
    for (const auto& hit : recent["nodes"])
        EXPECT_NE(hit["id"], open);
    // Their shelf's new items hold only what they may see.
    json shelf = member.ok("GET", "/api/shelf?workspaceId=" + ws);
    for (const auto& n : shelf["inbox"])
        EXPECT_NE(n["id"], open);
    EXPECT_TRUE(find_by(shelf["inbox"], "id", grouped));
    // A group editor may not move a node out of their groups.
    auto out =
        member.call("PATCH", "/api/nodes",
                    {{"workspaceId", ws}, {"nodeId", grouped}, {"properties", json::array()}});
    EXPECT_EQ(out.status, 403);
    // The owner sees everything, and the member's new node in the inbox.
    json owner_shelf = owner.ok("GET", "/api/shelf?workspaceId=" + ws);
    // The view the member created must not appear in the owner's inbox.
    EXPECT_TRUE(find_by(owner_shelf["inbox"], "id", view) == nullptr); // views are not news

    // Nodes entering and leaving the member's groups enter and leave the reply kept for them.
    auto set_group = [&](const std::string& id, const char* group) {
        json props = {{{"name", "소속"}, {"type", "multi_select"}, {"value", {group}}}};
        owner.ok("PATCH", "/api/nodes",
                 {{"workspaceId", ws}, {"nodeId", id}, {"properties", props}});
    };
    // Once open joins A, both nodes are visible, and so is the edge, whose two ends are now both
    // in the member's groups.
    set_group(open, "A");
    ctx = member.context(ws, view);
    auto both = std::vector<std::string>{open, grouped};
    auto seen = ids_of(ctx["nodes"]);
    // Sorting both lists makes the check independent of the order the reply uses.
    std::sort(both.begin(), both.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, both); // placed in the same millisecond, they are listed by id
    EXPECT_EQ(ctx["edges"].size(), 1u);
    // Moving grouped to B leaves only open, and the edge disappears again because one of its ends
    // is hidden.
    set_group(grouped, "B");
    ctx = member.context(ws, view);
    EXPECT_EQ(ids_of(ctx["nodes"]), std::vector<std::string>{open});
    EXPECT_EQ(ctx["edges"].size(), 0u);
}

// A group editor changes the nodes of their groups, not the views and sections those nodes sit
// in, and learns nothing of nodes outside their groups through the ones they may see.
TEST_P(GraphAccess, GroupEditorsReachNoFurtherThanTheirNodes) {
    GraphClient member = client(GroupEditor);
    std::string view = group_view(member);
    owner.ok("PATCH", "/api/nodes",
             {{"workspaceId", ws},
              {"nodeId", grouped},
              {"viewId", view},
              {"position", {{"x", 1}, {"y", 1}}}});
    // The section sits in the member's view and is the target of the third settings row.
    std::string section = owner.ok("POST", "/api/sections",
                                   {{"workspaceId", ws},
                                    {"viewId", view},
                                    {"position", {{"x", 0}, {"y", 0}}},
                                    {"size", {{"w", 460}, {"h", 320}}}})["section"]["id"];
    const struct {
        const char* name;
        std::string method, path;
        json body;
    } settings[] = {
        {"view settings", "PATCH", "/api/views", {{"viewId", view}, {"snap", true}}},
        {"view content as a node",
         "PATCH",
         "/api/nodes",
         {{"nodeId", view}, {"content", {{"snap", true}}}}},
        {"a node into a section",
         "PATCH",
         "/api/sections",
         {{"viewId", view}, {"nodeId", grouped}, {"insideSectionIds", {section}}}},
    };
    // Each body goes first to the group editor, which must be refused, and then to a workspace
    // editor, which must succeed. The editor's success shows that the refusal comes from the role,
    // not from a bad body.
    for (const auto& row : settings) {
        json body = row.body;
        body["workspaceId"] = ws;
        EXPECT_EQ(member.call(row.method, row.path, body).status, 403) << row.name;
        EXPECT_EQ(client(Editor).call(row.method, row.path, body).status, 200) << row.name;
    }

    // `grouped` lives under a node outside group A.
    owner.ok("PATCH", "/api/nodes",
             {{"workspaceId", ws}, {"nodeId", grouped}, {"parentNodeId", open}});
    // Reads grouped's parent from three replies: the family reply, the view context, and shelf
    // recents. The visit is posted first so that grouped appears in recents.
    auto parent_seen = [&](const GraphClient& who) {
        std::vector<json> seen;
        seen.push_back(who.ok("GET", "/api/nodes?nodeId=" + grouped)["node"]["parentNodeId"]);
        seen.push_back((*find_by(who.context(ws, view)["nodes"], "id", grouped))["parentNodeId"]);
        who.ok("POST", "/api/nodes/visit", {{"nodeId", grouped}});
        json shelf = who.ok("GET", "/api/shelf?workspaceId=" + ws);
        seen.push_back((*find_by(shelf["recents"], "id", grouped))["parentNodeId"]);
        return seen;
    };
    // The member gets null in every place because open is outside group A, while the owner sees
    // open everywhere.
    for (const auto& p : parent_seen(member))
        EXPECT_TRUE(p.is_null()) << p;
    for (const auto& p : parent_seen(owner))
        EXPECT_EQ(p, open);

    // A copy goes under its source's parent only for someone who may see that parent.
    json mine = member.ok("POST", "/api/nodes", {{"workspaceId", ws}, {"duplicateFrom", grouped}});
    json owners = owner.ok("POST", "/api/nodes", {{"workspaceId", ws}, {"duplicateFrom", grouped}});
    EXPECT_TRUE(mine["node"]["parentNodeId"].is_null());
    EXPECT_TRUE(owner
                    .ok("GET", "/api/nodes?nodeId=" +
                                   mine["node"]["id"].get<std::string>())["node"]["parentNodeId"]
                    .is_null());
    EXPECT_EQ(owners["node"]["parentNodeId"], open);
}

TEST_P(GraphAccess, WritesReachTheChangeFeed) {
    // With SQLite the test reads change_feed rows directly.
    if (GetParam() != Backend::Sqlite)
        GTEST_SKIP() << "PostgreSQL publishes by NOTIFY; the same triggers are covered by the "
                        "realtime tests";
    // Counts feed rows for one table in this workspace only.
    auto count = [&](const std::string& table) {
        auto c = db->acquire().release_value();
        auto row = c->query_one("SELECT COUNT(*) FROM change_feed WHERE table_name = ? AND "
                                "workspace_id = ?",
                                {table, ws})
                       .release_value();
        return row->int64(0);
    };
    // Baselines taken before the writes. Each write below touches one of these tables and must
    // raise its count.
    int64_t nodes = count("nodes"), edges = count("edges"), defs = count("node_property_defs"),
            folders = count("sidebar_pin_folders"), placements = count("node_placements");
    owner.ok("PATCH", "/api/nodes", {{"workspaceId", ws}, {"nodeId", open}, {"title", "새 제목"}});
    owner.ok("POST", "/api/edges",
             {{"workspaceId", ws}, {"fromNodeId", open}, {"toNodeId", grouped}});
    owner.ok("POST", "/api/properties", {{"workspaceId", ws}, {"type", "text"}, {"name", "p"}});
    owner.ok("POST", "/api/shelf", {{"workspaceId", ws}, {"name", "f"}});
    owner.ok("PATCH", "/api/nodes",
             {{"workspaceId", ws},
              {"nodeId", open},
              {"viewId", home},
              {"position", {{"x", 3}, {"y", 4}}}});
    EXPECT_GT(count("nodes"), nodes);
    EXPECT_GT(count("edges"), edges);
    EXPECT_GT(count("node_property_defs"), defs);
    EXPECT_GT(count("sidebar_pin_folders"), folders);
    EXPECT_GT(count("node_placements"), placements);
    // A refused request publishes nothing.
    int64_t before = count("nodes");
    // The title is valid but content is 1. The whole request gets 400 and the nodes count stays
    // the same, so the title change is not published on its own.
    auto refused =
        owner.call("PATCH", "/api/nodes",
                   {{"workspaceId", ws}, {"nodeId", open}, {"title", "x"}, {"content", 1}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(count("nodes"), before);
}

// Names each instance with backend_name so the backend shows in test names.
INSTANTIATE_TEST_SUITE_P(Backends, GraphAccess, ::testing::ValuesIn(available_backends()),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
} // namespace tsm::testing
