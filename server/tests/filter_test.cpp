// Filter rule semantics, one row per rule and node value.

#include <gtest/gtest.h>

#include "graph/filter.h"

namespace tsm::graph {
namespace {

// Builds the definitions every case is matched against: the system definitions with their first
// four ids replaced by short ones, plus one definition of each type the rules exercise. Indexing
// d[0] to d[3] needs system_property_defs() to return at least four entries.
std::vector<PropertyDef> defs() {
    auto d = system_property_defs();
    d[0].id = "g";
    d[1].id = "t";
    d[2].id = "v";
    d[3].id = "l";
    // Each added entry gives an id, a display name and a type such as status or multi_select.
    // Rules and most entries refer to the name, so a rule on "상태" reaches the definition with id
    // "s".
    d.push_back({"s", "상태", "status", {}, 1, {}, false, {}, {}});
    // This is the only added definition that lists options, "x" and "y". The membership cases
    // expect a stored ["xx"] not to contain "x", so list items are compared whole, not as
    // substrings.
    d.push_back({"m", "태그들", "multi_select", {"x", "y"}, 2, {}, false, {}, {}});
    d.push_back({"c", "완료", "checkbox", {}, 3, {}, false, {}, {}});
    d.push_back({"n", "Score", "number", {}, 4, {}, false, {}, {}});
    d.push_back({"d", "마감", "date", {}, 5, {}, false, {}, {}});
    d.push_back({"x", "메모", "text", {}, 6, {}, false, {}, {}});
    // The last field scopes this definition to group A. The two scoped cases expect an exists rule
    // on it to fail for a node in no group even when the entry holds "v", and to pass once the
    // node's 소속 is ["A"].
    d.push_back({"a", "A전용", "text", {}, 7, {}, false, {}, std::vector<std::string>{"A"}});
    return d;
}

// One table row. rules and entries are JSON array texts that are parsed per case, title is the
// node title that title rules test, and expected is what matches() must return.
struct Case {
    const char* name;
    const char* rules;
    const char* title;
    const char* entries;
    bool expected;
};

TEST(NodeFilter, Semantics) {
    // An entries value of "[]" means the node has no stored properties. The rows with "[]" show
    // that defaults such as 미분류 for the group and 문서 for the type still apply, and that an unset
    // checkbox counts as false.
    const Case cases[] = {
        {"no rules: everything", "[]", "a", "[]", true},
        {"title contains, Latin case-insensitive",
         R"([{"property":"Title","op":"contains","value":"HELLO"}])", "say hello", "[]", true},
        {"title contains, Korean substring",
         R"([{"property":"title","op":"contains","value":"회의"}])", "주간 회의록", "[]", true},
        {"title eq ignores case and blanks", R"([{"property":"title","op":"eq","value":" abc "}])",
         "ABC", "[]", true},
        {"title exists fails on blank", R"([{"property":"title","op":"exists"}])", "  ", "[]",
         false},
        {"status eq", R"([{"property":"상태","op":"eq","value":"진행"}])", "",
         R"([{"id":"s","name":"상태","value":"진행"}])", true},
        {"status eq other", R"([{"property":"상태","op":"eq","value":"완료"}])", "",
         R"([{"id":"s","name":"상태","value":"진행"}])", false},
        {"property name matched ignoring case", R"([{"property":"score","op":"eq","value":"3"}])",
         "", R"([{"name":"Score","value":3}])", true},
        {"missing value fails eq", R"([{"property":"상태","op":"eq","value":"진행"}])", "", "[]",
         false},
        {"exists on empty text fails", R"([{"property":"메모","op":"exists"}])", "",
         R"([{"name":"메모","value":""}])", false},
        {"exists on text", R"([{"property":"메모","op":"exists"}])", "",
         R"([{"name":"메모","value":"x"}])", true},
        {"multi_select eq is membership", R"([{"property":"태그들","op":"eq","value":"y"}])", "",
         R"([{"name":"태그들","value":["x","y"]}])", true},
        {"multi_select contains is membership, not substring",
         R"([{"property":"태그들","op":"contains","value":"x"}])", "",
         R"([{"name":"태그들","value":["xx"]}])", false},
        {"multi_select exists fails on empty list", R"([{"property":"태그들","op":"exists"}])", "",
         R"([{"name":"태그들","value":[]}])", false},
        {"group default: ungrouped node is in 미분류",
         R"([{"property":"소속","op":"eq","value":"미분류"}])", "", "[]", true},
        {"group alias fills the group", R"([{"property":"소속","op":"contains","value":"A"}])", "",
         R"([{"name":"그룹","value":"A"}])", true},
        {"type default is 문서", R"([{"property":"유형","op":"eq","value":"문서"}])", "", "[]",
         true},
        {"checkbox true", R"([{"property":"완료","op":"eq","value":"true"}])", "",
         R"([{"name":"완료","value":true}])", true},
        {"checkbox false matches unset", R"([{"property":"완료","op":"eq","value":"false"}])", "",
         "[]", true},
        {"checkbox false rejects checked", R"([{"property":"완료","op":"eq","value":"false"}])", "",
         R"([{"name":"완료","value":true}])", false},
        {"checkbox exists means checked", R"([{"property":"완료","op":"exists"}])", "",
         R"([{"name":"완료","value":false}])", false},
        {"number before", R"([{"property":"Score","op":"before","value":"10"}])", "",
         R"([{"name":"Score","value":9.5}])", true},
        {"number after", R"([{"property":"Score","op":"after","value":"10"}])", "",
         R"([{"name":"Score","value":10}])", false},
        {"number between inclusive",
         R"([{"property":"Score","op":"between","value":"1","valueEnd":"3"}])", "",
         R"([{"name":"Score","value":3}])", true},
        {"number zero exists", R"([{"property":"Score","op":"exists"}])", "",
         R"([{"name":"Score","value":0}])", true},
        {"date before is strict", R"([{"property":"마감","op":"before","value":"2025-03-01"}])", "",
         R"([{"name":"마감","value":"2025-03-01"}])", false},
        {"date before", R"([{"property":"마감","op":"before","value":"2025-03-01"}])", "",
         R"([{"name":"마감","value":"2025-02-28"}])", true},
        {"date range before needs its end before",
         R"([{"property":"마감","op":"before","value":"2025-03-01"}])", "",
         R"([{"name":"마감","value":"2025-02-20/2025-03-05"}])", false},
        {"date after", R"([{"property":"마감","op":"after","value":"2025-03-01"}])", "",
         R"([{"name":"마감","value":"2025-03-02"}])", true},
        {"date between with only a start",
         R"([{"property":"마감","op":"between","value":"2025-03-01"}])", "",
         R"([{"name":"마감","value":"2025-04-01"}])", true},
        {"date between with only an end",
         R"([{"property":"마감","op":"between","valueEnd":"2025-03-01"}])", "",
         R"([{"name":"마감","value":"2025-04-01"}])", false},
        {"date between overlaps a range",
         R"([{"property":"마감","op":"between","value":"2025-03-01","valueEnd":"2025-03-31"}])", "",
         R"([{"name":"마감","value":"2025-02-25/2025-03-02"}])", true},
        {"date eq inside a range", R"([{"property":"마감","op":"eq","value":"2025-03-03"}])", "",
         R"([{"name":"마감","value":"2025-03-01/2025-03-05"}])", true},
        {"date eq ignores a time part",
         R"([{"property":"마감","op":"eq","value":"2025-03-01T09:00"}])", "",
         R"([{"name":"마감","value":"2025-03-01"}])", true},
        {"not a date fails", R"([{"property":"마감","op":"after","value":"2025-03-01"}])", "",
         R"([{"name":"마감","value":"soon"}])", false},
        {"all rules must hold",
         R"([{"property":"상태","op":"eq","value":"진행"},{"property":"title","op":"contains","value":"z"}])",
         "abc", R"([{"name":"상태","value":"진행"}])", false},
        {"unready rule ignored", R"([{"property":"상태","op":"eq","value":" "}])", "", "[]", true},
        {"rule on an unknown property ignored", R"([{"property":"없음","op":"exists"}])", "", "[]",
         true},
        {"scoped definition absent for other groups", R"([{"property":"A전용","op":"exists"}])", "",
         R"([{"name":"A전용","value":"v"}])", false},
        {"scoped definition present in its group", R"([{"property":"A전용","op":"exists"}])", "",
         R"([{"name":"A전용","value":"v"},{"name":"소속","value":["A"]}])", true},
    };
    // Built once and passed to every case.
    auto d = defs();
    for (const auto& c : cases) {
        // A fresh filter per case, so one row's rules never carry over to the next. Rules that are
        // not ready, such as an eq with a blank value, or that name an unknown property, are
        // expected to be ignored rather than to reject the node.
        NodeFilter filter(json::parse(c.rules), d);
        // Matching sees the entries as reconcile_node_properties() leaves them. That is how an
        // entry named 그룹 can satisfy a rule on 소속, and how an entry carrying only the name Score
        // reaches the number definition.
        json reconciled = reconcile_node_properties(json::parse(c.entries), d);
        // Every row shares this one assertion, so the case name in the message is what identifies
        // a failing row.
        EXPECT_EQ(filter.matches(c.title, reconciled), c.expected) << c.name;
    }
}

} // namespace
} // namespace tsm::graph
