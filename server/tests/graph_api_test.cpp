// The graph endpoints end to end over HTTP, on SQLite and PostgreSQL.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/gzip.h"
#include "core/random.h"
#include "db/database.h"
#include "graph/context.h"
#include "graph/store.h"
#include "graph_client.h"
#include "realtime/change_feed.h"

namespace tsm::testing {
namespace {

// Fixture run once per backend in the parameter list. Each test gets its own service, a new user's
// token, a fresh workspace and that workspace's home view. No state is shared between tests, and
// each test can assume the workspace holds only what it creates.
class GraphApi : public ::testing::TestWithParam<Backend> {
  protected:
    // Each step needs the one before it: the client needs the service's port and the token, and
    // the home view can only be looked up once the workspace exists.
    void SetUp() override {
        service = std::make_unique<TestService>(GetParam());
        token = service->sign_up_token();
        api = std::make_unique<GraphClient>(service->port(), token);
        ws = api->new_workspace();
        home = api->home_view(ws);
        // A fatal failure here stops the test body from running. The message dumps the workspace's
        // view list so the failure shows what the service returned instead.
        ASSERT_FALSE(home.empty()) << api->ok("GET", "/api/views?workspaceId=" + ws).dump();
    }
    // The title argument always overwrites any title inside extra. viewId is filled with the home
    // view only when the caller gave none, so nodes made this way are created through the home
    // view. Tests that call api->create_node directly skip this default.
    json node(const std::string& title, json extra = json::object()) {
        extra["title"] = title;
        if (!extra.contains("viewId"))
            extra["viewId"] = home;
        return api->create_node(ws, extra);
    }
    // Fills in the fixture's workspace so callers pass only the node id and the fields to change.
    // The reply's "node" member holds the updated record.
    json patch(json body) {
        body["workspaceId"] = ws;
        return api->ok("PATCH", "/api/nodes", body);
    }

    std::unique_ptr<TestService> service;
    std::unique_ptr<GraphClient> api;
    // The token is kept so tests can also send raw HTTP requests that go around GraphClient.
    std::string token, ws, home;
};

// A new workspace must come with exactly four system property definitions in the order group,
// type, view, tags, and one default home view.
TEST_P(GraphApi, NewWorkspaceHasSystemPropertiesAndHomeView) {
    json defs = api->ok("GET", "/api/properties?workspaceId=" + ws)["defs"];
    ASSERT_EQ(defs.size(), 4u);
    const char* keys[] = {"group", "type", "view", "tags"};
    const char* names[] = {"소속", "유형", "타입", "라벨"};
    // Sort keys are compared as doubles. The tags definition sits at -996, not -997, so the four
    // values are not consecutive.
    const double sorts[] = {-1000, -999, -998, -996};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(defs[i]["key"], keys[i]);
        EXPECT_EQ(defs[i]["name"], names[i]);
        EXPECT_EQ(defs[i]["sort"], sorts[i]);
        EXPECT_EQ(defs[i]["isSystem"], true);
        EXPECT_TRUE(defs[i]["scopeGroups"].is_null());
    }
    // The group definition's options list holds only its default value.
    EXPECT_EQ(defs[0]["options"], json({"미분류"}));
    EXPECT_EQ(defs[0]["defaultValue"], "미분류");
    // Only the number of type options is checked, not their values.
    EXPECT_EQ(defs[1]["options"].size(), 13u);
    EXPECT_EQ(defs[2]["defaultValue"], "페이지");
    EXPECT_EQ(defs[3]["defaultValue"], "");

    json views = api->ok("GET", "/api/views?workspaceId=" + ws)["views"];
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["isDefault"], true);
    EXPECT_EQ(views[0]["graphMode"], "network");
    EXPECT_EQ(views[0]["layout"], "board");
    // The home view is itself a node. rfind with start position 0 is a prefix test: it returns 0
    // only when externalId begins with "view:home:".
    json family = api->ok("GET", "/api/nodes?nodeId=" + home);
    EXPECT_EQ(family["node"]["externalId"].get<std::string>().rfind("view:home:", 0), 0u);
}

// A node created with a client-chosen UUID keeps that id and gets default status, confidence and
// source. It is placed on the home board at the given coordinates.
TEST_P(GraphApi, CreateNodeRecordAndPlacement) {
    std::string id = new_uuid();
    json n =
        node("첫 노드", {{"id", id}, {"position", {{"x", 10}, {"y", -20}}}, {"body", "# 제목\n"}});
    EXPECT_EQ(n["id"], id);
    EXPECT_EQ(n["status"], "approved");
    EXPECT_EQ(n["confidence"], 1.0);
    EXPECT_EQ(n["source"], json::object());
    // Integer coordinates sent by the client come back as doubles.
    EXPECT_EQ(n["position"], json({{"x", 10.0}, {"y", -20.0}}));
    EXPECT_EQ(n["hasBody"], true);
    EXPECT_EQ(n["isFavorite"], false);
    EXPECT_TRUE(n["parentNodeId"].is_null());
    ASSERT_EQ(n["properties"].size(), 4u); // reconciled: the system properties with defaults
    // The group value is an array holding the group default, while the type value (properties[1])
    // is a plain string.
    EXPECT_EQ(n["properties"][0]["value"], json({"미분류"}));
    EXPECT_EQ(n["properties"][1]["value"], "문서");

    // A client-chosen id is taken once.
    auto again = api->call("POST", "/api/nodes", {{"workspaceId", ws}, {"id", id}, {"title", "x"}});
    // call is used instead of ok because a failure status is expected and checked here.
    EXPECT_EQ(again.status, 409);

    json context = api->context(ws, home);
    // The home board lists only this node.
    EXPECT_EQ(ids_of(context["nodes"]), std::vector<std::string>{id});
    EXPECT_EQ(context["truncated"], false);
    EXPECT_EQ(context["nodes"][0]["position"]["x"], 10.0);
}

// The create reply is written from the inserted values, not read back: it must match what any
// later read of the record says.
TEST_P(GraphApi, CreateReplyIsTheStoredRecord) {
    // Five create shapes are checked: title only with no view, a placed node with every optional
    // field, a sub-page, a title taken from an import file name, and a chosen id. The parent node
    // is made first so the sub-page case has an existing parent.
    std::string parent = node("부모")["id"];
    const json creates[] = {
        {{"title", "제목만"}},
        {{"title", "놓인 노드"},
         {"viewId", home},
         {"position", {{"x", 1.5}, {"y", -0.1}}},
         {"body", "본문"},
         {"icon", "📄"},
         {"content", {{"type", "doc"}, {"content", json::array()}}},
         {"properties",
          json::array({{{"id", "type"}, {"name", "유형"}, {"type", "select"}, {"value", "결정"}},
                       {{"id", "free"}, {"name", "메모"}, {"type", "text"}, {"value", "x"}}})}},
        {{"title", "하위 페이지"}, {"viewId", home}, {"parentNodeId", parent}},
        {{"importFileName", "notes/회의.md"}, {"viewId", home}},
        {{"id", new_uuid()}, {"title", "고른 id"}, {"viewId", home}},
    };
    for (const auto& fields : creates) {
        json created = api->create_node(ws, fields);
        json stored =
            api->ok("GET", "/api/nodes?nodeId=" + created["id"].get<std::string>())["node"];
        // For a placed node, the created reply is compared with the node's entry in the home
        // view's context rather than with the single-node GET reply. The position is therefore
        // checked against where the board reads it.
        if (created.contains("position")) {
            json context = api->context(ws, home);
            const json* placed = find_by(context["nodes"], "id", created["id"]);
            ASSERT_NE(placed, nullptr) << fields.dump();
            stored = *placed;
        }
        // The whole JSON objects are compared, so any missing, extra or differently typed field
        // fails the case. The failing input is printed with it.
        EXPECT_EQ(created, stored) << fields.dump();
    }
}

