#pragma once

#include "api/workspaces.h"
#include "db/database.h"

namespace tsm::graph {

// Tables of nodes, edges, sections, views, property definitions, pins and visits.
std::string graph_schema_sql(db::Dialect dialect);

// SQLite: node changes only note the row; SearchIndexer brings the trigram index up to date.
std::string search_index_sql(db::Dialect dialect);

// SQLite: a view's edges are read by their from-end; an index holding every column turns
// thousands of scattered row lookups into one range read.
std::string edge_cover_sql(db::Dialect dialect);

// Search reads exact titles from an index, and walks a workspace newest-first checking titles
// without visiting the rows.
std::string search_tiers_sql(db::Dialect dialect);
std::string partial_indexes_sql(db::Dialect dialect);
// A number naming the current state of each workspace's property definitions, so they can be
// kept between requests and known to be current with one small read.
std::string defs_version_sql(db::Dialect dialect);

// Gives a new workspace its four system property definitions and its home view.
api::WorkspaceSeeder graph_seeder();

// Change feed entries for the rows a kept view reply depends on.
std::string context_feed_sql(db::Dialect dialect);
// The trigram index holds the title and the rest of the search text apart.
std::string lean_search_index_sql(db::Dialect dialect);
// PostgreSQL: trigram indexes that see across word breaks (trigram_key_sql).
std::string word_break_trigram_sql(db::Dialect dialect);

} // namespace tsm::graph
