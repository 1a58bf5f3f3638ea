/*
 * Produces the SQL for the graph tables and for each later change to them, one function per step.
 * Each function takes the database dialect and returns a script for SQLite or PostgreSQL.
 * graph_schema_sql creates the tables, indexes, search setup and change feed triggers, and the
 * other steps alter that schema. Some steps rely on what an earlier one created, so their order
 * matters: lean_search_index_sql fills the queue table that search_index_sql makes. Steps with
 * nothing to do on a dialect return "SELECT 1;". graph_seeder fills a new workspace with its
 * system property definitions and a home graph view.
 */
#include "graph/schema.h"

#include "core/clock.h"
#include "core/random.h"
#include "db/migrations.h"
#include "graph/node_model.h"
#include "graph/search_index.h"

namespace tsm::graph {

// Builds the first schema: the same tables on both dialects, then that dialect's search setup,
// then change feed triggers keyed by each table's id column and workspace_id.
std::string graph_schema_sql(db::Dialect dialect) {
    // JSON is kept as TEXT: node properties default to an empty array, and edge properties and
    // sources to an empty object. node_property_defs is unique on (workspace_id, name_key) and
    // name_key holds the lowercased name, so two definitions that differ only in case are refused.
    // Deleting a node clears parent_node_id on its children instead of deleting them.
    // section_members points at sections by (view_id, id), so removing a section removes its
    // members.
    std::string sql = R"SQL(
CREATE TABLE nodes (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    title TEXT NOT NULL DEFAULT '',
    parent_node_id TEXT REFERENCES nodes(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'approved',
    confidence DOUBLE PRECISION NOT NULL DEFAULT 1,
    properties TEXT NOT NULL DEFAULT '[]',
    source TEXT NOT NULL DEFAULT '{}',
    body TEXT,
    content TEXT,
    icon TEXT,
    external_id TEXT,
    import_file_name TEXT,
    node_type TEXT NOT NULL DEFAULT '문서',
    node_view TEXT NOT NULL DEFAULT '페이지',
    search_text TEXT NOT NULL DEFAULT '',
    created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
    created_by_agent BIGINT NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    archived_at TEXT
);
CREATE INDEX nodes_workspace_updated ON nodes(workspace_id, updated_at);
CREATE INDEX nodes_workspace_created ON nodes(workspace_id, created_at);
CREATE INDEX nodes_workspace_type ON nodes(workspace_id, node_type);
CREATE INDEX nodes_parent ON nodes(parent_node_id);
CREATE INDEX nodes_external ON nodes(workspace_id, external_id);

CREATE TABLE node_groups (
    node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL,
    group_name TEXT NOT NULL,
    PRIMARY KEY (node_id, group_name)
);
CREATE INDEX node_groups_workspace ON node_groups(workspace_id, group_name);

CREATE TABLE group_memberships (
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    group_name TEXT NOT NULL,
    role TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (workspace_id, user_id, group_name)
);
CREATE INDEX group_memberships_user ON group_memberships(user_id);

CREATE TABLE node_placements (
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    view_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    x DOUBLE PRECISION NOT NULL,
    y DOUBLE PRECISION NOT NULL,
    card_width DOUBLE PRECISION,
    card_height DOUBLE PRECISION,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (view_id, node_id)
);
CREATE INDEX node_placements_node ON node_placements(node_id);

CREATE TABLE edges (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    type_name TEXT NOT NULL,
    from_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    to_node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'approved',
    confidence DOUBLE PRECISION NOT NULL DEFAULT 1,
    properties TEXT NOT NULL DEFAULT '{}',
    source TEXT NOT NULL DEFAULT '{}',
    created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX edges_from ON edges(from_node_id);
CREATE INDEX edges_to ON edges(to_node_id);
CREATE INDEX edges_workspace ON edges(workspace_id);

CREATE TABLE sections (
    id TEXT NOT NULL,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    view_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    node_id TEXT REFERENCES nodes(id) ON DELETE CASCADE,
    title TEXT NOT NULL DEFAULT '',
    x DOUBLE PRECISION NOT NULL,
    y DOUBLE PRECISION NOT NULL,
    w DOUBLE PRECISION NOT NULL,
    h DOUBLE PRECISION NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (view_id, id)
);
CREATE INDEX sections_id ON sections(workspace_id, id);
CREATE TABLE section_members (
    view_id TEXT NOT NULL,
    section_id TEXT NOT NULL,
    node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    PRIMARY KEY (view_id, section_id, node_id),
    FOREIGN KEY (view_id, section_id) REFERENCES sections(view_id, id) ON DELETE CASCADE
);
CREATE INDEX section_members_node ON section_members(node_id);

CREATE TABLE node_property_defs (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL,
    type TEXT NOT NULL,
    options TEXT NOT NULL DEFAULT '[]',
    sort DOUBLE PRECISION NOT NULL DEFAULT 0,
    key TEXT,
    is_system BIGINT NOT NULL DEFAULT 0,
    default_value TEXT,
    scope_groups TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (workspace_id, name_key)
);

CREATE TABLE sidebar_pin_folders (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    collapsed BIGINT NOT NULL DEFAULT 0,
    sort_order DOUBLE PRECISION NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX sidebar_pin_folders_user ON sidebar_pin_folders(user_id, workspace_id);
CREATE TABLE node_pins (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL,
    folder_id TEXT REFERENCES sidebar_pin_folders(id) ON DELETE SET NULL,
    sort_order DOUBLE PRECISION,
    favorited_at TEXT NOT NULL,
    PRIMARY KEY (user_id, node_id)
);
CREATE INDEX node_pins_workspace ON node_pins(user_id, workspace_id);
CREATE TABLE node_visits (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    node_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
    workspace_id TEXT NOT NULL,
    visited_at TEXT NOT NULL,
    PRIMARY KEY (user_id, node_id)
);
CREATE INDEX node_visits_recent ON node_visits(user_id, workspace_id, visited_at);
)SQL";
    // On SQLite the triggers keep node_search in step within the same statement: an update
    // replaces the row, and only changes to title or search_text fire it. On PostgreSQL, creating
    // the extension and creating the indexes are separate blocks: the first catches its own
    // failure, and the second builds the GIN indexes only if pg_trgm is installed.
    if (dialect == db::Dialect::Sqlite) {
        // Substring search for any script: trigram index over titles and the other text.
        // Rows follow the node's rowid (nodes never VACUUMed without rebuilding this table).
        sql += R"SQL(
CREATE VIRTUAL TABLE node_search USING fts5(title, search_text, tokenize = 'trigram');
CREATE TRIGGER nodes_search_insert AFTER INSERT ON nodes BEGIN
    INSERT INTO node_search(rowid, title, search_text) VALUES (NEW.rowid, NEW.title, NEW.search_text);
END;
CREATE TRIGGER nodes_search_update AFTER UPDATE OF title, search_text ON nodes BEGIN
    DELETE FROM node_search WHERE rowid = OLD.rowid;
    INSERT INTO node_search(rowid, title, search_text) VALUES (NEW.rowid, NEW.title, NEW.search_text);
END;
CREATE TRIGGER nodes_search_delete AFTER DELETE ON nodes BEGIN
    DELETE FROM node_search WHERE rowid = OLD.rowid;
END;
)SQL";
    } else {
        // pg_trgm makes ILIKE '%…%' use an index; without the right to create it, search still
        // works as a plain scan.
        sql += R"SQL(
DO $$
BEGIN
    CREATE EXTENSION IF NOT EXISTS pg_trgm;
EXCEPTION WHEN OTHERS THEN
    RAISE NOTICE 'pg_trgm unavailable (%); search scans without an index', SQLERRM;
END
$$;
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') THEN
        EXECUTE 'CREATE INDEX nodes_title_trgm ON nodes USING gin (title gin_trgm_ops)';
        EXECUTE 'CREATE INDEX nodes_search_trgm ON nodes USING gin (search_text gin_trgm_ops)';
    END IF;
END
$$;
)SQL";
    }
    // node_placements has no single id column, so its feed rows carry node_id. The per-user tables
    // and sections join the feed later, in context_feed_sql.
    sql += db::change_feed_triggers(dialect, "nodes", "id", "workspace_id");
    sql += db::change_feed_triggers(dialect, "edges", "id", "workspace_id");
    sql += db::change_feed_triggers(dialect, "node_property_defs", "id", "workspace_id");
    sql += db::change_feed_triggers(dialect, "sidebar_pin_folders", "id", "workspace_id");
    sql += db::change_feed_triggers(dialect, "node_placements", "node_id", "workspace_id");
    return sql;
}

// Replaces the direct indexing triggers with ones that only queue the changed rowid in
// node_search_pending. INSERT OR IGNORE keeps one queue row per node however often it changes, and
// a deleted node is queued too. The old triggers are dropped first because the new ones reuse
// their names.
std::string search_index_sql(db::Dialect dialect) {
    if (dialect != db::Dialect::Sqlite)
        return "SELECT 1;";
    return R"SQL(
DROP TRIGGER nodes_search_insert;
DROP TRIGGER nodes_search_update;
DROP TRIGGER nodes_search_delete;
CREATE TABLE node_search_pending (node_rowid INTEGER PRIMARY KEY);
CREATE TRIGGER nodes_search_insert AFTER INSERT ON nodes BEGIN
    INSERT OR IGNORE INTO node_search_pending(node_rowid) VALUES (NEW.rowid);
END;
CREATE TRIGGER nodes_search_update AFTER UPDATE OF title, search_text ON nodes BEGIN
    INSERT OR IGNORE INTO node_search_pending(node_rowid) VALUES (NEW.rowid);
END;
CREATE TRIGGER nodes_search_delete AFTER DELETE ON nodes BEGIN
    INSERT OR IGNORE INTO node_search_pending(node_rowid) VALUES (OLD.rowid);
END;
)SQL";
}

