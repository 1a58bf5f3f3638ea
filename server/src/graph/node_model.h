#pragma once
// The node rules the client also applies (types, views, view settings, property reconciliation),
// so that what the service filters and returns agrees with what the client shows.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsm::graph {

using nlohmann::json;

struct PropertyDef {
    std::string id;
    std::string name;
    std::string type = "text";
    std::vector<std::string> options;
    double sort = 0;
    std::optional<std::string> key;
    bool is_system = false;
    std::optional<std::string> default_value;
    std::optional<std::vector<std::string>> scope_groups;
};

json def_json(const PropertyDef& def);
PropertyDef def_from_json(const json& value);

// The four definitions every workspace starts with (ids left empty).
std::vector<PropertyDef> system_property_defs();

extern const char* const kUngroupedGroup; // "미분류"
extern const char* const kViewType;       // "뷰"

bool is_property_type(std::string_view type);
std::string trim(std::string_view text);
// Lower case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; Hangul has no case.
std::string lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

// A stored property list cleaned entry by entry; the legacy object form becomes text entries.
json clean_property_entries(const json& raw);

std::string legacy_type_to_identity(const json& value);
std::string legacy_type_to_view(const json& value);
// The value of a system property ("group", "type", "view", "tags") on a node, or nullptr.
const json* find_system_value(const json& entries, std::string_view key);
std::string node_type_value(const json& entries);
std::string node_view_value(const json& entries);
bool is_schema_type(std::string_view type);

json normalize_filter_rules(const json& raw);
bool is_rule_ready(const json& rule);

struct RawViewNode {
    std::string id;
    std::string title;
    std::optional<std::string> external_id;
    std::optional<std::string> workspace_id;
    json properties;
    json content;
};
json normalize_view_node(const RawViewNode& raw);
// The membership graph view value for a View layout, and back.
std::optional<std::string> view_value_for_layout(std::string_view layout);

json reconcile_node_properties(const json& entries, const std::vector<PropertyDef>& defs);
// Groups that decide who may see a node: its explicit group values, without "미분류".
std::vector<std::string> access_groups(const json& entries);

} // namespace tsm::graph
