#pragma once
// A view's context (its nodes, the edges among them, its sections): written whole once, then
// brought up to date from the change feed by rewriting only the records that changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "graph/access.h"
#include "graph/context_reply.h"
#include "graph/workspace_defs.h"

namespace tsm::graph {

struct KeptContext {
    std::string view_id;
    nlohmann::json view; // the view node, normalised
    Defs defs;           // the definitions it was written with
    // The last change feed entry it reflects; none where changes are not kept in the database.
    std::optional<int64_t> feed_position;
    bool nodes_cut = false; // more nodes than one reply carries
    bool edges_cut = false;
    ContextReply reply;
};

// The context as `access`'s user sees it in `c`'s snapshot; the home view when none is named.
Result<std::unique_ptr<KeptContext>> build_context(db::Connection& c, const Access& access,
                                                   const std::optional<std::string>& view_id);
// Brings `kept` up to `c`'s snapshot from the changes recorded since it was written. False
// when they cannot be applied to it (too many, no longer recorded, or of a kind that changes
// the whole reply); `kept` must then be written again, as it must after an error.
Result<bool> patch_context(db::Connection& c, const Access& access, KeptContext& kept);

} // namespace tsm::graph
