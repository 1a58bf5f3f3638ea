/*
 * Keeps node data in the shapes the client expects. Stored property lists are cleaned into entries
 * with id, name, type and value, and the system properties (group, type, view, tags) are found by
 * id or by any of their known names. Legacy type values are mapped to an identity and a view.
 * reconcile_node_properties lays a node's entries over the workspace definitions, applying
 * defaults and group scopes, while access_groups reads the raw group value. View nodes become a
 * settings object through normalize_view_node, whose filter rules pass through
 * normalize_filter_rules and is_rule_ready.
 */
#include "graph/node_model.h"

#include <algorithm>
#include <array>

namespace tsm::graph {

// Group value that marks a node as ungrouped; access_groups drops it, so it never counts as an
// access group.
const char* const kUngroupedGroup = "미분류";
// Node type that marks a view node; nodes_api compares derived and stored node types against it.
const char* const kViewType = "뷰";

namespace {

// The property types clean_property_entries accepts; any other type, including a missing one,
// becomes "text".
constexpr std::array<const char*, 8> kTypes = {"text",   "number",       "checkbox", "date",
                                               "select", "multi_select", "status",   "url"};
// Filter operators normalize_filter_rules keeps; an unknown or missing op is rewritten to
// "exists".
constexpr std::array<const char*, 6> kFilterOps = {"exists", "eq",    "contains",
                                                   "before", "after", "between"};

// Each system key with the entry names that identify it; the first name in each list is the name
// system_property_defs gives that key.
struct SystemNames {
    const char* key;
    std::vector<std::string> names;
};

// Initialized on the first call and shared by every later call.
const std::vector<SystemNames>& system_names() {
    static const std::vector<SystemNames> names = {
        {"group", {"소속", "그룹"}},
        {"type", {"유형"}},
        {"view", {"타입", "뷰"}},
        {"tags", {"라벨", "태그"}},
    };
    return names;
}

// Returns the name list for a system key, or nullptr for any other key, which callers read as "not
// a system property".
const std::vector<std::string>* names_of(std::string_view key) {
    for (const auto& s : system_names())
        if (key == s.key)
            return &s.names;
    return nullptr;
}

// Maps one code point to its lower-case form by range arithmetic: 'Á' (0xC1) gives 0xE1, Greek
// 0x391 gives 0x3B1, Cyrillic 0x410 gives 0x430. Code points outside the handled ranges, and ones
// already lower case, come back unchanged.
uint32_t lower_code_point(uint32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    // 0xD7 sits inside the upper-case block but has no lower-case partner, so it is skipped.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    if (c == 0x178) // Ÿ pairs with ÿ, far from the pairs around it
        return 0xFF;
    // Latin Extended-A pairs upper and lower case as neighbours; the excluded code points do not
    // follow that pairing and are left alone.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // In these two stretches the upper-case letter is on the odd code point, elsewhere on the
        // even one: 0x139 gives 0x13A and 0x100 gives 0x101, while 0x13A or 0x101 is returned as
        // is.
        bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_upper)
            return (c % 2 == 1) ? c + 1 : c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    // 0x3A2 is unassigned, so only the real capitals in this range are shifted.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    // The 0x400–0x40F block lowers to 0x450–0x45F, 80 above, unlike the main alphabet's shift of
    // 32.
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

// Encodes a code point as UTF-8 in one to four bytes. lower only passes results of two-byte input,
// all below 0x800, so there it writes one or two bytes.
void append_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A missing entry, null, an empty string and an empty array count as "no value". false, 0 and an
// empty object count as set, so they keep defaults from applying in reconcile_node_properties.
bool is_empty_value(const json* v) {
    return v == nullptr || v->is_null() ||
           (v->is_string() && v->get_ref<const std::string&>().empty()) ||
           (v->is_array() && v->empty());
}

// Keeps only the string items of an array, still as JSON. A non-array gives an empty array, so
// callers can pass a missing field as null.
json string_list(const json& v) {
    json out = json::array();
    if (v.is_array())
        for (const auto& item : v)
            if (item.is_string())
                out.push_back(item);
    return out;
}

// Same filtering as string_list but into std::string; a non-array yields an empty vector.
std::vector<std::string> to_strings(const json& v) {
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& item : v)
            if (item.is_string())
                out.push_back(item.get<std::string>());
    return out;
}

} // namespace