// On SQLite, adds an index that leads with from_node_id and to_node_id and also holds most of the
// edge's columns, so reading a node's outgoing edges can be done from the index alone. It serves
// every lookup edges_from did, which is then dropped.
std::string edge_cover_sql(db::Dialect dialect) {
    if (dialect != db::Dialect::Sqlite)
        return "SELECT 1;";
    return R"SQL(
CREATE INDEX edges_from_cover ON edges(from_node_id, to_node_id, id, type_name, status,
    confidence, properties, source, created_at, updated_at);
DROP INDEX edges_from;
)SQL";
}

// Both dialects get nodes_title_key, which only queries written with the same lower(title)
// expression can use. On SQLite, nodes_workspace_recent begins with (workspace_id, updated_at), so
// it covers what nodes_workspace_updated did before that index is dropped.
std::string search_tiers_sql(db::Dialect dialect) {
    if (dialect != db::Dialect::Sqlite)
        return "CREATE INDEX nodes_title_key ON nodes(workspace_id, lower(title), updated_at);";
    return R"SQL(
CREATE INDEX nodes_title_key ON nodes(workspace_id, lower(title), updated_at);
CREATE INDEX nodes_workspace_recent ON nodes(workspace_id, updated_at, archived_at, node_type,
    title);
DROP INDEX nodes_workspace_updated;
)SQL";
}

