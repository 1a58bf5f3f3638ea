#pragma once

#include <memory>
#include <string>

#include "db/database.h"

namespace tsm::db {

// WAL journal, foreign keys on, a busy timeout; a small pool of connections to one file.
Result<std::unique_ptr<Database>> open_sqlite(const std::string& path);

} // namespace tsm::db