// Each case must fail with its exact status and a non-empty string "error". After all cases, the
// data must be unchanged. A reference that exists but belongs to another workspace gives 400,
// while an id that exists nowhere gives 404. A node id given where a view id is expected also
// gives 404.
TEST_P(GraphApi, BadInputIsRefusedWithoutWriting) {
    struct Case {
        const char* method;
        const char* path;
        json body;
        int status;
    };
    // A second workspace of the same user, used only as the owner of a foreign node.
    std::string other_ws = api->new_workspace("다른");
    std::string foreign = api->create_node(other_ws, {{"title", "남의 것"}})["id"];
    std::string mine = node("내 것")["id"];
    // The cases include a PATCH that names a node but changes nothing, a position patch without a
    // view, a node made its own parent, deleting the home view, an edge to a foreign node, a
    // self-loop, an edge to a non-UUID id, a layout value outside the accepted set, and a shelf
    // item kind that is not accepted.
    const Case cases[] = {
        {"POST", "/api/nodes", {{"title", "no workspace"}}, 400},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"id", "temp-2024-abc"}}, 400},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"id", "not-a-uuid"}}, 400},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"title", 5}}, 400},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"properties", "x"}}, 400},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"parentNodeId", foreign}}, 400},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"parentNodeId", new_uuid()}}, 404},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"viewId", mine}}, 404},
        {"POST", "/api/nodes", {{"workspaceId", ws}, {"position", {{"x", "a"}, {"y", 1}}}}, 400},
        {"PATCH", "/api/nodes", {{"workspaceId", ws}, {"nodeId", mine}}, 400},
        {"PATCH", "/api/nodes", {{"workspaceId", ws}, {"nodeId", foreign}, {"title", "x"}}, 400},
        {"PATCH", "/api/nodes", {{"workspaceId", ws}, {"nodeId", new_uuid()}, {"title", "x"}}, 404},
        {"PATCH",
         "/api/nodes",
         {{"workspaceId", ws}, {"nodeId", mine}, {"position", {{"x", 1}, {"y", 1}}}},
         400},
        {"PATCH",
         "/api/nodes",
         {{"workspaceId", ws}, {"nodeId", mine}, {"parentNodeId", mine}},
         400},
        {"PATCH",
         "/api/nodes",
         {{"workspaceId", ws}, {"nodeId", mine}, {"isFavorite", "yes"}},
         400},
        {"PATCH",
         "/api/nodes",
         {{"workspaceId", ws}, {"nodeId", mine}, {"title", "ok"}, {"content", 3}},
         400},
        {"DELETE", "/api/nodes", {{"workspaceId", ws}, {"nodeId", home}}, 400},
        {"POST",
         "/api/edges",
         {{"workspaceId", ws}, {"fromNodeId", mine}, {"toNodeId", foreign}},
         400},
        {"POST",
         "/api/edges",
         {{"workspaceId", ws}, {"fromNodeId", mine}, {"toNodeId", mine}},
         400},
        {"POST",
         "/api/edges",
         {{"workspaceId", ws}, {"fromNodeId", mine}, {"toNodeId", "temp-x"}},
         400},
        {"PATCH",
         "/api/edges",
         {{"workspaceId", ws}, {"edgeId", new_uuid()}, {"reverse", true}},
         404},
        {"POST",
         "/api/sections",
         {{"workspaceId", ws}, {"viewId", home}, {"position", {{"x", 0}, {"y", 0}}}},
         400},
        {"PATCH", "/api/views", {{"workspaceId", ws}, {"viewId", home}, {"layout", "grid"}}, 400},
        {"PATCH", "/api/views", {{"workspaceId", ws}, {"viewId", mine}, {"snap", true}}, 404},
        {"POST", "/api/properties", {{"workspaceId", ws}, {"type", "colour"}, {"name", "x"}}, 400},
        {"PATCH",
         "/api/shelf",
         {{"workspaceId", ws}, {"folderId", new_uuid()}, {"name", "x"}},
         404},
        {"PATCH",
         "/api/shelf",
         {{"workspaceId", ws}, {"items", {{{"kind", "page"}, {"id", mine}}}}},
         400},
        {"GET", "/api/context?workspaceId=temp-1", nullptr, 400},
        {"GET", "/api/nodes?nodeId=", nullptr, 400},
    };
    // call is used for every case, so a refused request does not stop the loop. The message shows
    // the method, path, body and reply.
    for (const auto& c : cases) {
        auto r = api->call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status)
            << c.method << " " << c.path << " " << c.body.dump() << " -> " << r.body.dump();
        EXPECT_TRUE(r.body.contains("error") && r.body["error"].is_string() &&
                    !r.body["error"].get<std::string>().empty())
            << r.body.dump();
    }
    // A change refused half-way leaves the node as it was (one transaction per request).
    json family = api->ok("GET", "/api/nodes?nodeId=" + mine);
    // The case that sends a valid title together with invalid content is refused as a whole: the
    // title stays as it was.
    EXPECT_EQ(family["node"]["title"], "내 것");
    // One node on the home board: mine. The foreign node lives in the other workspace, and no
    // refused POST added anything.
    EXPECT_EQ(api->context(ws, home)["nodes"].size(), 1u);
}

