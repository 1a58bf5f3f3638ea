/*
 * Keeps the schema history as a list of versioned SQL scripts, each with a SQLite and a PostgreSQL
 * form, and applies the ones a database lacks. foundation builds version 1: user, session, token,
 * throttle, setting and workspace tables, plus a change feed that takes a different form per
 * dialect. In SQLite the feed is a polled table; in PostgreSQL it is a NOTIFY function.
 * change_feed_triggers hooks a table into whichever form exists. migrate reads the highest version
 * in schema_migrations and runs every later entry in list order inside a single database
 * transaction, recording each one as it goes.
 */
#include "db/migrations.h"

#include "core/clock.h"
#include "graph/schema.h"

namespace tsm::db {

// PostgreSQL gets one row trigger that passes the id and workspace column names as arguments,
// which the function reads as TG_ARGV[0] and TG_ARGV[1]. SQLite gets three triggers, one per
// operation, each inserting a change_feed row. For example, table "workspaces" yields
// workspaces_change_INSERT, workspaces_change_UPDATE and workspaces_change_DELETE.
std::string change_feed_triggers(Dialect dialect, const std::string& table,
                                 const std::string& id_column,
                                 const std::string& workspace_column) {
    if (dialect == Dialect::Postgres) {
        // The trigger calls tessamer_publish_change, so the function that foundation creates must
        // already exist when this runs.
        return "CREATE TRIGGER " + table + "_changes AFTER INSERT OR UPDATE OR DELETE ON " + table +
               " FOR EACH ROW EXECUTE FUNCTION tessamer_publish_change('" + id_column + "', '" +
               workspace_column + "');\n";
    }
    std::string sql;
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
        // A deleted row exists only as OLD inside a SQLite trigger, while inserts and updates
        // expose the row as NEW.
        std::string row = std::string(op) == "DELETE" ? "OLD." : "NEW.";
        // %f yields seconds with three decimals, so the timestamp has the same UTC millisecond
        // shape that the PostgreSQL function builds with to_char.
        sql += "CREATE TRIGGER " + table + "_change_" + op + " AFTER " + op + " ON " + table +
               " BEGIN INSERT INTO change_feed(table_name, op, row_id, workspace_id, committed_at)"
               " VALUES ('" +
               table + "', '" + op + "', " + row + id_column + ", " + row + workspace_column +
               ", strftime('%Y-%m-%dT%H:%M:%fZ', 'now')); END;\n";
    }
    return sql;
}

namespace {

// Assembles version 1 as a single script: the shared tables first, then the dialect's change feed,
// then the workspace triggers. Order matters because the triggers need the feed table or function
// to exist.
std::string foundation(Dialect dialect) {
    std::string sql = R"SQL(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    email_confirmed_at TEXT,
    last_sign_in_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE auth_sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    refreshed_at TEXT,
    revoked_at TEXT
);
CREATE INDEX auth_sessions_user ON auth_sessions(user_id);
CREATE TABLE refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    used_at TEXT
);
CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE email_confirmations (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at BIGINT NOT NULL
);
CREATE TABLE sign_in_throttle (
    email TEXT PRIMARY KEY,
    failures BIGINT NOT NULL,
    blocked_until BIGINT NOT NULL,
    updated_at BIGINT NOT NULL
);
CREATE TABLE server_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    owner_id TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE workspace_members (
    workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (workspace_id, user_id)
);
CREATE INDEX workspace_members_user ON workspace_members(user_id);
)SQL";
    if (dialect == Dialect::Sqlite) {
        // Readers in every process poll this table; writes are serialised, so seq is commit order.
        sql += R"SQL(
CREATE TABLE change_feed (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    table_name TEXT NOT NULL,
    op TEXT NOT NULL,
    row_id TEXT NOT NULL,
    workspace_id TEXT,
    committed_at TEXT NOT NULL
);
)SQL";
    } else {
        // NOTIFY is delivered at commit, in commit order, to every listening service.
        sql += R"SQL(
CREATE FUNCTION tessamer_publish_change() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    rec jsonb;
BEGIN
    IF TG_OP = 'DELETE' THEN rec := to_jsonb(OLD); ELSE rec := to_jsonb(NEW); END IF;
    PERFORM pg_notify('tessamer_changes', json_build_object(
        'table', TG_TABLE_NAME,
        'type', TG_OP,
        'id', rec->>TG_ARGV[0],
        'workspace_id', rec->>TG_ARGV[1],
        'commit_timestamp', to_char(clock_timestamp() AT TIME ZONE 'UTC',
                                    'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))::text);
    RETURN NULL;
END
$$;
)SQL";
    }
    // A workspace row is its own workspace, so its id serves both as the row id and as the
    // workspace id.
    sql += change_feed_triggers(dialect, "workspaces", "id", "id");
    return sql;
}

} // namespace

