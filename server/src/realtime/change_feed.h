#pragma once
// Brings every committed change of the published tables to this process, whichever process made
// it: SQLite through the change_feed table written by triggers, PostgreSQL through NOTIFY.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/change_log.h"
#include "db/database.h"
#include "realtime/change.h"

namespace tsm::realtime {

using ChangeSink = std::function<void(const std::vector<Change>&)>;
// Told when a pushing feed starts listening (true) and when it loses its connection (false):
// changes committed meanwhile are never heard.
using ListeningSink = std::function<void(bool listening)>;

class ChangeFeed {
  public:
    virtual ~ChangeFeed() = default;
    // Wakes the reader early (after a local commit); a no-op where changes are pushed.
    virtual void poke() {}
};

// A sink that numbers the changes it is given into `log`, markers included.
ChangeSink log_sink(db::ChangeLog& log);
// Has PostgreSQL push a change log marker to every listener.
Status push_marker(db::Database& database, const std::string& marker);

Result<std::unique_ptr<ChangeFeed>> start_change_feed(db::Database& database,
                                                      const std::string& database_url,
                                                      ChangeSink sink,
                                                      ListeningSink listening = {});

} // namespace tsm::realtime