// Requests that were once taken and left a broken graph, or no service, behind.
TEST_P(GraphApi, RefusesWhatWouldBreakTheGraph) {
    // Sends the body text exactly as given, going around the client's JSON handling, so the
    // request can carry any nesting depth.
    auto raw_post = [&](const std::string& text) {
        return http_request(
            service->port(), "POST", "/api/nodes",
            {{"authorization", "Bearer " + token}, {"content-type", "application/json"}}, text);
    };
    // Wraps depth opening brackets and depth closing brackets as the content value. For example,
    // depth 2 gives [[]].
    auto nested = [&](size_t depth) {
        return R"({"workspaceId":")" + ws + R"(","title":"깊이","content":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // Copying or writing a value recurses once per level: deep enough, the stack overflowed.
    EXPECT_EQ(raw_post(nested(100000)).status, 400);
    EXPECT_EQ(raw_post(nested(100)).status, 200); // deeper than any document needs, and alive

    // A loop through more ancestors than the family reply lists.
    std::string root = node("뿌리")["id"], deepest = root;
    // The chain has 103 nodes, root plus 102 descendants. Making root the child of the deepest one
    // would close a loop 103 nodes long.
    for (int i = 0; i < 102; ++i)
        deepest = api->create_node(ws, {{"title", "아래"}, {"parentNodeId", deepest}})["id"];
    auto loop = api->call("PATCH", "/api/nodes",
                          {{"workspaceId", ws}, {"nodeId", root}, {"parentNodeId", deepest}});
    EXPECT_EQ(loop.status, 400) << loop.body.dump();

    // The home view stays a view: the workspace's graph is found through it.
    auto retyped =
        api->call("PATCH", "/api/nodes",
                  {{"workspaceId", ws}, {"nodeId", home}, {"properties", json::array()}});
    // Patching the home view's properties to an empty array is refused. Afterwards home_view still
    // resolves to the same id.
    EXPECT_EQ(retyped.status, 400) << retyped.body.dump();
    EXPECT_EQ(api->home_view(ws), home);

    // A title cut from a long file name ends on a whole character.
    std::string name;
    // "가" is 3 bytes in UTF-8, so the name is 2100 bytes before ".md". The expected title is 666
    // of them, 1998 bytes: the cut never splits a character's bytes. The request's title is empty,
    // so the title comes from the file name with its ".md" removed.
    for (int i = 0; i < 700; ++i)
        name += "가";
    json imported = api->create_node(ws, {{"title", ""}, {"importFileName", name + ".md"}});
    std::string expected;
    for (int i = 0; i < 666; ++i)
        expected += "가";
    EXPECT_EQ(imported["title"], expected);

    // SQL text functions stop at NUL, so the query below used to match every node.
    EXPECT_EQ(api->call("GET", "/api/search?workspaceId=" + ws + "&q=%00zzzz").status, 400);
}

// props[1] is the type property and props[0] the group property, in the system order checked by
// the first test. Title, properties and view can all change in one request.
TEST_P(GraphApi, EveryPatchGroup) {
    json n = node("원래");
    std::string id = n["id"];
    json props = n["properties"];
    props[1]["value"] = "태스크";
    props[0]["value"] = json({"A"});
    json r =
        patch({{"nodeId", id}, {"viewId", home}, {"title", "바뀜"}, {"properties", props}})["node"];
    EXPECT_EQ(r["title"], "바뀜");
    EXPECT_EQ(r["properties"][1]["value"], "태스크");
    EXPECT_EQ(r["properties"][0]["value"], json({"A"}));

    // Changing a position needs a viewId, as the refused-input test shows. A width of -1 is stored
    // as given, and a null height clears the card height.
    r = patch({{"nodeId", id},
               {"viewId", home},
               {"position", {{"x", 5}, {"y", 6}}},
               {"width", -1},
               {"height", nullptr}})["node"];
    EXPECT_EQ(r["position"], json({{"x", 5.0}, {"y", 6.0}}));
    EXPECT_EQ(r["cardWidth"], -1.0);
    EXPECT_TRUE(r["cardHeight"].is_null());

    // A body of only whitespace counts as having no body.
    r = patch({{"nodeId", id}, {"body", "  \n"}})["node"];
    EXPECT_EQ(r["hasBody"], false);
    r = patch({{"nodeId", id}, {"content", {{"code", "x"}}}})["node"];
    EXPECT_EQ(r["content"], json({{"code", "x"}}));
    r = patch({{"nodeId", id}, {"icon", "🔥"}})["node"];
    EXPECT_EQ(r["icon"], "🔥");
    // Favoriting also records a time, returned as a string.
    r = patch({{"nodeId", id}, {"isFavorite", true}})["node"];
    EXPECT_EQ(r["isFavorite"], true);
    EXPECT_TRUE(r["favoritedAt"].is_string());

    // Sub-pages and the family.
    std::string child = api->create_node(ws, {{"title", "하위"}, {"parentNodeId", id}})["id"];
    // Made without a viewId, so these sub-pages are not placed on any board.
    std::string grandchild =
        api->create_node(ws, {{"title", "손자"}, {"parentNodeId", child}})["id"];
    json family = api->ok("GET", "/api/nodes?nodeId=" + grandchild);
    EXPECT_EQ(family["parent"]["id"], child);
    // Ancestors are listed from the root down: the top node first, then the direct parent.
    EXPECT_EQ(ids_of(family["ancestors"]), (std::vector<std::string>{id, child}));
    EXPECT_EQ(ids_of(api->ok("GET", "/api/nodes?nodeId=" + id)["children"]),
              std::vector<std::string>{child});
    // Sub-pages are not placed on the board they were made from.
    json ctx = api->context(ws, home);
    // The sub-page is still listed in the home context, only without a position. ASSERT_TRUE
    // guards the dereferences below.
    ASSERT_TRUE(find_by(ctx["nodes"], "id", child));
    EXPECT_FALSE(find_by(ctx["nodes"], "id", child)->contains("position"));
    EXPECT_TRUE(find_by(ctx["nodes"], "id", id)->contains("position"));
    // No cycles.
    auto cycle = api->call("PATCH", "/api/nodes",
                           {{"workspaceId", ws}, {"nodeId", id}, {"parentNodeId", grandchild}});
    // The grandchild is a descendant of id, so making it id's parent would form a loop and is
    // refused.
    EXPECT_EQ(cycle.status, 400);
    // A null parentNodeId detaches the node and makes it top level again.
    patch({{"nodeId", grandchild}, {"parentNodeId", nullptr}});
    EXPECT_TRUE(api->ok("GET", "/api/nodes?nodeId=" + grandchild)["parent"].is_null());
}

// Shows the difference between archiving (DELETE without a viewId) and deleting everywhere (DELETE
// with a viewId). Also checks how a duplicate is placed.
TEST_P(GraphApi, DuplicateArchiveAndDelete) {
    json a = node("A", {{"position", {{"x", 100}, {"y", 100}}}, {"body", "본문"}});
    json b = node("B");
    json copy =
        api->ok("POST", "/api/nodes",
                {{"workspaceId", ws}, {"viewId", home}, {"duplicateFrom", a["id"]}})["node"];
    EXPECT_NE(copy["id"], a["id"]);
    EXPECT_EQ(copy["title"], "A");
    EXPECT_EQ(copy["body"], "본문");
    // The duplicate keeps the title and body but is placed 32 units to the right of the original:
    // x 100 becomes 132.
    EXPECT_EQ(copy["position"]["x"], 132.0);

    json edge = api->ok("POST", "/api/edges",
                        {{"workspaceId", ws},
                         {"viewId", home},
                         {"fromNodeId", a["id"]},
                         {"toNodeId", b["id"]}})["edge"];
    EXPECT_EQ(api->context(ws, home)["edges"].size(), 1u);

    // Archive: out of every view, list and search, but kept.
    api->ok("DELETE", "/api/nodes", {{"workspaceId", ws}, {"nodeId", b["id"]}});
    // After archiving b, the board holds a and its copy, and the edge touching b is no longer
    // listed.
    json ctx = api->context(ws, home);
    EXPECT_EQ(ctx["nodes"].size(), 2u);
    EXPECT_EQ(ctx["edges"].size(), 0u);
    // An archived node cannot be fetched by id, and search does not find it.
    EXPECT_EQ(api->call("GET", "/api/nodes?nodeId=" + b["id"].get<std::string>()).status, 404);
    EXPECT_EQ(api->ok("GET", "/api/search?workspaceId=" + ws + "&q=B")["nodes"].size(), 0u);

    // Delete everywhere: the node and its edges are gone.
    api->ok("DELETE", "/api/nodes", {{"workspaceId", ws}, {"viewId", home}, {"nodeId", a["id"]}});
    // Only the copy remains. The edge's id no longer exists, so patching it returns 404.
    EXPECT_EQ(ids_of(api->context(ws, home)["nodes"]), std::vector<std::string>{copy["id"]});
    EXPECT_EQ(api->call("PATCH", "/api/edges",
                        {{"workspaceId", ws}, {"edgeId", edge["id"]}, {"reverse", true}})
                  .status,
              404);
}

// Edge defaults, the idempotent create, each patch kind, and the rule that an edit may not produce
// a second edge with the same endpoints and type.
TEST_P(GraphApi, EdgeOperations) {
    std::string a = node("A")["id"], b = node("B")["id"], c = node("C")["id"];
    json e = api->ok(
        "POST", "/api/edges",
        {{"workspaceId", ws}, {"viewId", home}, {"fromNodeId", a}, {"toNodeId", b}})["edge"];
    EXPECT_EQ(e["typeName"], "related_to");
    EXPECT_EQ(e["status"], "approved");
    EXPECT_EQ(e["properties"], json::object());
    json same = api->ok("POST", "/api/edges",
                        {{"workspaceId", ws}, {"fromNodeId", a}, {"toNodeId", b}})["edge"];
    // Posting the same endpoints again, even without a viewId, returns the existing edge rather
    // than a new one.
    EXPECT_EQ(same["id"], e["id"]);
    std::string id = e["id"];
    // Fills in the workspace and this edge's id, and returns the updated edge.
    auto edge_patch = [&](json body) {
        body["workspaceId"] = ws;
        body["edgeId"] = id;
        return api->ok("PATCH", "/api/edges", body)["edge"];
    };
    // end "to" with a nodeId re-attaches the edge's target: a→b becomes a→c. The reverse below
    // then swaps it to c→a.
    EXPECT_EQ(edge_patch({{"end", "to"}, {"nodeId", c}})["toNodeId"], c);
    json rev = edge_patch({{"reverse", true}});
    EXPECT_EQ(rev["fromNodeId"], c);
    EXPECT_EQ(rev["toNodeId"], a);
    edge_patch({{"properties", {{"dashed", true}}}});
    json merged = edge_patch({{"properties", {{"label", "x"}}}});
    // A properties patch is merged into the stored object: the second patch adds label and keeps
    // dashed.
    EXPECT_EQ(merged["properties"], json({{"dashed", true}, {"label", "x"}}));
    // The type name is trimmed of surrounding spaces.
    EXPECT_EQ(edge_patch({{"typeName", "  depends_on "}})["typeName"], "depends_on");
    EXPECT_EQ(api->call("PATCH", "/api/edges",
                        {{"workspaceId", ws}, {"edgeId", id}, {"end", "middle"}, {"nodeId", b}})
                  .status,
              400);
    // No change makes an edge the twin of another: the same link twice is one edge.
    json other = api->ok("POST", "/api/edges",
                         {{"workspaceId", ws}, {"fromNodeId", a}, {"toNodeId", b}})["edge"];
    // Because e is now c→a, this POST finds no a→b edge and creates a new one. Returning only the
    // status lets the 409 cases be checked without failing through ok.
    auto other_patch = [&](json body) {
        body["workspaceId"] = ws;
        body["edgeId"] = other["id"];
        return api->call("PATCH", "/api/edges", body).status;
    };
    EXPECT_EQ(other_patch({{"typeName", "depends_on"}}), 200);            // a→b depends_on
    edge_patch({{"reverse", true}});                                      // a→c depends_on
    EXPECT_EQ(edge_patch({{"end", "to"}, {"nodeId", c}})["toNodeId"], c); // unchanged: allowed
    // Trace: other is a→b depends_on and e is a→c depends_on. Moving other's target to c would
    // duplicate e, and moving e's target to b would duplicate other, so both give 409. Setting e's
    // target to c, which it already is, changes nothing and is allowed.
    EXPECT_EQ(other_patch({{"end", "to"}, {"nodeId", c}}), 409);
    EXPECT_EQ(api->call("PATCH", "/api/edges",
                        {{"workspaceId", ws}, {"edgeId", id}, {"end", "to"}, {"nodeId", b}})
                  .status,
              409);
    EXPECT_EQ(api->context(ws, home)["edges"].size(), 2u);
    api->ok("DELETE", "/api/edges", {{"workspaceId", ws}, {"viewId", home}, {"edgeId", id}});
    api->ok("DELETE", "/api/edges",
            {{"workspaceId", ws}, {"viewId", home}, {"edgeId", other["id"]}});
    EXPECT_EQ(api->context(ws, home)["edges"].size(), 0u);
}

// Plain sections, a node placed inside one, a node expanded into a section and collapsed back, and
// renames.
TEST_P(GraphApi, SectionVariants) {
    std::string a = node("A", {{"position", {{"x", 10}, {"y", 10}}}})["id"];
    std::string b = node("B")["id"];
    auto sec = [&](const std::string& method, json body) {
        body["workspaceId"] = ws;
        return api->ok(method, "/api/sections", body);
    };
    // The size given as w/h comes back as flat fields on the section.
    json s = sec("POST", {{"viewId", home},
                          {"title", "묶음"},
                          {"position", {{"x", 0}, {"y", 0}}},
                          {"size", {{"w", 460}, {"h", 320}}}})["section"];
    std::string sid = s["id"];
    EXPECT_EQ(s["w"], 460.0);
    // Moves a into the section. Membership follows insideSectionIds: a is later listed in the
    // section's memberIds.
    sec("PATCH", {{"viewId", home},
                  {"nodeId", a},
                  {"position", {{"x", 20}, {"y", 20}}},
                  {"boardSectionIds", {sid}},
                  {"insideSectionIds", {sid}}});
    sec("PATCH", {{"viewId", home},
                  {"sectionId", sid},
                  {"position", {{"x", 5}, {"y", 5}}},
                  {"size", {{"w", 500}, {"h", 300}}}});
    // Renaming needs no viewId.
    sec("PATCH", {{"sectionId", sid}, {"title", "새 이름"}});
    // Expand a node into a section, then collapse it.
    sec("PATCH", {{"viewId", home},
                  {"sectionId", b},
                  {"position", {{"x", 600}, {"y", 0}}},
                  {"size", {{"w", 460}, {"h", 320}}}});
    // A view is not a section of itself (renaming that section would rename the view).
    EXPECT_EQ(api->call("PATCH", "/api/sections",
                        {{"workspaceId", ws},
                         {"viewId", home},
                         {"sectionId", home},
                         {"position", {{"x", 0}, {"y", 0}}},
                         {"size", {{"w", 460}, {"h", 320}}}})
                  .status,
              400);
    // Two sections: the plain one, and the one made by expanding node b. The plain section has its
    // moved x of 5, its new title and one member, and a keeps the position set in the membership
    // patch.
    json ctx = api->context(ws, home);
    ASSERT_EQ(ctx["sections"].size(), 2u);
    const json* plain = find_by(ctx["sections"], "id", sid);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["title"], "새 이름");
    EXPECT_EQ((*plain)["x"], 5.0);
    EXPECT_EQ((*plain)["memberIds"], json({a}));
    EXPECT_EQ(find_by(ctx["nodes"], "id", a)->at("position")["x"], 20.0);
    // A node-backed section shares the node's id and takes its title from the node.
    const json* backed = find_by(ctx["sections"], "id", b);
    ASSERT_TRUE(backed);
    EXPECT_EQ((*backed)["node"]["id"], b);
    EXPECT_EQ((*backed)["title"], "B");
    // Renaming a node-backed section renames its node.
    sec("PATCH", {{"sectionId", b}, {"title", "B2"}});
    EXPECT_EQ(api->ok("GET", "/api/nodes?nodeId=" + b)["node"]["title"], "B2");
    // Leaving the section.
    sec("PATCH", {{"viewId", home},
                  {"nodeId", a},
                  {"position", {{"x", 900}, {"y", 900}}},
                  {"boardSectionIds", {sid, b}},
                  {"insideSectionIds", json::array()}});
    // With insideSectionIds empty, a leaves the section even though the section is still listed in
    // boardSectionIds.
    EXPECT_EQ(find_by(api->context(ws, home)["sections"], "id", sid)->at("memberIds"),
              json::array());
    // Collapsing b removes it as a section. Together with the delete of sid, this leaves no
    // sections on the board.
    sec("PATCH", {{"viewId", home}, {"sectionId", b}, {"collapse", true}});
    sec("DELETE", {{"viewId", home}, {"sectionId", sid}});
    EXPECT_EQ(api->context(ws, home)["sections"].size(), 0u);
    // The section is already deleted, so deleting it again returns 404.
    EXPECT_EQ(api->call("DELETE", "/api/sections",
                        {{"workspaceId", ws}, {"viewId", home}, {"sectionId", sid}})
                  .status,
              404);
}

