/*
 * Reconciles a node's stored property list with one workspace's definitions, remembering results
 * for small inputs. It also keeps one set of definitions per workspace for as long as it is asked
 * for by the same version. Each cache locks its own mutex, and when full it is emptied at once
 * rather than trimmed.
 */
#include "graph/workspace_defs.h"

namespace tsm::graph {

std::shared_ptr<const WorkspaceDefs::Reconciled>
WorkspaceDefs::reconcile(const std::optional<std::string>& stored) const {
    // A missing list and an empty string share one key, and both end up reconciled from an empty
    // array.
    const std::string& key = stored ? *stored : std::string();
    bool small = key.size() <= kMaxRememberedBytes;
    if (small) {
        std::lock_guard lock(m_mutex);
        if (auto found = m_remembered.find(key); found != m_remembered.end())
            return found->second;
    }
    // Text that fails to parse is reconciled as an empty list instead of raising an error.
    json entries = stored ? json::parse(*stored, nullptr, false) : json::array();
    if (entries.is_discarded())
        entries = json::array();
    auto made = std::make_shared<Reconciled>();
    made->list = reconcile_node_properties(entries, m_list);
    made->text = made->list.dump(-1, ' ', false, json::error_handler_t::replace);
    if (small) {
        std::lock_guard lock(m_mutex);
        if (m_remembered.size() >= kMaxRemembered)
            m_remembered.clear();
        // If another thread stored this key first, emplace keeps that entry, and this call still
        // returns its own equal result.
        m_remembered.emplace(key, made);
    }
    return made;
}

Defs DefsCache::find(const std::string& workspace_id, int64_t version) const {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(workspace_id);
    // An entry of another version counts as stale and gives null, the same as no entry.
    if (found == m_entries.end() || found->second.version != version)
        return nullptr;
    return found->second.defs;
}

void DefsCache::remember(const std::string& workspace_id, int64_t version, Defs defs) {
    std::lock_guard lock(m_mutex);
    if (m_entries.size() >= kMaxWorkspaces && !m_entries.contains(workspace_id))
        m_entries.clear();
    m_entries.insert_or_assign(workspace_id, Entry{version, std::move(defs)});
}

} // namespace tsm::graph
