#pragma once

#include <string>
#include <vector>

#include "db/database.h"

namespace tsm::db {

struct Migration {
    int version;
    std::string name;
    std::string sqlite_sql;
    std::string postgres_sql;
};

// The schema's history, oldest first. Never edit an entry once released: append a new one.
const std::vector<Migration>& schema_migrations();

// Applies what is missing in one transaction. Several services starting at once on one
// PostgreSQL database take turns through an advisory lock.
Status migrate(Database& database, const std::vector<Migration>& migrations);

// SQL that publishes every insert, update and delete of `table` to the change feed.
std::string change_feed_triggers(Dialect dialect, const std::string& table,
                                 const std::string& id_column, const std::string& workspace_column);

} // namespace tsm::db