// Properties matched by name alone, with no definition id, turn a node into a view. Here the type
// and view values make it a calendar view.
TEST_P(GraphApi, ViewSettingsAndFilteredMembership) {
    json view = node(
        "일정", {{"properties",
                  {{{"name", "유형"}, {"value", "뷰"}}, {{"name", "타입"}, {"value", "캘린더"}}}}});
    std::string vid = view["id"];
    json views = api->ok("GET", "/api/views?workspaceId=" + ws)["views"];
    ASSERT_EQ(views.size(), 2u);
    // Views are listed with the home view first, whatever their creation order.
    EXPECT_EQ(views[0]["id"], home); // the home view first
    const json* cal = find_by(views, "id", vid);
    ASSERT_TRUE(cal);
    EXPECT_EQ((*cal)["layout"], "calendar");
    EXPECT_EQ((*cal)["membership"], "all");

    // A user-defined status property. Two nodes get different values and a third gets none, so an
    // equality filter can be checked.
    json def = api->ok("POST", "/api/properties",
                       {{"workspaceId", ws}, {"type", "status"}, {"name", "상태"}})["def"];
    node("진행 중",
         {{"properties",
           {{{"id", def["id"]}, {"name", "상태"}, {"type", "status"}, {"value", "진행"}}}}});
    node("대기 중",
         {{"properties",
           {{{"id", def["id"]}, {"name", "상태"}, {"type", "status"}, {"value", "대기"}}}}});
    node("상태 없음");

    // The name is trimmed. The filter row with an empty property is dropped, leaving one
    // condition.
    json reply = api->ok("PATCH", "/api/views",
                         {{"workspaceId", ws},
                          {"viewId", vid},
                          {"name", "  새 일정 "},
                          {"filter",
                           {{{"property", "상태"}, {"op", "eq"}, {"value", "진행"}},
                            {{"property", ""}, {"op", "eq"}}}},
                          {"dateProp", "마감"},
                          {"fullTitle", true},
                          {"calendarMode", "week"},
                          {"sortDir", "desc"}});
    const json* updated = find_by(reply["views"], "id", vid);
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)["name"], "새 일정");
    EXPECT_EQ((*updated)["filter"].size(), 1u);
    EXPECT_EQ((*updated)["calendarMode"], "week");
    EXPECT_EQ((*updated)["fullTitle"], true);
    // Membership "all": every content node of the workspace that passes the filter.
    json ctx = api->context(ws, vid);
    // Of the three content nodes, only the one whose status equals the filter value is listed. The
    // view nodes themselves are not counted.
    ASSERT_EQ(ctx["nodes"].size(), 1u);
    EXPECT_EQ(ctx["nodes"][0]["title"], "진행 중");
    // Blank names keep the old one; the layout goes to the system view value.
    reply = api->ok("PATCH", "/api/views",
                    {{"workspaceId", ws},
                     {"viewId", vid},
                     {"name", "  "},
                     {"layout", "table"},
                     {"filter", json::array()}});
    // A blank name keeps "새 일정". The layout changes to table, and the empty filter lets all three
    // content nodes through.
    updated = find_by(reply["views"], "id", vid);
    EXPECT_EQ((*updated)["name"], "새 일정");
    EXPECT_EQ((*updated)["layout"], "table");
    EXPECT_EQ(api->context(ws, vid)["nodes"].size(), 3u);
    // A placed board view shows only what was placed on it.
    EXPECT_EQ(api->context(ws, home)["nodes"].size(), 3u);
}

