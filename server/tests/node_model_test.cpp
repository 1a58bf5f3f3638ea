// The node rules checked against the vectors the client's tests read too.

#include <gtest/gtest.h>

#include <fstream>

#include "graph/node_model.h"

namespace tsm::graph {
namespace {

// Parses node-model.json from the test vectors directory once, on first use, and shares the result
// across tests; a missing or malformed file makes json::parse throw.
const json& vectors() {
    static const json v = [] {
        std::ifstream in(std::string(TESSAMER_TEST_VECTORS_DIR) + "/node-model.json");
        return json::parse(in);
    }();
    return v;
}

// Converts each vector definition with def_from_json and keeps their order.
std::vector<PropertyDef> defs_of(const json& list) {
    std::vector<PropertyDef> defs;
    for (const auto& d : list)
        defs.push_back(def_from_json(d));
    return defs;
}

TEST(NodeModel, LegacyTypeToIdentity) {
    for (const auto& c : vectors()["legacyTypeToIdentity"])
        EXPECT_EQ(legacy_type_to_identity(c[0]), c[1].get<std::string>()) << c.dump();
}

TEST(NodeModel, LegacyTypeToView) {
    for (const auto& c : vectors()["legacyTypeToView"])
        EXPECT_EQ(legacy_type_to_view(c[0]), c[1].get<std::string>()) << c.dump();
}

TEST(NodeModel, NodeIdentity) {
    for (const auto& c : vectors()["nodeIdentity"]) {
        // Each vector carries a name for SCOPED_TRACE, so a failure reports which vector broke.
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(node_type_value(c["properties"]), c["type"].get<std::string>());
        EXPECT_EQ(node_view_value(c["properties"]), c["view"].get<std::string>());
        EXPECT_EQ(is_schema_type(node_type_value(c["properties"])), c["schema"].get<bool>());
    }
}

TEST(NodeModel, IsRuleReady) {
    for (const auto& c : vectors()["isRuleReady"])
        EXPECT_EQ(is_rule_ready(c[0]), c[1].get<bool>()) << c.dump();
}

TEST(NodeModel, NormalizeViewNode) {
    for (const auto& c : vectors()["normalizeViewNode"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const json& in = c["input"];
        RawViewNode raw;
        raw.id = in["id"];
        // title defaults to empty when absent; external_id and workspace_id are set only when they
        // are strings, so null or missing values leave them unset.
        raw.title = in.value("title", "");
        if (in["external_id"].is_string())
            raw.external_id = in["external_id"].get<std::string>();
        if (in["workspace_id"].is_string())
            raw.workspace_id = in["workspace_id"].get<std::string>();
        raw.properties = in["properties"];
        raw.content = in["content"];
        EXPECT_EQ(normalize_view_node(raw), c["expect"]);
    }
}

TEST(NodeModel, ReconcileNodeProperties) {
    for (const auto& c : vectors()["reconcileNodeProperties"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        // A case may bring its own defs; otherwise the shared defs list from the vectors file is
        // used.
        auto defs = defs_of(c.contains("defs") ? c["defs"] : vectors()["defs"]);
        EXPECT_EQ(reconcile_node_properties(c["entries"], defs), c["expect"]);
    }
}

TEST(NodeModel, SystemDefinitionsMatchTheClients) {
    auto defs = defs_of(vectors()["defs"]);
    auto system = system_property_defs();
    // Exactly four system definitions, each found by key among the shared defs and compared field
    // by field; the second must carry 13 options.
    ASSERT_EQ(system.size(), 4u);
    for (const auto& s : system) {
        auto it = std::find_if(defs.begin(), defs.end(), [&](auto& d) { return d.key == s.key; });
        ASSERT_NE(it, defs.end());
        EXPECT_EQ(it->name, s.name);
        EXPECT_EQ(it->type, s.type);
        EXPECT_EQ(it->sort, s.sort);
        EXPECT_EQ(it->default_value, s.default_value);
    }
    EXPECT_EQ(system[1].options.size(), 13u);
}

TEST(NodeModel, AccessGroupsLeaveOutUngrouped) {
    json entries = json::parse(R"([{"id":"x","name":"그룹","value":["A","미분류"," B ","A"]}])");
    // Per the expected result, values are trimmed, duplicates are dropped and the 미분류 entry is
    // left out, in first-seen order; an empty entry list gives no groups.
    EXPECT_EQ(access_groups(entries), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(access_groups(json::array()).empty());
}

TEST(NodeModel, LowerFoldsLatinGreekCyrillicButKeepsHangul) {
    // Capitals in Latin, Greek and Cyrillic are folded while Hangul passes through unchanged; the
    // second check covers capitals beyond Latin-1.
    EXPECT_EQ(lower("ÀBÇ Ωμέγα ДОМ 회의 Ā"), "àbç ωμέγα дом 회의 ā");
    EXPECT_EQ(lower("ŸŹŁ"), "ÿźł");
}

} // namespace
} // namespace tsm::graph
