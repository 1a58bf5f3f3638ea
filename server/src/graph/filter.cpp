/*
 * Builds node filters from stored rules and tests nodes against them. The constructor keeps only
 * ready rules that name the title or a property found in `defs` by case-insensitive name, and
 * records each rule's property id and type. matches passes only when every kept rule passes, so an
 * empty rule list matches every node. Each rule is judged by its type: checkbox state, list
 * membership, date spans, numbers, or lowercased text otherwise.
 */
#include "graph/filter.h"

#include <cstdlib>

namespace tsm::graph {

namespace {

struct Span {
    std::string start, end; // days "YYYY-MM-DD"; equal for a single day
};

std::optional<Span> date_span(const json& v) {
    if (!v.is_string())
        return std::nullopt;
    const auto& text = v.get_ref<const std::string&>();
    // Anything shorter than a YYYY-MM-DD day is not a date.
    if (text.size() < 10)
        return std::nullopt;
    auto slash = text.find('/');
    Span s{text.substr(0, 10), text.substr(0, 10)};
    // A slash followed by at least ten characters makes a range, ending at the ten characters
    // after the slash.
    if (slash != std::string::npos && text.size() >= slash + 11)
        s.end = text.substr(slash + 1, 10);
    // Days in YYYY-MM-DD form order correctly as strings, so a reversed range can be swapped by
    // string comparison.
    if (s.end < s.start)
        std::swap(s.start, s.end);
    return s;
}

std::string day_of(const std::string& text) {
    // Keeps the day part of a timestamp; shorter text is returned as it is.
    return text.size() >= 10 ? text.substr(0, 10) : text;
}

std::optional<double> number_of(const json& v) {
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        std::string t = trim(v.get<std::string>());
        if (t.empty())
            return std::nullopt;
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        // The whole trimmed string must parse: "12" gives 12, while "12kg" gives nothing.
        if (end && *end == '\0')
            return d;
    }
    return std::nullopt;
}

// The text form of a scalar value, for text comparisons.
std::string text_of(const json& v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_boolean())
        return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer())
        return std::to_string(v.get<int64_t>());
    if (v.is_number()) {
        double d = v.get<double>();
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15g", d);
        return buffer;
    }
    return {};
}

bool is_empty(const json& v, const std::string& type) {
    if (v.is_null())
        return true;
    if (v.is_string())
        return v.get_ref<const std::string&>().empty();
    if (v.is_array())
        return v.empty();
    // An unchecked box counts as empty, so exists on a checkbox requires it to be checked.
    if (type == "checkbox" && v.is_boolean())
        return !v.get<bool>();
    return false;
}

} // namespace

NodeFilter::NodeFilter(const json& rules, const std::vector<PropertyDef>& defs) {
    for (const auto& r : normalize_filter_rules(rules)) {
        if (!is_rule_ready(r))
            continue;
        Rule rule;
        rule.op = r["op"].get<std::string>();
        rule.value = r.value("value", "");
        // Absent values default to empty strings, which the range checks treat as open bounds.
        rule.value_end = r.value("valueEnd", "");
        std::string property = trim(r["property"].get<std::string>());
        if (iequals(property, "title")) {
            rule.title = true;
            rule.type = "text";
        } else {
            const PropertyDef* def = nullptr;
            for (const auto& d : defs)
                if (iequals(d.name, property)) {
                    def = &d;
                    break;
                }
            // A rule on a property that no longer exists cannot be shown or edited: it is ignored.
            if (!def)
                continue;
            rule.def_id = def->id;
            rule.type = def->type;
        }
        m_rules.push_back(std::move(rule));
    }
}

bool NodeFilter::matches(const std::string& title, const json& properties) const {
    static const json null_value;
    for (const auto& rule : m_rules) {
        json title_value;
        const json* v = &null_value;
        if (rule.title) {
            title_value = title;
            v = &title_value;
        } else {
            // Properties are matched by the definition's id, not by name; a missing one reads as
            // null.
            for (const auto& e : properties)
                if (e.is_object() && e.value("id", "") == rule.def_id) {
                    v = &e["value"];
                    break;
                }
        }
        const std::string& type = rule.type;
        if (rule.op == "exists") {
            // The title is tested after trimming, so a title of spaces fails exists.
            if (rule.title ? trim(title).empty() : is_empty(*v, type))
                return false;
            continue;
        }
        if (type == "checkbox") {
            // Only eq/contains make sense; an unset box counts as false.
            bool want = lower(trim(rule.value)) == "true";
            bool have = v->is_boolean() && v->get<bool>();
            if (rule.op != "eq" && rule.op != "contains")
                return false;
            if (want != have)
                return false;
            continue;
        }
        // Past this point an empty value fails every rule.
        if (is_empty(*v, type))
            return false;
        bool ok = false;
        if (type == "multi_select" || v->is_array()) {
            // Membership: any item equal (ignoring case) for eq/contains; ordering ops by any item.
            std::string want = lower(trim(rule.value));
            // Passes when any single item satisfies the op, with items compared as lowercased
            // text.
            for (const auto& item : *v) {
                std::string have = lower(trim(text_of(item)));
                if (rule.op == "eq" || rule.op == "contains")
                    ok = ok || have == want;
                else {
                    std::string hi = lower(trim(rule.value_end));
                    if (rule.op == "before")
                        ok = ok || have < want;
                    else if (rule.op == "after")
                        ok = ok || have > want;
                    else
                        ok = ok || ((want.empty() || have >= want) && (hi.empty() || have <= hi));
                }
            }
        } else if (type == "date") {
            auto span = date_span(*v);
            if (!span)
                return false;
            std::string lo = day_of(trim(rule.value)), hi = day_of(trim(rule.value_end));
            // eq and contains pass when the rule's day falls inside the value's span; before and
            // after need the whole span on that side.
            if (rule.op == "eq" || rule.op == "contains")
                ok = span->start <= lo && lo <= span->end;
            else if (rule.op == "before")
                ok = span->end < lo;
            else if (rule.op == "after")
                ok = span->start > lo;
            else // between: the date or range overlaps [lo, hi]; a missing bound is open
                ok = (hi.empty() || span->start <= hi) && (lo.empty() || span->end >= lo);
        } else if (type == "number") {
            auto have = number_of(*v);
            // Rule values that do not parse as numbers make eq, before and after fail.
            auto lo = number_of(json(rule.value));
            auto hi = number_of(json(rule.value_end));
            if (!have)
                return false;
            if (rule.op == "contains")
                ok = text_of(*v).find(trim(rule.value)) != std::string::npos;
            else if (rule.op == "eq")
                ok = lo && *have == *lo;
            else if (rule.op == "before")
                ok = lo && *have < *lo;
            else if (rule.op == "after")
                ok = lo && *have > *lo;
            else
                ok = (lo || hi) && (!lo || *have >= *lo) && (!hi || *have <= *hi);
        } else {
            // Plain text is compared after trimming and lowercasing, against bounds treated the
            // same way.
            std::string have = lower(trim(text_of(*v)));
            std::string lo = lower(trim(rule.value)), hi = lower(trim(rule.value_end));
            if (rule.op == "eq")
                ok = have == lo;
            else if (rule.op == "contains")
                ok = have.find(lo) != std::string::npos;
            else if (rule.op == "before")
                ok = have < lo;
            else if (rule.op == "after")
                ok = have > lo;
            else
                ok = (lo.empty() || have >= lo) && (hi.empty() || have <= hi);
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace tsm::graph