// Definition names are made unique by numbering, blank names take a default, and system
// definitions are protected.
TEST_P(GraphApi, PropertyDefinitions) {
    auto add = [&](json body) {
        body["workspaceId"] = ws;
        return api->ok("POST", "/api/properties", body);
    };
    json first = add({{"type", "text"}, {"name", "메모"}});
    EXPECT_EQ(first["def"]["name"], "메모");
    // The first user definition gets sort 0 and joins the four system ones, so the list holds 5.
    EXPECT_EQ(first["def"]["sort"], 0.0);
    EXPECT_EQ(first["defs"].size(), 5u);
    // Names are numbered on collision. The trimmed " 메모 " collides too and becomes "메모 3".
    EXPECT_EQ(add({{"type", "text"}, {"name", "메모"}})["def"]["name"], "메모 2");
    EXPECT_EQ(add({{"type", "text"}, {"name", " 메모 "}})["def"]["name"], "메모 3");
    // A blank name takes a default name for the type. An empty scopeGroups array is stored as
    // null.
    json unnamed = add({{"type", "number"}, {"name", ""}, {"scopeGroups", json::array()}})["def"];
    EXPECT_EQ(unnamed["name"], "숫자");
    EXPECT_TRUE(unnamed["scopeGroups"].is_null());
    json scoped = add({{"type", "select"},
                       {"name", "Kind"},
                       {"options", {"a", "b"}},
                       {"scopeGroups", {"A"}}})["def"];
    EXPECT_EQ(scoped["options"], json({"a", "b"}));
    EXPECT_EQ(scoped["scopeGroups"], json({"A"}));

    auto upd = [&](json body) {
        body["workspaceId"] = ws;
        return api->call("PATCH", "/api/properties", body);
    };
    // Renaming to another's name differing only in case is made unique.
    auto r = upd({{"defId", scoped["id"]}, {"name", "메모"}});
    // "메모", "메모 2" and "메모 3" are all taken, so the renamed definition becomes "메모 4".
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(find_by(r.body["defs"], "name", "메모 4"));
    r = upd({{"defId", unnamed["id"]}, {"type", "date"}, {"scopeGroups", {"B"}}});
    EXPECT_EQ(find_by(r.body["defs"], "id", unnamed["id"])->at("type"), "date");
    // defs[0] is the system group definition. Its name cannot change and it cannot be deleted, but
    // its options can.
    json system_group = first["defs"][0];
    EXPECT_EQ(upd({{"defId", system_group["id"]}, {"name", "그룹들"}}).status, 400);
    EXPECT_EQ(upd({{"defId", system_group["id"]}, {"options", {"미분류", "A"}}}).status, 200);
    EXPECT_EQ(
        api->call("DELETE", "/api/properties", {{"workspaceId", ws}, {"defId", system_group["id"]}})
            .status,
        400);
    json after =
        api->ok("DELETE", "/api/properties", {{"workspaceId", ws}, {"defId", first["def"]["id"]}});
    // The delete reply lists the remaining definitions.
    EXPECT_FALSE(find_by(after["defs"], "id", first["def"]["id"]));
}

