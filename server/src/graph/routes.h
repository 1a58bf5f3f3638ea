/*
 * Declares one registration function per group of graph endpoints, each adding its routes to the
 * router with the shared database and auth service. The inline add_graph_routes calls all seven of
 * them in a fixed order.
 */
#pragma once

#include "auth/auth_service.h"
#include "db/change_log.h"
#include "db/database.h"
#include "http/router.h"

namespace tsm::graph {

void add_node_routes(http::Router& router, db::Database& database, const auth::AuthService& auth);
void add_edge_routes(http::Router& router, db::Database& database, const auth::AuthService& auth);
void add_section_routes(http::Router& router, db::Database& database,
                        const auth::AuthService& auth);
// `heard`: the changes PostgreSQL pushes to this process, when it does (null on SQLite).
void add_view_routes(http::Router& router, db::Database& database, const auth::AuthService& auth,
                     db::ChangeLog* heard);
void add_shelf_routes(http::Router& router, db::Database& database, const auth::AuthService& auth);
void add_search_routes(http::Router& router, db::Database& database, const auth::AuthService& auth);
void add_property_routes(http::Router& router, db::Database& database,
                         const auth::AuthService& auth);

// Every graph endpoint: context, nodes, edges, sections, views, shelf, search, properties.
inline void add_graph_routes(http::Router& router, db::Database& database,
                             const auth::AuthService& auth, db::ChangeLog* heard) {
    add_node_routes(router, database, auth);
    add_edge_routes(router, database, auth);
    add_section_routes(router, database, auth);
    // Only the view routes receive the change log, and it is passed on as given, so on SQLite they
    // get null.
    add_view_routes(router, database, auth, heard);
    add_shelf_routes(router, database, auth);
    add_search_routes(router, database, auth);
    add_property_routes(router, database, auth);
}

} // namespace tsm::graph