// Both dialects get the same script. A partial index is used only by queries whose conditions
// imply its WHERE clause: an equality test on parent_node_id or external_id does, and the views
// index needs node_type compared with that same literal.
std::string partial_indexes_sql(db::Dialect) {
    // Most nodes have no parent and no external id and are not views; rows left out of these
    // indexes cost a create nothing, where each index touched is one more page per commit.
    return R"SQL(
DROP INDEX nodes_parent;
CREATE INDEX nodes_parent ON nodes(parent_node_id) WHERE parent_node_id IS NOT NULL;
DROP INDEX nodes_external;
CREATE INDEX nodes_external ON nodes(workspace_id, external_id) WHERE external_id IS NOT NULL;
DROP INDEX nodes_workspace_type;
CREATE INDEX nodes_workspace_views ON nodes(workspace_id, created_at) WHERE node_type = '뷰';
-- Deleting a node finds the rows that go with it through these, instead of reading every visit,
-- pin and section.
CREATE INDEX node_visits_node ON node_visits(node_id);
CREATE INDEX node_pins_node ON node_pins(node_id);
CREATE INDEX sections_node ON sections(node_id) WHERE node_id IS NOT NULL;
)SQL";
}

std::string defs_version_sql(db::Dialect dialect) {
    // A new number for every change of a workspace's definitions, never one used before (even by
    // a change rolled back): random on SQLite, a sequence on PostgreSQL. Kept apart from the
    // workspaces table, whose changes are published.
    if (dialect == db::Dialect::Sqlite) {
        // Each existing workspace is given a version here, so every workspace has a row before any
        // of its definitions changes.
        std::string sql = R"SQL(
CREATE TABLE property_def_versions (workspace_id TEXT PRIMARY KEY, version BIGINT NOT NULL);
INSERT INTO property_def_versions (workspace_id, version) SELECT id, random() FROM workspaces;
CREATE TRIGGER workspaces_def_versions_delete AFTER DELETE ON workspaces BEGIN
    DELETE FROM property_def_versions WHERE workspace_id = OLD.id;
END;
)SQL";
        // A SQLite trigger handles one event, so this writes three of them; DELETE reads the OLD
        // row and the others read NEW. For "UPDATE" the loop yields
        // node_property_defs_version_UPDATE AFTER UPDATE, which upserts (NEW.workspace_id,
        // random()). Each changed row replaces the version, so a statement touching three rows
        // bumps it three times.
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            std::string row = std::string(op) == "DELETE" ? "OLD" : "NEW";
            sql += std::string("CREATE TRIGGER node_property_defs_version_") + op + " AFTER " + op +
                   " ON node_property_defs BEGIN INSERT INTO property_def_versions (workspace_id, "
                   "version) VALUES (" +
                   row +
                   ".workspace_id, random()) ON CONFLICT (workspace_id) DO UPDATE SET version = "
                   "excluded.version; END;\n";
        }
        return sql;
    }
    // On PostgreSQL a single row-level trigger handles all three events and chooses OLD or NEW by
    // TG_OP. A separate trigger on workspaces removes the version row when its workspace is
    // deleted.
    return R"SQL(
