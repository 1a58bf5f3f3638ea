#pragma once
// View filter rules as the service evaluates them when it builds a view's context.

#include "graph/node_model.h"

namespace tsm::graph {

// A compiled rule list: ready rules only, each bound to "title" or to a definition.
class NodeFilter {
  public:
    NodeFilter(const json& rules, const std::vector<PropertyDef>& defs);
    bool empty() const { return m_rules.empty(); }
    // `properties` are the node's reconciled entries (defaults applied).
    bool matches(const std::string& title, const json& properties) const;

  private:
    struct Rule {
        bool title = false;
        std::string def_id;
        std::string type;
        std::string op;
        std::string value;
        std::string value_end;
    };
    std::vector<Rule> m_rules;
};

} // namespace tsm::graph