// Favorites, folders and reordering, followed by recents and the inbox.
TEST_P(GraphApi, ShelfFoldersPinsAndReorder) {
    std::string a = node("A")["id"], b = node("B")["id"], c = node("C")["id"];
    auto shelf_patch = [&](json body) {
        body["workspaceId"] = ws;
        return api->ok("PATCH", "/api/shelf", body);
    };
    json created = api->ok("POST", "/api/shelf", {{"workspaceId", ws}, {"name", "새 폴더"}});
    std::string folder = created["folder"]["id"];
    // The first folder gets sort order 1.
    EXPECT_EQ(created["folder"]["sortOrder"], 1.0);
    patch({{"nodeId", a}, {"isFavorite", true}});
    patch({{"nodeId", b}, {"isFavorite", true}});
    json shelf = api->ok("GET", "/api/shelf?workspaceId=" + ws);
    EXPECT_EQ(shelf["favorites"].size(), 2u);

    // Dropping a node between pins pins it there; the top level takes the whole new order.
    shelf = shelf_patch({{"folderId", nullptr},
                         {"items",
                          {{{"kind", "node"}, {"id", c}},
                           {{"kind", "folder"}, {"id", folder}},
                           {{"kind", "node"}, {"id", a}}}}});
    // The items list is the whole new top-level order, with sort orders 1, 2, 3 by position. c was
    // not a favorite before and is pinned by being listed. b, a favorite left out of the list, is
    // ordered after all listed items, at 4.
    json favorites = shelf["favorites"];
    ASSERT_EQ(favorites.size(), 3u);
    EXPECT_EQ(find_by(favorites, "id", c)->at("favoriteSortOrder"), 1.0);
    EXPECT_EQ(shelf["favoriteFolders"][0]["sortOrder"], 2.0);
    EXPECT_EQ(find_by(favorites, "id", a)->at("favoriteSortOrder"), 3.0);
    EXPECT_EQ(find_by(favorites, "id", b)->at("favoriteSortOrder"), 4.0); // unnamed ones follow

    // Move into the folder, reorder inside it, then delete the folder: its pins come back last.
    shelf_patch({{"nodeId", a}, {"folderId", folder}});
    // Nodes moved into a folder are appended, so the order is a, b.
    shelf = shelf_patch({{"nodeId", b}, {"folderId", folder}});
    EXPECT_EQ(ids_of(shelf["favoriteFolders"][0]["nodes"]), (std::vector<std::string>{a, b}));
    shelf = shelf_patch({{"folderId", folder}, {"items", {{{"kind", "node"}, {"id", b}}}}});
    // Reordering inside a folder with only b listed puts b first. Unlisted a follows.
    EXPECT_EQ(ids_of(shelf["favoriteFolders"][0]["nodes"]), (std::vector<std::string>{b, a}));
    shelf = shelf_patch({{"folderId", folder}, {"collapsed", true}, {"name", "이름"}});
    EXPECT_EQ(shelf["favoriteFolders"][0]["collapsed"], true);
    EXPECT_EQ(shelf["favoriteFolders"][0]["name"], "이름");
    // A folder cannot be listed among its own items.
    EXPECT_EQ(api->call("PATCH", "/api/shelf",
                        {{"workspaceId", ws},
                         {"folderId", folder},
                         {"items", {{{"kind", "folder"}, {"id", folder}}}}})
                  .status,
              400);
    shelf = api->ok("DELETE", "/api/shelf", {{"workspaceId", ws}, {"folderId", folder}});
    EXPECT_EQ(shelf["favoriteFolders"].size(), 0u);
    // Deleting the folder returns its pins in folder order, b then a, to the top level after c.
    EXPECT_EQ(shelf["returnedNodeIds"], json({b, a}));
    ASSERT_EQ(shelf["favorites"].size(), 3u);
    EXPECT_EQ(shelf["favorites"][1]["id"], b);
    EXPECT_EQ(shelf["favorites"][2]["id"], a);

    // Recents: this user's visits, newest first.
    api->ok("POST", "/api/nodes/visit", {{"nodeId", a}});
    // The wait makes the two visit times differ, so the newest-first order is fixed.
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // visit times have millisecond steps
    api->ok("POST", "/api/nodes/visit", {{"nodeId", c}});
    shelf = api->ok("GET", "/api/shelf?workspaceId=" + ws);
    EXPECT_EQ(ids_of(shelf["recents"]), (std::vector<std::string>{c, a}));
    EXPECT_TRUE(shelf["recents"][0]["lastAccessedAt"].is_string());
    // The inbox stays empty because every node here belongs to this same user.
    EXPECT_EQ(shelf["inbox"].size(), 0u); // own nodes are not news
}

// Search ranking, snippets, title-only mode, label matches, the empty query, view matches, literal
// wildcards, and index updates after rename and delete.
TEST_P(GraphApi, SearchCases) {
    json a = node("주간 회의록", {{"body", "이번 주에는 Release 준비를 했다.\n다음 주 계획"}});
    json b = node("Release Notes", {{"body", "버전 1.2"}});
    json c = node("회고", {{"properties", {{{"name", "라벨"}, {"value", {"중요한 회의"}}}}}});
    node("Untitled");
    // The wait makes a's later edit time strictly newer than every other node's, so a leads the
    // empty-query list.
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // edit times have millisecond steps
    patch({{"nodeId", a["id"]}, {"icon", "📅"}});               // most recently edited

    // q must already be percent-encoded: it is appended to the URL as given.
    auto search = [&](const std::string& q, bool title_only = false) {
        std::string target = "/api/search?workspaceId=" + ws + "&q=" + q;
        if (title_only)
            target += "&titleOnly=1";
        return api->ok("GET", target);
    };
    // Korean substring, short (scan) and long (index).
    json r = search("%ED%9A%8C%EC%9D%98"); // "회의"
    // "회의" matches a's title and c's label value.
    EXPECT_EQ(r["nodes"].size(), 2u);
    EXPECT_EQ(r["nodes"][0]["id"], a["id"]);      // title hit before a label hit
    r = search("%EA%B0%84%20%ED%9A%8C%EC%9D%98"); // "간 회의"
    ASSERT_EQ(r["nodes"].size(), 1u);
    // Each search hit carries its group, type and view property values. Here they are the
    // defaults, since a's were never set.
    EXPECT_EQ(r["nodes"][0]["groups"], json({"미분류"}));
    EXPECT_EQ(r["nodes"][0]["type"], "문서");
    EXPECT_EQ(r["nodes"][0]["view"], "페이지");
    // Latin, case-insensitive; title hits rank first; a body hit carries a snippet.
    r = search("release");
    // b matches by title and ranks first. a matches only in its body.
    ASSERT_EQ(r["nodes"].size(), 2u);
    EXPECT_EQ(r["nodes"][0]["id"], b["id"]);
    EXPECT_EQ(r["nodes"][1]["id"], a["id"]);
    // The newline in the body is turned into a space in the snippet.
    EXPECT_EQ(r["nodes"][1]["snippet"], "이번 주에는 Release 준비를 했다. 다음 주 계획");
    // Title only.
    r = search("release", true);
    // The title-only flag drops the body hit.
    EXPECT_EQ(ids_of(r["nodes"]), std::vector<std::string>{b["id"]});
    r = search("%EC%A4%91%EC%9A%94"); // "중요", a label value
    EXPECT_EQ(ids_of(r["nodes"]), std::vector<std::string>{c["id"]});
    // A label hit does not count in title-only mode.
    EXPECT_EQ(search("%EC%A4%91%EC%9A%94", true)["nodes"].size(), 0u);
    // Empty query: recently edited first; no views.
    r = search("");
    // The empty query lists the four content nodes but not the home view node. a is first because
    // it was edited last.
    EXPECT_EQ(r["nodes"].size(), 4u);
    EXPECT_EQ(r["nodes"][0]["id"], a["id"]);
    EXPECT_EQ(r["nodes"][0]["icon"], "📅");
    // Views by name; wildcards are text.
    r = search("%EC%A0%84%EC%B2%B4"); // "전체"
    // The view match is the home view, recognised by its board layout.
    EXPECT_EQ(r["views"].size(), 1u);
    EXPECT_EQ(r["views"][0]["layout"], "board");
    // "%25" is a literal percent sign, and the second query is a quoted " OR ". Both are matched
    // as plain text, so neither matches any node.
    EXPECT_EQ(search("%25")["nodes"].size(), 0u);
    EXPECT_EQ(search("%22%20OR%20%22")["nodes"].size(), 0u);
    // The index follows renames and deletions.
    patch({{"nodeId", b["id"]}, {"title", "Changelog"}});
    // After the rename, the old title no longer matches and the new one does.
    EXPECT_EQ(search("release", true)["nodes"].size(), 0u);
    EXPECT_EQ(ids_of(search("changelog", true)["nodes"]), std::vector<std::string>{b["id"]});
    api->ok("DELETE", "/api/nodes", {{"workspaceId", ws}, {"viewId", home}, {"nodeId", a["id"]}});
    // a was deleted everywhere, so the phrase only its title contained matches nothing.
    EXPECT_EQ(search("%EA%B0%84%20%ED%9A%8C%EC%9D%98")["nodes"].size(), 0u); // "간 회의"
}

