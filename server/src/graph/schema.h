#pragma once

#include "api/workspaces.h"
#include "db/database.h"

namespace tsm::graph {

// Tables of nodes, edges, sections, views, property definitions, pins and visits.
std::string graph_schema_sql(db::Dialect dialect);

// Gives a new workspace its four system property definitions and its home view.
api::WorkspaceSeeder graph_seeder();

} // namespace tsm::graph
