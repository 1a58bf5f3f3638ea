#pragma once
// Brings every committed change of the published tables to this process, whichever process made
// it: SQLite through the change_feed table written by triggers, PostgreSQL through NOTIFY.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "realtime/change.h"

namespace tsm::realtime {

using ChangeSink = std::function<void(const std::vector<Change>&)>;

class ChangeFeed {
  public:
    virtual ~ChangeFeed() = default;
    // Wakes the reader early (after a local commit); a no-op where changes are pushed.
    virtual void poke() {}
};

Result<std::unique_ptr<ChangeFeed>>
start_change_feed(db::Database& database, const std::string& database_url, ChangeSink sink);

} // namespace tsm::realtime