// The function-local static is built once, on the first call, which also generates every script a
// single time. Versions run 1 to 10 in ascending order, which is the order migrate applies them.
const std::vector<Migration>& schema_migrations() {
    static const std::vector<Migration> migrations = {
        {1, "foundation", foundation(Dialect::Sqlite), foundation(Dialect::Postgres)},
        {2, "graph", graph::graph_schema_sql(Dialect::Sqlite),
         graph::graph_schema_sql(Dialect::Postgres)},
        {3, "search index kept per commit", graph::search_index_sql(Dialect::Sqlite),
         graph::search_index_sql(Dialect::Postgres)},
        {4, "edges read from one index", graph::edge_cover_sql(Dialect::Sqlite),
         graph::edge_cover_sql(Dialect::Postgres)},
        {5, "search tiers", graph::search_tiers_sql(Dialect::Sqlite),
         graph::search_tiers_sql(Dialect::Postgres)},
        {6, "node indexes fitted to their lookups", graph::partial_indexes_sql(Dialect::Sqlite),
         graph::partial_indexes_sql(Dialect::Postgres)},
        {7, "property definition versions", graph::defs_version_sql(Dialect::Sqlite),
         graph::defs_version_sql(Dialect::Postgres)},
        {8, "change feed of what view replies depend on", graph::context_feed_sql(Dialect::Sqlite),
         graph::context_feed_sql(Dialect::Postgres)},
        {9, "leaner search index", graph::lean_search_index_sql(Dialect::Sqlite),
         graph::lean_search_index_sql(Dialect::Postgres)},
        {10, "trigram indexes across word breaks", graph::word_break_trigram_sql(Dialect::Sqlite),
         graph::word_break_trigram_sql(Dialect::Postgres)},
    };
    return migrations;
}

// Every step below runs inside one Database transaction, so the migrations and their bookkeeping
// rows commit together.
Status migrate(Database& database, const std::vector<Migration>& migrations) {
    return database.transaction([&](Connection& c) -> Status {
        // A transaction-scoped advisory lock is released at commit or rollback. A second service
        // blocks here and, once the first commits, reads the versions it recorded.
        if (c.dialect() == Dialect::Postgres)
            TRY(c.execute_script("SELECT pg_advisory_xact_lock(727400001)"));
        // IF NOT EXISTS lets the first run on an empty database create its own bookkeeping table.
        TRY(c.execute_script("CREATE TABLE IF NOT EXISTS schema_migrations ("
                             "version BIGINT PRIMARY KEY, name TEXT NOT NULL, "
                             "applied_at TEXT NOT NULL)"));
        // On an empty table MAX is NULL, so COALESCE turns it into 0 and every migration runs. If
        // the highest recorded version is 7, only 8, 9 and 10 run.
        auto row = TRY(c.query_one("SELECT COALESCE(MAX(version), 0) AS v FROM schema_migrations"));
        int64_t current = row ? row->int64(0) : 0;
        for (const auto& m : migrations) {
            // Each entry is compared with the version read at the start, not with the ones applied
            // in this loop.
            if (m.version <= current)
                continue;
            auto applied =
                c.execute_script(c.dialect() == Dialect::Postgres ? m.postgres_sql : m.sqlite_sql);
            // The message names the step, e.g. "migration 9 (leaner search index) failed: …", and
            // any error kind becomes internal.
            if (!applied.ok())
                return Error::internal("migration " + std::to_string(m.version) + " (" + m.name +
                                       ") failed: " + applied.error().message);
            TRY(c.execute("INSERT INTO schema_migrations (version, name, applied_at) "
                          "VALUES (?, ?, ?)",
                          {m.version, m.name, iso8601_now()}));
        }
        return {};
    });
}

} // namespace tsm::db
