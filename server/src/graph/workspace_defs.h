#pragma once
// A workspace's property definitions as requests share them. Reading and parsing the definitions
// and reconciling a node's properties with them was a large part of a small request; a set of
// definitions is kept while the workspace's definitions stay unchanged, which a version number
// kept by the database tells (see load_defs).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/node_model.h"

namespace tsm::graph {

class WorkspaceDefs {
  public:
    explicit WorkspaceDefs(std::vector<PropertyDef> list) : m_list(std::move(list)) {}
    const std::vector<PropertyDef>& list() const { return m_list; }

    // Stored node properties reconciled with these definitions, as a document and as text.
    struct Reconciled {
        nlohmann::json list;
        std::string text;
    };
    // Small stored lists (most nodes share a few, "[]" above all) are remembered with the
    // definitions; others are reconciled afresh.
    std::shared_ptr<const Reconciled> reconcile(const std::optional<std::string>& stored) const;

  private:
    static constexpr size_t kMaxRememberedBytes = 512;
    static constexpr size_t kMaxRemembered = 256;

    std::vector<PropertyDef> m_list;
    mutable std::mutex m_mutex;
    mutable std::unordered_map<std::string, std::shared_ptr<const Reconciled>> m_remembered;
};

using Defs = std::shared_ptr<const WorkspaceDefs>;

// Definitions by workspace and version. A version names one state of a workspace's definitions
// and is never given to another (the database draws it at random or from a sequence), so an
// entry can be trusted for as long as it is asked for by its version.
class DefsCache {
  public:
    static constexpr size_t kMaxWorkspaces = 1024;

    Defs find(const std::string& workspace_id, int64_t version) const;
    void remember(const std::string& workspace_id, int64_t version, Defs defs);

  private:
    struct Entry {
        int64_t version;
        Defs defs;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace tsm::graph