CREATE TABLE property_def_versions (workspace_id TEXT PRIMARY KEY, version BIGINT NOT NULL);
CREATE SEQUENCE property_def_version_numbers;
INSERT INTO property_def_versions (workspace_id, version)
    SELECT id, nextval('property_def_version_numbers') FROM workspaces;
CREATE FUNCTION tessamer_next_def_version() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    ws TEXT;
BEGIN
    IF TG_OP = 'DELETE' THEN ws := OLD.workspace_id; ELSE ws := NEW.workspace_id; END IF;
    -- A workspace's deletion removes its definitions after its own row (and its version).
    INSERT INTO property_def_versions (workspace_id, version)
        SELECT ws, nextval('property_def_version_numbers')
        WHERE EXISTS (SELECT 1 FROM workspaces WHERE id = ws)
        ON CONFLICT (workspace_id) DO UPDATE SET version = excluded.version;
    RETURN NULL;
END
$$;
CREATE TRIGGER node_property_defs_version AFTER INSERT OR UPDATE OR DELETE ON node_property_defs
    FOR EACH ROW EXECUTE FUNCTION tessamer_next_def_version();
CREATE FUNCTION tessamer_forget_def_version() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM property_def_versions WHERE workspace_id = OLD.id;
    RETURN NULL;
END
$$;
CREATE TRIGGER workspaces_def_versions_delete AFTER DELETE ON workspaces
    FOR EACH ROW EXECUTE FUNCTION tessamer_forget_def_version();
)SQL";
}