// Context replies must agree between plain and gzip encoding. They must also show the next change,
// whether it came through the service or was written directly to the database.
TEST_P(GraphApi, ContextRepliesFollowEveryChange) {
    json a = node("첫째");
    auto get = [&](const char* encoding) {
        auto reply = http_request(
            service->port(), "GET", "/api/context?workspaceId=" + ws + "&viewId=" + home,
            {{"authorization", "Bearer " + token}, {"accept-encoding", encoding}});
        EXPECT_EQ(reply.status, 200);
        // A gzip reply is decompressed with a 64 MiB output limit (64 << 20) before parsing. Any
        // other reply is parsed as it is.
        if (reply.headers["content-encoding"] == "gzip")
            return json::parse(gunzip(reply.body, 64 << 20).value());
        return reply.json();
    };
    json plain = get("identity");
    // Asked twice, so a second gzip reply is compared as well as the first.
    EXPECT_EQ(get("gzip, deflate"), plain);
    EXPECT_EQ(get("gzip, deflate"), plain);

    // A change through the service shows in the next reply, in either form.
    json b = node("둘째");
    // Nodes are listed in creation order, a before b.
    EXPECT_EQ(ids_of(get("gzip")["nodes"]), (std::vector<std::string>{a["id"], b["id"]}));
    EXPECT_EQ(get("identity"), get("gzip"));

    // So does one written straight to the database, as another process would.
    auto other = db::Database::open(service->database_url());
    ASSERT_TRUE(other.ok());
    auto renamed = (*other)->transaction([&](db::Connection& c) -> Status {
        TRY(c.execute("UPDATE nodes SET title = '바깥에서' WHERE id = ?",
                      {a["id"].get<std::string>()}));
        return {};
    });
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(get("gzip")["nodes"][0]["title"], "바깥에서");
    EXPECT_EQ(get("identity")["nodes"][0]["title"], "바깥에서");
}