// Unset optionals are written as null rather than left out, so every key is present in the result.
json def_json(const PropertyDef& def) {
    json out = {{"id", def.id},
                {"name", def.name},
                {"type", def.type},
                {"options", def.options},
                {"sort", def.sort},
                {"key", def.key ? json(*def.key) : json(nullptr)},
                {"isSystem", def.is_system},
                {"defaultValue", def.default_value ? json(*def.default_value) : json(nullptr)},
                {"scopeGroups", def.scope_groups ? json(*def.scope_groups) : json(nullptr)}};
    return out;
}

// Missing fields take defaults: empty id and name, "text" type, sort 0. sort, key, defaultValue
// and scopeGroups are also ignored when they have the wrong type. The type is not checked against
// kTypes. An empty scopeGroups array becomes an empty list rather than an absent one, and
// reconcile_node_properties then leaves that definition out for every node.
PropertyDef def_from_json(const json& v) {
    PropertyDef def;
    def.id = v.value("id", "");
    def.name = v.value("name", "");
    def.type = v.value("type", "text");
    def.options = to_strings(v.value("options", json::array()));
    def.sort = v.contains("sort") && v["sort"].is_number() ? v["sort"].get<double>() : 0;
    if (v.contains("key") && v["key"].is_string())
        def.key = v["key"].get<std::string>();
    def.is_system = v.value("isSystem", false);
    if (v.contains("defaultValue") && v["defaultValue"].is_string())
        def.default_value = v["defaultValue"].get<std::string>();
    if (v.contains("scopeGroups") && v["scopeGroups"].is_array())
        def.scope_groups = to_strings(v["scopeGroups"]);
    return def;
}

// Built positionally in PropertyDef field order: id, name, type, options, sort, key, is_system,
// default, scope. The sorts -1000, -999, -998 and -996 put them ahead of any definition with a
// larger sort. The tags default of "" later reconciles to null.
std::vector<PropertyDef> system_property_defs() {
    PropertyDef group{{}, "소속", "multi_select", {"미분류"}, -1000, "group", true, "미분류", {}};
    PropertyDef type{{},
                     "유형",
                     "select",
                     {"문서", "스킬", "에이전트", "태스크", "실행", "결정", "메모", "아티팩트",
                      "뷰", "소속", "유형", "섹션", "soul"},
                     -999,
                     "type",
                     true,
                     "문서",
                     {}};
    PropertyDef view{
        {},   "타입", "select", {"페이지", "그래프", "캘린더", "코드", "테이블", "차트"},
        -998, "view", true,     "페이지",
        {}};
    PropertyDef tags{{}, "라벨", "multi_select", {}, -996, "tags", true, "", {}};
    return {group, type, view, tags};
}