// Returns the seeding step for a new workspace: first the system property definitions, marked
// is_system = 1 with their key and default value, then the home view node. The first insert that
// fails returns its error, and the later inserts are not run.
api::WorkspaceSeeder graph_seeder() {
    return [](db::Connection& c, const std::string& workspace_id,
              const auth::Principal& user) -> Status {
        std::string now = iso8601_now();
        // Every row shares one timestamp, and name_key is the lowercased name, as the unique
        // constraint expects.
        for (const auto& def : system_property_defs()) {
            TRY(c.execute("INSERT INTO node_property_defs (id, workspace_id, name, name_key, type, "
                          "options, sort, key, is_system, default_value, scope_groups, created_at, "
                          "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, NULL, ?, ?)",
                          {new_ordered_uuid(), workspace_id, def.name, lower(def.name), def.type,
                           json(def.options).dump(), def.sort, def.key, def.default_value, now,
                           now}));
        }
        // These select values repeat the literals written to the node_type and node_view columns
        // below.
        json properties = json::array(
            {{{"id", "type"}, {"name", "유형"}, {"type", "select"}, {"value", "뷰"}},
             {{"id", "view"}, {"name", "타입"}, {"type", "select"}, {"value", "그래프"}}});
        // The home view shows the whole workspace as a network graph.
        json content = {{"graphMode", "network"}, {"membership", "all"}};
        std::string title = "전체 그래프";
        // external_id is "view:home:" followed by the workspace id, which gives each workspace's
        // home view a fixed key. search_text is just the title, and created_by is the user passed
        // to the seeder.
        TRY(c.execute(
            "INSERT INTO nodes (id, workspace_id, title, properties, content, external_id, "
            "node_type, node_view, search_text, created_by, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, '뷰', '그래프', ?, ?, ?, ?)",
            {new_ordered_uuid(), workspace_id, title, properties.dump(), content.dump(),
             "view:home:" + workspace_id, title, user.user_id, now, now}));
        return {};
    };
}

std::string context_feed_sql(db::Dialect dialect) {
    // Kept view replies are brought up to date from the change feed, so it also carries the rows
    // they depend on that are not published: pins, visits, node groups, members and their roles,
    // and on PostgreSQL (where nothing else tells of them) sections.
    std::string sql;
    // Per-node tables feed by node_id and membership tables by user_id, each with workspace_id;
    // section_members has only section_id to give.
    for (const char* table : {"node_pins", "node_visits", "node_groups"})
        sql += db::change_feed_triggers(dialect, table, "node_id", "workspace_id");
    for (const char* table : {"workspace_members", "group_memberships"})
        sql += db::change_feed_triggers(dialect, table, "user_id", "workspace_id");
    if (dialect == db::Dialect::Postgres) {
        sql += db::change_feed_triggers(dialect, "sections", "id", "workspace_id");
        sql += db::change_feed_triggers(dialect, "section_members", "section_id", "workspace_id");
    }
    return sql;
}

// Must run after search_index_sql, because it fills that step's node_search_pending table with
// every node's rowid. Dropping node_search discards what was indexed, which is why every node is
// queued; INSERT OR IGNORE leaves nodes that are already queued as they are.
std::string lean_search_index_sql(db::Dialect dialect) {
    if (dialect != db::Dialect::Sqlite)
        return "SELECT 1;";
    // The text is indexed once (the title is no longer also the start of the second column), and
    // segments merge in larger steps: indexing a node costs about half. Every node is indexed
    // again by the background indexer; until then search reads the rows themselves.
    return R"SQL(
DROP TABLE node_search;
CREATE VIRTUAL TABLE node_search USING fts5(title, other_text, tokenize = 'trigram');
INSERT INTO node_search(node_search, rank) VALUES ('automerge', 8);
INSERT OR IGNORE INTO node_search_pending(node_rowid) SELECT rowid FROM nodes;
)SQL";
}

// Runs on PostgreSQL only, and only if pg_trgm is installed. It replaces the plain trigram indexes
// on title and search_text with indexes over each column's trigram_key_sql expression, which
// queries must write identically to use them. DROP INDEX IF EXISTS is used because the old indexes
// exist only where the extension was present when the schema was first created.
std::string word_break_trigram_sql(db::Dialect dialect) {
    if (dialect != db::Dialect::Postgres)
        return "SELECT 1;";
    return "DO $$\nBEGIN\n"
           "    IF EXISTS (SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm') THEN\n"
           "        DROP INDEX IF EXISTS nodes_title_trgm;\n"
           "        DROP INDEX IF EXISTS nodes_search_trgm;\n"
           "        CREATE INDEX nodes_title_trgm_key ON nodes USING gin ((" +
           trigram_key_sql("title") +
           ") gin_trgm_ops);\n"
           "        CREATE INDEX nodes_search_text_trgm_key ON nodes USING gin ((" +
           trigram_key_sql("search_text") +
           ") gin_trgm_ops);\n"
           "    END IF;\n"
           "END\n$$;\n";
}

} // namespace tsm::graph
