/*
 * Adapts libpq to the Connection interface. Each distinct SQL text is prepared once per connection
 * under a generated name after its ? placeholders are numbered. Parameters are sent as text, and
 * results come back as rows of optional strings. Failures are sorted by SQLSTATE into conflict,
 * unavailable and internal errors. open_postgres connects eagerly, so a bad URL fails at start,
 * then gives Database a factory that opens more connections from the same URL.
 */
#include "db/postgres.h"

#include <libpq-fe.h>

#include <unordered_map>

namespace tsm::db {

// Tracks only the quote character that opened a quoted run. A doubled '' closes and reopens the
// run, so escaped quotes stay inside it. Example: "a = ? AND b = '?'" becomes "a = $1 AND b =
// '?'".
std::string number_placeholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int next = 1;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote)
                quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(next++);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Lets every early error return clear its PGresult through PgResult.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresConnection final : public Connection {
  public:
    explicit PostgresConnection(PGconn* conn) : m_conn(conn) {}
    ~PostgresConnection() override { PQfinish(m_conn); }

    Dialect dialect() const override { return Dialect::Postgres; }
    bool healthy() const override { return PQstatus(m_conn) == CONNECTION_OK; }

    // libpq returns text-format values here. PQgetisnull is checked because PQgetvalue gives an
    // empty string for NULL. The column names are shared by all rows through one shared_ptr.
    Result<Rows> query(std::string_view sql, const Params& params) override {
        auto result = TRY(run(sql, params));
        Rows rows;
        int count = PQntuples(result.get());
        int fields = PQnfields(result.get());
        auto names = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < fields; ++i)
            names->emplace_back(PQfname(result.get(), i));
        rows.reserve(count);
        for (int r = 0; r < count; ++r) {
            std::vector<std::optional<std::string>> cells;
            cells.reserve(fields);
            for (int i = 0; i < fields; ++i) {
                if (PQgetisnull(result.get(), r, i))
                    cells.emplace_back();
                else
                    cells.emplace_back(std::string(PQgetvalue(result.get(), r, i),
                                                   PQgetlength(result.get(), r, i)));
            }
            rows.emplace_back(names, std::move(cells));
        }
        return rows;
    }

    Result<int64_t> execute(std::string_view sql, const Params& params) override {
        auto result = TRY(run(sql, params));
        // PQcmdTuples gives an empty string for commands without a row count, such as CREATE, and
        // those count as 0.
        const char* affected = PQcmdTuples(result.get());
        return static_cast<int64_t>(affected && *affected ? std::atoll(affected) : 0);
    }

    // PQexec uses the simple query protocol, which accepts several semicolon-separated statements
    // in one string, as migration scripts need, but takes no parameters. A null result from PQexec
    // still reaches error_of, which then reads the connection's message.
    Status execute_script(std::string_view sql) override {
        std::string text(sql);
        PgResult result(PQexec(m_conn, text.c_str()));
        auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return error_of(result.get());
        return {};
    }

    Status begin() override { return execute_script("BEGIN"); }
    Status begin_read() override {
        return execute_script("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    }
    // Any state other than idle, including a failed transaction that still awaits ROLLBACK, counts
    // as in a transaction.
    bool in_transaction() const override { return PQtransactionStatus(m_conn) != PQTRANS_IDLE; }
    Status commit() override { return execute_script("COMMIT"); }
    void rollback() override {
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            (void)execute_script("ROLLBACK");
    }

  private:
    // The cache is keyed by the unnumbered text. Names s1, s2, … follow the cache size, so each is
    // unique on its connection. A failed prepare is not cached, so the next call tries again.
    Result<PgResult> run(std::string_view sql, const Params& params) {
        // Statements are prepared once per connection and reused by their text.
        std::string key(sql);
        auto it = m_prepared.find(key);
        if (it == m_prepared.end()) {
            std::string name = "s" + std::to_string(m_prepared.size() + 1);
            std::string numbered = number_placeholders(sql);
            PgResult prepared(PQprepare(m_conn, name.c_str(), numbered.c_str(), 0, nullptr));
            if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
                return error_of(prepared.get());
            it = m_prepared.emplace(std::move(key), std::move(name)).first;
        }
        // texts keeps each string alive until PQexecPrepared returns. A null parameter leaves its
        // pointer as nullptr, which libpq sends as SQL NULL.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            const auto& v = params[i].v;
            if (std::holds_alternative<std::nullptr_t>(v))
                continue;
            if (auto* n = std::get_if<int64_t>(&v))
                texts[i] = std::to_string(*n);
            else if (auto* d = std::get_if<double>(&v)) {
                char buffer[64];
                // %.17g prints enough digits for the double to be read back exactly.
                std::snprintf(buffer, sizeof buffer, "%.17g", *d);
                texts[i] = buffer;
            } else
                texts[i] = std::get<std::string>(v);
            values[i] = texts[i].c_str();
        }
        PgResult result(PQexecPrepared(m_conn, it->second.c_str(), static_cast<int>(params.size()),
                                       values.data(), nullptr, nullptr, 0));
        auto status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return error_of(result.get());
        return result;
    }

    // Trailing newlines are trimmed so the message fits in one line. 23505 is a unique violation;
    // 40001 and 40P01 are serialization failure and deadlock, which become unavailable so a caller
    // can retry.
    Error error_of(PGresult* result) {
        std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        std::string sqlstate = state ? state : "";
        if (sqlstate == "23505")
            return Error::conflict("postgres: " + message);
        if (sqlstate == "40001" || sqlstate == "40P01")
            return Error::unavailable("postgres: " + message);
        return Error::internal("postgres: " + message);
    }

    PGconn* m_conn;
    std::unordered_map<std::string, std::string> m_prepared;
};

// Discards server notices, which libpq would otherwise print to stderr.
void ignore_notice(void*, const PGresult*) {}

Result<std::unique_ptr<Connection>> connect(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn);
        // A failed PGconn must still be freed, so the message is copied before PQfinish.
        PQfinish(conn);
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        // libpq's message never holds the password, but the URL might: name neither.
        return Error::unavailable("cannot connect to PostgreSQL: " + message);
    }
    PQsetNoticeReceiver(conn, reinterpret_cast<PQnoticeReceiver>(ignore_notice), nullptr);
    return std::unique_ptr<Connection>(std::make_unique<PostgresConnection>(conn));
}

} // namespace

Result<std::unique_ptr<Database>> open_postgres(const std::string& url) {
    auto first = TRY(connect(url));
    auto database = std::make_unique<Database>(
        Dialect::Postgres, [url] { return connect(url); }, 16);
    database->adopt(std::move(first));
    return database;
}

} // namespace tsm::db