bool is_property_type(std::string_view type) {
    return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// Strips ASCII whitespace at both ends. An empty or all-whitespace input gives an empty string, so
// "  " counts as blank for is_rule_ready.
std::string trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

// Walks UTF-8 by lead byte. ASCII is lowered directly; a two-byte sequence is decoded, lowered
// with lower_code_point and re-encoded. Three- and four-byte sequences, stray continuation bytes
// and sequences cut off by the end are copied unchanged. Example: "ÉCOLE" becomes "école".
std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        // Sequence length from the lead byte: 0xF0 and above is four, 0xE0 and above three, 0xC0
        // and above two; 0x80–0xBF cannot start a sequence and is taken as a single byte.
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (len == 1 || i + len > text.size()) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte (5, 4 or 3 of them) and appends six bits from
        // each continuation byte.
        uint32_t c = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (len == 2)
            append_utf8(out, lower_code_point(c));
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// Both sides go through lower, so only the case folding lower performs makes two strings equal.
bool iequals(std::string_view a, std::string_view b) {
    return lower(a) == lower(b);
}

// Accepts the array form or the legacy object form and returns a new array; any other input yields
// an empty array.
json clean_property_entries(const json& raw) {
    json out = json::array();
    if (raw.is_array()) {
        // Counts only invented ids, so [{}, {id:"a"}, {}] gets prop_1, a, prop_2; the numbering
        // restarts on every call.
        int invented = 0;
        for (const auto& e : raw) {
            if (!e.is_object())
                continue;
            std::string type =
                e.contains("type") && e["type"].is_string() ? e["type"].get<std::string>() : "";
            if (!is_property_type(type))
                type = "text";
            // The name keeps only a string. The value is copied as any JSON type, and a missing
            // value becomes null.
            json entry = {
                {"id", e.contains("id") && e["id"].is_string()
                           ? e["id"].get<std::string>()
                           : "prop_" + std::to_string(++invented)},
                {"name", e.contains("name") && e["name"].is_string() ? e["name"] : json("")},
                {"type", type},
                {"value", e.contains("value") ? e["value"] : json(nullptr)}};
            // hiddenOnCard is written only when it is exactly true, so false and non-booleans
            // leave the key out.
            if (e.contains("hiddenOnCard") && e["hiddenOnCard"].is_boolean() &&
                e["hiddenOnCard"].get<bool>())
                entry["hiddenOnCard"] = true;
            // Options survive only on select and multi_select entries, and only their string
            // items.
            if ((type == "select" || type == "multi_select") && e.contains("options") &&
                e["options"].is_array())
                entry["options"] = string_list(e["options"]);
            out.push_back(std::move(entry));
        }
    } else if (raw.is_object()) {
        int invented = 0;
        for (const auto& [name, v] : raw.items()) {
            // In the object form, null stays null and strings pass through. Anything else is
            // stored as its JSON text, so {"n": 3} becomes a text entry named "n" with the value
            // "3".
            json value = v.is_null() ? json(nullptr) : v.is_string() ? v : json(v.dump());
            out.push_back({{"id", "prop_" + std::to_string(++invented)},
                           {"name", name},
                           {"type", "text"},
                           {"value", value}});
        }
    }
    return out;
}

// Non-strings, empty strings and the page-like values become "문서", the listed older names are
// renamed, and any other string passes through unchanged.
std::string legacy_type_to_identity(const json& value) {
    if (!value.is_string())
        return "문서";
    const auto& v = value.get_ref<const std::string&>();
    if (v.empty() || v == "페이지" || v == "코드" || v == "테이블")
        return "문서";
    if (v == "타입")
        return "유형";
    if (v == "그룹")
        return "소속";
    if (v == "그래프" || v == "캘린더")
        return "뷰";
    return v;
}

// Only the three named views survive as they are. "코드" and "soul" become "코드", and everything
// else, non-strings included, becomes "페이지".
std::string legacy_type_to_view(const json& value) {
    std::string v = value.is_string() ? value.get<std::string>() : "";
    if (v == "그래프" || v == "캘린더" || v == "테이블")
        return v;
    if (v == "코드" || v == "soul")
        return "코드";
    return "페이지";
}

// Scans the entries in order and stops at the first one whose id equals the key or whose lowered
// name equals a lowered system name for it. That first hit decides: without a value key the result
// is nullptr, even if a later entry would match with a value. The pointer points into entries.
const json* find_system_value(const json& entries, std::string_view key) {
    const auto* names = names_of(key);
    if (!names || !entries.is_array())
        return nullptr;
    for (const auto& e : entries) {
        if (!e.is_object())
            continue;
        bool hit =
            e.contains("id") && e["id"].is_string() && e["id"].get_ref<const std::string&>() == key;
        if (!hit && e.contains("name") && e["name"].is_string()) {
            std::string name = lower(e["name"].get_ref<const std::string&>());
            for (const auto& n : *names)
                hit = hit || name == lower(n);
        }
        if (hit)
            return e.contains("value") ? &e["value"] : nullptr;
    }
    return nullptr;
}

static bool non_empty_text(const json* v) {
    return v && v->is_string() && !v->get_ref<const std::string&>().empty();
}

// An empty or non-string type counts as absent and yields "문서"; otherwise the legacy mapping
// applies.
std::string node_type_value(const json& entries) {
    const json* t = find_system_value(entries, "type");
    return non_empty_text(t) ? legacy_type_to_identity(*t) : "문서";
}

// An explicit view value wins. Without one the view is derived from the type, and with neither the
// node is a page; the view text is not checked against known views.
std::string node_view_value(const json& entries) {
    const json* v = find_system_value(entries, "view");
    if (non_empty_text(v))
        return v->get<std::string>();
    const json* t = find_system_value(entries, "type");
    if (non_empty_text(t))
        return legacy_type_to_view(*t);
    return "페이지";
}

bool is_schema_type(std::string_view type) {
    return type == "유형" || type == "소속" || type == "타입" || type == "그룹" || type == "섹션";
}

// Rules keep their order. A rule without a non-empty string property is dropped, while an unknown
// op is kept and rewritten to exists. Only string value and valueEnd are copied, so a numeric
// bound disappears.
json normalize_filter_rules(const json& raw) {
    json out = json::array();
    if (!raw.is_array())
        return out;
    for (const auto& r : raw) {
        if (!r.is_object())
            continue;
        std::string property = r.contains("property") && r["property"].is_string()
                                   ? r["property"].get<std::string>()
                                   : "";
        std::string op = r.contains("op") && r["op"].is_string() ? r["op"].get<std::string>() : "";
        if (std::find(kFilterOps.begin(), kFilterOps.end(), op) == kFilterOps.end())
            op = "exists";
        if (property.empty())
            continue;
        json rule = {{"property", property}, {"op", op}};
        if (r.contains("value") && r["value"].is_string())
            rule["value"] = r["value"];
        if (r.contains("valueEnd") && r["valueEnd"].is_string())
            rule["valueEnd"] = r["valueEnd"];
        out.push_back(std::move(rule));
    }
    return out;
}

// A blank property is never ready, and exists needs nothing more. between needs at least one
// non-blank end, so a rule with only valueEnd is ready. Every other op, including one outside
// kFilterOps, needs a non-blank value.
bool is_rule_ready(const json& rule) {
    if (!rule.is_object() || !rule.contains("property") || !rule["property"].is_string() ||
        trim(rule["property"].get<std::string>()).empty())
        return false;
    std::string op = rule.value("op", "");
    if (op == "exists")
        return true;
    auto set = [&](const char* name) {
        return rule.contains(name) && rule[name].is_string() &&
               !trim(rule[name].get<std::string>()).empty();
    };
    if (op == "between")
        return set("value") || set("valueEnd");
    return set("value");
}

// Properties are cleaned first so the system lookups see the array form. Content that is not an
// object is treated as empty, and each setting falls back to a default when its field is missing
// or has the wrong type.
json normalize_view_node(const RawViewNode& raw) {
    json properties = clean_property_entries(raw.properties);
    const json* v = find_system_value(properties, "view");
    const json* t = find_system_value(properties, "type");
    auto is = [](const json* x, const char* text) { return x && x->is_string() && *x == text; };
    // Calendar wins if either the view or the type says "캘린더"; table needs the view value;
    // anything else is a board.
    std::string layout = is(v, "캘린더") || is(t, "캘린더") ? "calendar"
                         : is(v, "테이블")                  ? "table"
                                                            : "board";
    json c = raw.content.is_object() ? raw.content : json::object();
    // A default view is recognised only by the "view:home:" prefix of its external id, without
    // checking which workspace follows it.
    bool is_default = raw.external_id && raw.external_id->rfind("view:home:", 0) == 0;
    auto text_or_null = [&](const char* name) {
        return c.contains(name) && c[name].is_string() ? c[name] : json(nullptr);
    };
    auto non_blank_or_null = [&](const char* name) {
        return c.contains(name) && c[name].is_string() && !trim(c[name].get<std::string>()).empty()
                   ? c[name]
                   : json(nullptr);
    };
    auto exactly_true = [&](const char* name) {
        return c.contains(name) && c[name].is_boolean() && c[name].get<bool>();
    };
    auto member = [&](const char* name) {
        return c.contains(name) && c[name].is_string() ? c[name].get<std::string>() : std::string();
    };
    // An unset or unknown membership follows the layout: calendar and table default to all, a
    // board to placed.
    std::string membership = member("membership");
    if (membership != "all" && membership != "placed")
        membership = layout == "calendar" || layout == "table" ? "all" : "placed";
    std::string graph_mode = member("graphMode");
    // An unset or unknown graph mode is network for the default view and board otherwise.
    if (graph_mode != "board" && graph_mode != "network")
        graph_mode = is_default ? "network" : "board";
    return {{"id", raw.id},
            {"workspaceId", raw.workspace_id ? json(*raw.workspace_id) : json(nullptr)},
            {"name", raw.title},
            {"layout", layout},
            {"filter", normalize_filter_rules(c.contains("filter") ? c["filter"] : json())},
            {"dateProp", text_or_null("dateProp")},
            {"visibleProps", string_list(c.contains("visibleProps") ? c["visibleProps"] : json())},
            {"calendarMode", member("calendarMode") == "week" ? "week" : "month"},
            {"fullTitle", exactly_true("fullTitle")},
            {"colorProp", non_blank_or_null("colorProp")},
            {"sortProp", non_blank_or_null("sortProp")},
            {"sortDir", member("sortDir") == "desc" ? "desc" : "asc"},
            {"membership", membership},
            {"graphMode", graph_mode},
            {"snap", exactly_true("snap")},
            {"isDefault", is_default}};
}

// Reverse of the layout rule in normalize_view_node; an unknown layout gives nullopt.
std::optional<std::string> view_value_for_layout(std::string_view layout) {
    if (layout == "board")
        return "그래프";
    if (layout == "calendar")
        return "캘린더";
    if (layout == "table")
        return "테이블";
    return std::nullopt;
}

// Returns one entry per definition, in definition order. Stored entries that match no definition
// are dropped, and scoped definitions are left out unless the node shares one of their groups.
json reconcile_node_properties(const json& entries, const std::vector<PropertyDef>& defs) {
    // by_id holds the first entry with each id and by_name the last entry with each lowered name,
    // so a repeated name resolves to the later entry.
    std::vector<std::pair<std::string, const json*>> by_id, by_name;
    if (entries.is_array()) {
        for (const auto& e : entries) {
            if (!e.is_object())
                continue;
            if (e.contains("id") && e["id"].is_string()) {
                const auto& id = e["id"].get_ref<const std::string&>();
                if (std::none_of(by_id.begin(), by_id.end(),
                                 [&](auto& p) { return p.first == id; }))
                    by_id.emplace_back(id, &e);
            }
            if (e.contains("name") && e["name"].is_string()) {
                std::string name = lower(e["name"].get_ref<const std::string&>());
                auto it = std::find_if(by_name.begin(), by_name.end(),
                                       [&](auto& p) { return p.first == name; });
                if (it != by_name.end())
                    it->second = &e;
                else
                    by_name.emplace_back(name, &e);
            }
        }
    }
    auto find = [](const auto& index, const std::string& k) -> const json* {
        for (const auto& [key, e] : index)
            if (key == k)
                return e;
        return nullptr;
    };
    // Lookup order is exact id first, then each known system name for a system definition, then
    // the definition's own name. Example: with no entry named "라벨", an entry named "태그" still
    // fills the tags definition.
    auto lookup = [&](const PropertyDef& def) -> const json* {
        if (const json* hit = find(by_id, def.id))
            return hit;
        if (def.is_system && def.key) {
            if (const auto* names = names_of(*def.key))
                for (const auto& n : *names)
                    if (const json* hit = find(by_name, lower(n)))
                        return hit;
        }
        return find(by_name, lower(def.name));
    };
    auto value_of = [&](const PropertyDef& def) -> const json* {
        const json* e = lookup(def);
        return e && e->contains("value") ? &(*e)["value"] : nullptr;
    };

    std::vector<std::string> groups;
    const PropertyDef* group_def = nullptr;
    const PropertyDef* type_def = nullptr;
    // Uses the first system definition keyed group and the first keyed type; later ones are
    // ignored. Comparing an unset optional key with a string yields false.
    for (const auto& d : defs) {
        if (d.is_system && d.key == "group" && !group_def)
            group_def = &d;
        if (d.is_system && d.key == "type" && !type_def)
            type_def = &d;
    }
    // Groups are collected before the main loop because scope filtering needs them. An array keeps
    // its non-empty strings, a single string becomes one group, and with neither the group default
    // fills in.
    if (group_def) {
        const json* gv = value_of(*group_def);
        if (gv && gv->is_array()) {
            for (const auto& g : *gv)
                if (g.is_string() && !g.get_ref<const std::string&>().empty())
                    groups.push_back(g.get<std::string>());
        } else if (non_empty_text(gv)) {
            groups.push_back(gv->get<std::string>());
        }
        if (groups.empty() && group_def->default_value && !group_def->default_value->empty())
            groups.push_back(*group_def->default_value);
    }
    // The raw, unmapped type value, kept so that an empty view can be derived from it.
    const json* raw_type = type_def ? value_of(*type_def) : nullptr;

    json out = json::array();
    for (const auto& def : defs) {
        // An empty scope list never matches, so such a definition is always left out.
        if (def.scope_groups) {
            bool shared =
                std::any_of(def.scope_groups->begin(), def.scope_groups->end(), [&](auto& g) {
                    return std::find(groups.begin(), groups.end(), g) != groups.end();
                });
            if (!shared)
                continue;
        }
        const json* n = value_of(def);
        json value;
        // A string type, even an empty one, is mapped to an identity, and an empty view is derived
        // from the raw type. Other empty values take the default: multi_select gets a one-item
        // array, or null for an empty default; other types get the default text, even "", or null
        // when none is set. The group default "미분류" thus yields ["미분류"], and the tags default ""
        // yields null.
        if (def.is_system && def.key == "type" && n && n->is_string()) {
            value = legacy_type_to_identity(*n);
        } else if (def.is_system && def.key == "view" && is_empty_value(n) && raw_type &&
                   raw_type->is_string()) {
            value = legacy_type_to_view(*raw_type);
        } else if (is_empty_value(n)) {
            bool has_default = def.default_value && !def.default_value->empty();
            if (def.type == "multi_select")
                value = has_default ? json::array({*def.default_value}) : json(nullptr);
            else
                value = def.default_value ? json(*def.default_value) : json(nullptr);
        } else {
            value = *n;
        }
        // Name, type and options come from the definition, not from the stored entry.
        json entry = {{"id", def.id}, {"name", def.name}, {"type", def.type}, {"value", value}};
        if (def.type == "select" || def.type == "multi_select")
            entry["options"] = def.options;
        if (def.is_system)
            entry["isSystem"] = true;
        if (def.scope_groups)
            entry["scopeGroups"] = *def.scope_groups;
        out.push_back(std::move(entry));
    }
    return out;
}

// Reads the raw entries, so group defaults do not count here. Each string is trimmed, and blanks,
// "미분류" and duplicates are skipped, keeping the order of first appearance.
std::vector<std::string> access_groups(const json& entries) {
    std::vector<std::string> out;
    const json* gv = find_system_value(entries, "group");
    auto add = [&](const json& g) {
        if (!g.is_string())
            return;
        std::string name = trim(g.get<std::string>());
        if (!name.empty() && name != kUngroupedGroup &&
            std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    };
    if (gv && gv->is_array())
        for (const auto& g : *gv)
            add(g);
    else if (gv)
        add(*gv);
    return out;
}

} // namespace tsm::graph
