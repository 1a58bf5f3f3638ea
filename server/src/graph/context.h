#pragma once
// A view's context (its nodes, the edges among them, its sections): written whole once, then
// brought up to date from the change feed by rewriting only the records that changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/change_log.h"
#include "db/database.h"
#include "graph/access.h"
#include "graph/context_reply.h"
#include "graph/workspace_defs.h"

namespace tsm::graph {

struct KeptContext {
    std::string view_id;
    nlohmann::json view; // the view node, normalised
    Defs defs;           // the definitions it was written with
    // The position of the last change it reflects; none when it is not to be patched.
    std::optional<int64_t> feed_position;
    bool nodes_cut = false; // more nodes than one reply carries
    bool edges_cut = false;
    ContextReply reply;
};

// Where a kept context learns what changed since it was written.
class ChangeSource {
  public:
    virtual ~ChangeSource() = default;
    // The position of what `c`'s snapshot holds; none when changes are not known.
    virtual Result<std::optional<int64_t>> position(db::Connection& c) const = 0;
    // The changes after `from` up to `to`; none when they are not all known.
    virtual Result<std::optional<std::vector<db::ChangeLog::Entry>>>
    since(db::Connection& c, int64_t from, int64_t to) const = 0;
};

// SQLite: the change_feed table its triggers write, read in the snapshot itself.
class FeedTableChanges final : public ChangeSource {
  public:
    Result<std::optional<int64_t>> position(db::Connection& c) const override;
    Result<std::optional<std::vector<db::ChangeLog::Entry>>> since(db::Connection& c, int64_t from,
                                                                   int64_t to) const override;
};

// PostgreSQL: the changes pushed to this process. `position` is read before the snapshot is
// taken: a change missing from the snapshot is heard after it, and applied by the next patch
// (applying one twice does no harm).
class HeardChanges final : public ChangeSource {
  public:
    HeardChanges(const db::ChangeLog& log, int64_t position) : m_log(log), m_position(position) {}
    Result<std::optional<int64_t>> position(db::Connection&) const override {
        return std::optional<int64_t>(m_position);
    }
    Result<std::optional<std::vector<db::ChangeLog::Entry>>> since(db::Connection&, int64_t from,
                                                                   int64_t to) const override {
        return m_log.since(from, to);
    }

  private:
    const db::ChangeLog& m_log;
    int64_t m_position;
};

// The context as `access`'s user sees it in `c`'s snapshot; the home view when none is named.
// `changes`: where it will learn of later changes, when it is to be kept.
Result<std::unique_ptr<KeptContext>> build_context(db::Connection& c, const Access& access,
                                                   const std::optional<std::string>& view_id,
                                                   const ChangeSource* changes = nullptr);
// Brings `kept` up to `c`'s snapshot from the changes made since it was written. False when
// they cannot be applied to it (too many, no longer known, or of a kind that changes the whole
// reply); `kept` must then be written again, as it must after an error.
Result<bool> patch_context(db::Connection& c, const Access& access, KeptContext& kept,
                           const ChangeSource& changes);

} // namespace tsm::graph
