#pragma once

#include <string>

namespace tsm::realtime {

// One committed row change, as the change feed reports it.
struct Change {
    std::string table;
    std::string type; // INSERT, UPDATE or DELETE
    std::string id;
    std::string workspace_id;
    std::string commit_timestamp;
};

} // namespace tsm::realtime