// Definitions are kept between requests; every change, from this service or another process,
// shows in the next reply, and one rolled back never does.
TEST_P(GraphApi, PropertyChangesReachTheNextReply) {
    // Collects the property names in the order the node lists them.
    auto names = [](const json& node) {
        std::vector<std::string> out;
        for (const auto& p : node["properties"])
            out.push_back(p["name"]);
        return out;
    };
    // A node created before any user definition carries only the four system properties.
    ASSERT_EQ(node("처음")["properties"].size(), 4u);
    std::string memo =
        api->ok("POST", "/api/properties",
                {{"workspaceId", ws}, {"type", "text"}, {"name", "메모"}})["def"]["id"];
    // A new definition is appended after the system ones on nodes created after it.
    EXPECT_EQ(names(node("추가 뒤")).back(), "메모");

    auto other = db::Database::open(service->database_url());
    ASSERT_TRUE(other.ok());
    auto renamed = (*other)->transaction([&](db::Connection& c) -> Status {
        TRY(c.execute("UPDATE node_property_defs SET name = '바깥 이름' WHERE id = ?", {memo}));
        return {};
    });
    ASSERT_TRUE(renamed.ok());
    // The definition was renamed directly in the database, and the next created node already
    // carries the new name.
    EXPECT_EQ(names(node("바깥 변경 뒤")).back(), "바깥 이름");

    // Read inside a transaction that then fails: what it saw must not outlive it.
    auto failed = (*other)->transaction([&](db::Connection& c) -> Status {
        // Within the transaction the deleted definition is already gone, so only the four system
        // definitions are seen. The returned error rolls the transaction back, so the definition
        // and its outside name survive.
        TRY(c.execute("DELETE FROM node_property_defs WHERE id = ?", {memo}));
        auto seen = TRY(graph::load_defs(c, ws));
        EXPECT_EQ(seen->list().size(), 4u);
        return Error::internal("rolled back on purpose");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(names(node("되돌린 뒤")).back(), "바깥 이름");
    // The first node, created with four properties, is now listed with five: nodes are matched
    // against the current definitions when read.
    EXPECT_EQ(api->context(ws, home)["nodes"][0]["properties"].size(), 5u);

    api->ok("DELETE", "/api/properties", {{"workspaceId", ws}, {"defId", memo}});
    EXPECT_EQ(node("삭제 뒤")["properties"].size(), 4u);

    // The version goes with its workspace.
    api->ok("DELETE", "/api/workspaces", {{"workspaceId", ws}});
    // query_one gives an empty optional when no row matches. A false *left therefore means the
    // workspace's version row was deleted with it.
    auto left = (*other)->read([&](db::Connection& c) {
        return c.query_one("SELECT 1 FROM property_def_versions WHERE workspace_id = ?", {ws});
    });
    ASSERT_TRUE(left.ok());
    EXPECT_FALSE(*left);
}

// A kept view reply is brought up to date change by change instead of being written again, and
// then says what one written afresh says (edges compared as a set: their order is not kept).
TEST_P(GraphApi, KeptContextIsPatchedToWhatAFreshOneSays) {
    // Drives graph::build_context and graph::patch_context directly through a sequence of changes.
    // After each one, the patched reply must equal both a freshly built reply and the service's
    // own reply.
    std::string a = node("A", {{"position", {{"x", 1}, {"y", 1}}}})["id"];
    std::string b = node("B")["id"], c = node("C")["id"];
    std::string ab =
        api->ok("POST", "/api/edges",
                {{"workspaceId", ws}, {"fromNodeId", a}, {"toNodeId", b}})["edge"]["id"];
    auto database = db::Database::open(service->database_url());
    ASSERT_TRUE(database.ok());
    // A new workspace has one member, its creator, whose user id is used to load access below.
    auto owner = (*database)->read([&](db::Connection& conn) {
        return conn.query_one("SELECT user_id FROM workspace_members WHERE workspace_id = ?", {ws});
    });
    ASSERT_TRUE(owner.ok() && *owner);
    std::string user = (*owner)->text(0);
    // Sorts edges by id so that two replies differing only in edge order compare equal.
    auto normalized = [](const std::string& text) {
        json reply = json::parse(text);
        std::sort(reply["edges"].begin(), reply["edges"].end(),
                  [](const json& x, const json& y) { return x["id"] < y["id"]; });
        return reply;
    };
    // The kept reply is held as several text parts, joined here into one JSON text.
    auto text_of = [](const graph::KeptContext& kept) {
        std::string text;
        for (const auto& part : kept.reply.text_parts())
            text += *part;
        return text;
    };
    // Where these replies learn of changes: the feed table on SQLite; on PostgreSQL the changes
    // pushed to a listener of their own, as the service's are.
    std::unique_ptr<db::ChangeLog> log;
    // On PostgreSQL, changes reach a ChangeLog through a change feed started on this test's own
    // connection. The listening callback tells the log whether it is currently hearing
    // notifications.
    std::unique_ptr<realtime::ChangeFeed> feed;
    if (GetParam() == Backend::Postgres) {
        log = std::make_unique<db::ChangeLog>(
            [&](const std::string& marker) { return realtime::push_marker(**database, marker); });
        feed = realtime::start_change_feed(**database, service->database_url(),
                                           realtime::log_sink(*log),
                                           [&](bool listening) { log->set_listening(listening); })
                   .release_value();
    }
    // On SQLite, changes are read from the feed table. On PostgreSQL it first waits up to 5
    // seconds for the log to catch up, a non-fatal check, then reads from the log's current
    // position, or from -1 when it has none.
    auto changes = [&]() -> std::unique_ptr<graph::ChangeSource> {
        if (!log)
            return std::make_unique<graph::FeedTableChanges>();
        EXPECT_TRUE(log->catch_up(std::chrono::seconds(5)));
        return std::make_unique<graph::HeardChanges>(*log, log->position().value_or(-1));
    };
    // Builds a new kept reply of the home view for the owner, in one read transaction.
    auto build = [&]() {
        auto source = changes();
        return (*database)
            ->read([&](db::Connection& conn) -> Result<std::unique_ptr<graph::KeptContext>> {
                auto access = TRY(graph::Access::load(conn, user, ws));
                return graph::build_context(conn, access, home, source.get());
            })
            .release_value();
    };
    // Built once before any step. Each step then patches this same object.
    auto kept = build();
    auto sec = [&](const std::string& method, json body) {
        body["workspaceId"] = ws;
        body["viewId"] = home;
        return api->ok(method, "/api/sections", body);
    };
    std::string d, section;
    struct Step {
        const char* what;
        bool patched; // false: the change may alter the whole reply, which is written again
        // Runs the step's change through the service or the database. It may set d or section for
        // later steps.
        std::function<void()> change;
    };
    // Steps run in order and later steps depend on earlier ones. "new edge to it" needs d, and
    // "node expanded into a section" turns d into a section. The last two steps change definitions
    // or the view filter, which patch_context reports as not patched.
    const Step steps[] = {
        {"visit", true,
         [&] {
             api->ok("POST", "/api/nodes/visit", {{"nodeId", a}});
         }},
        {"pin", true,
         [&] {
             patch({{"nodeId", b}, {"isFavorite", true}});
         }},
        {"rename", true,
         [&] {
             patch({{"nodeId", a}, {"title", "A2"}});
         }},
        {"move", true,
         [&] {
             patch({{"nodeId", a}, {"viewId", home}, {"position", {{"x", 9}, {"y", 9}}}});
         }},
        {"new node", true, [&] { d = node("D")["id"]; }},
        {"new edge to it", true,
         [&] {
             api->ok("POST", "/api/edges",
                     {{"workspaceId", ws}, {"fromNodeId", d}, {"toNodeId", a}});
         }},
        {"edge re-attached", true,
         [&] {
             api->ok("PATCH", "/api/edges",
                     {{"workspaceId", ws}, {"edgeId", ab}, {"end", "to"}, {"nodeId", c}});
         }},
        {"edge reversed and labelled", true,
         [&] {
             api->ok("PATCH", "/api/edges",
                     {{"workspaceId", ws}, {"edgeId", ab}, {"reverse", true}});
             api->ok("PATCH", "/api/edges",
                     {{"workspaceId", ws}, {"edgeId", ab}, {"properties", {{"label", "x"}}}});
         }},
        {"section with a member", true,
         [&] {
             section = sec("POST", {{"title", "묶음"},
                                    {"position", {{"x", 0}, {"y", 0}}},
                                    {"size", {{"w", 460}, {"h", 320}}}})["section"]["id"];
             sec("PATCH", {{"nodeId", a},
                           {"position", {{"x", 20}, {"y", 20}}},
                           {"boardSectionIds", {section}},
                           {"insideSectionIds", {section}}});
         }},
        {"node expanded into a section", true,
         [&] {
             sec("PATCH", {{"sectionId", d},
                           {"position", {{"x", 600}, {"y", 0}}},
                           {"size", {{"w", 460}, {"h", 320}}}});
         }},
        {"group set", true,
         [&] {
             // props[0] is the group property. Setting it to a one-element array assigns b to a
             // group.
             json props = api->ok("GET", "/api/nodes?nodeId=" + b)["node"]["properties"];
             props[0]["value"] = json({"디자인"});
             patch({{"nodeId", b}, {"properties", props}});
         }},
        {"sub-page", true,
         [&] {
             api->create_node(ws, {{"title", "하위"}, {"parentNodeId", a}});
         }},
        {"archived", true,
         [&] {
             // Without a viewId this archives c. The next step, with a viewId, deletes a
             // everywhere.
             api->ok("DELETE", "/api/nodes", {{"workspaceId", ws}, {"nodeId", c}});
         }},
        {"deleted everywhere", true,
         [&] {
             api->ok("DELETE", "/api/nodes",
                     {{"workspaceId", ws}, {"viewId", home}, {"nodeId", a}});
         }},
        {"edge deleted", true,
         [&] {
             // The edge is created and deleted within one step, so the patched reply must show
             // neither.
             std::string e =
                 api->ok("POST", "/api/edges",
                         {{"workspaceId", ws}, {"fromNodeId", b}, {"toNodeId", d}})["edge"]["id"];
             api->ok("DELETE", "/api/edges", {{"workspaceId", ws}, {"edgeId", e}});
         }},
        {"written by another process", true,
         [&] {
             auto other = db::Database::open(service->database_url());
             ASSERT_TRUE(other.ok());
             ASSERT_TRUE(
                 (*other)
                     ->transaction([&](db::Connection& conn) -> Status {
                         TRY(conn.execute("UPDATE nodes SET title = '바깥' WHERE id = ?", {b}));
                         return {};
                     })
                     .ok());
         }},
        {"new property", false,
         [&] {
             api->ok("POST", "/api/properties",
                     {{"workspaceId", ws}, {"type", "text"}, {"name", "메모"}});
         }},
        {"view filtered", false,
         [&] {
             api->ok("PATCH", "/api/views",
                     {{"workspaceId", ws},
                      {"viewId", home},
                      {"filter", {{{"property", "title"}, {"op", "contains"}, {"value", "D"}}}}});
         }},
    };
    // For each step: apply the change, collect the changes since, and patch the kept reply.
    // patch_context returns whether it could patch. When it could not, the kept reply is rebuilt,
    // so the comparison below still checks the rebuilt reply.
    for (const auto& step : steps) {
        step.change();
        auto source = changes();
        auto patched = (*database)->read([&](db::Connection& conn) -> Result<bool> {
            auto access = TRY(graph::Access::load(conn, user, ws));
            return graph::patch_context(conn, access, *kept, *source);
        });
        ASSERT_TRUE(patched.ok()) << step.what;
        EXPECT_EQ(*patched, step.patched) << step.what;
        if (!*patched)
            kept = build();
        json fresh = normalized(text_of(*build()));
        EXPECT_EQ(normalized(text_of(*kept)), fresh) << step.what;
        // The service's own kept reply agrees.
        auto reply = http_request(
            service->port(), "GET", "/api/context?workspaceId=" + ws + "&viewId=" + home,
            {{"authorization", "Bearer " + token}, {"accept-encoding", "gzip"}});
        // The service's reply is requested with gzip, so its body is decompressed before
        // comparison.
        EXPECT_EQ(normalized(gunzip(reply.body, 64 << 20).value()), fresh) << step.what;
    }
    json last = normalized(text_of(*kept));
    // After c is archived, a deleted and the filter applied, only d's title contains "D", so d is
    // the only node left.
    EXPECT_EQ(ids_of(last["nodes"]), std::vector<std::string>{d});
    // The two sections are the plain one and the one backed by node d.
    EXPECT_EQ(last["sections"].size(), 2u);
}

// One instance of every test per available backend, named by backend_name so each run shows which
// database it used.
INSTANTIATE_TEST_SUITE_P(Backends, GraphApi, ::testing::ValuesIn(available_backends()),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
} // namespace tsm::testing
