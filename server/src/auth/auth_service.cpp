/*
 * Serves the email-and-password endpoints under /auth/v1 and the token check that endpoint()
 * relies on. Sign-up and password sign-in end in open_session, which stores a session row and a
 * hashed refresh token; session_reply then signs a JWT naming that session. refresh_grant spends
 * one refresh token and issues the next on the same session. authenticate verifies the JWT, then
 * checks that its session is unrevoked, through a session cache on SQLite or the database
 * otherwise. Replies carry the error shape and version header the auth client reads.
 */
#include "auth/auth_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "auth/jwt.h"
#include "auth/password.h"
#include "core/clock.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/random.h"

namespace tsm::auth {

using http::Request;
using http::Response;
using nlohmann::json;

namespace {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 1024;
constexpr int64_t kFreeFailures = 5;
constexpr int64_t kMaxBlockSeconds = 15 * 60;
constexpr int64_t kConfirmationLifetime = 24 * 3600;

// Errors in the shape the auth client reads: `code` (with the API version header), `msg`.
Response auth_error(int status, const std::string& code, const std::string& message) {
    // The code is written under both code and error_code, so a client reading either field finds
    // it.
    Response response =
        Response::json(status, {{"code", code}, {"error_code", code}, {"msg", message}});
    response.set_header("X-Supabase-Api-Version", "2024-01-01");
    return response;
}

Response auth_reply(int status, const json& body) {
    Response response = Response::json(status, body);
    response.set_header("X-Supabase-Api-Version", "2024-01-01");
    return response;
}

// The detailed message goes only to the log. The client gets a generic reply: 503 for Unavailable
// and 500 for every other kind.
Response internal_error(const Error& error) {
    log::error("auth", error.message);
    if (error.kind == ErrorKind::Unavailable)
        return auth_error(503, "unexpected_failure", "Service temporarily unavailable");
    return auth_error(500, "unexpected_failure", "Unexpected failure");
}

std::string normalize_email(std::string email) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    email.erase(email.begin(), std::find_if(email.begin(), email.end(), not_space));
    email.erase(std::find_if(email.rbegin(), email.rend(), not_space).base(), email.end());
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return email;
}

// A loose shape check. The address must be at most 254 bytes, with exactly one '@' that is not
// first. The domain must be non-empty and must not start or end with '.'. No whitespace, control
// bytes, '<', '>' or ',' are allowed. "a@b" passes; "@b", "a@b@c" and "a@.b" fail.
bool plausible_email(const std::string& email) {
    if (email.size() > 254)
        return false;
    auto at = email.find('@');
    if (at == std::string::npos || at == 0 || at != email.rfind('@'))
        return false;
    std::string domain = email.substr(at + 1);
    if (domain.empty() || domain.front() == '.' || domain.back() == '.')
        return false;
    return std::none_of(email.begin(), email.end(), [](unsigned char c) {
        return std::isspace(c) || c < 0x20 || c == '<' || c == '>' || c == ',';
    });
}

// Counts code points the same way as the workspace name check: every byte except 10xxxxxx
// continuation bytes. "비밀번호" is 12 bytes but only 4 characters, so it fails the 8-character
// minimum.
size_t utf8_length(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// An empty body becomes an empty object, so the field readers return "" and the handler gives its
// own validation error. A parse failure (is_discarded) and a non-object body get the same 400.
Result<json> parse_object(const Request& request) {
    if (request.body.empty())
        return json::object();
    auto body = read_json(request.body);
    if (body.is_discarded() || !body.is_object())
        return Error::bad_request("Request body must be a JSON object");
    return body;
}

// A missing or non-string field becomes "", and every caller treats "" as absent.
std::string string_field(const json& body, const char* name) {
    auto it = body.find(name);
    return (it != body.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// One column list shared by every user query, so user_json and session_reply always find the
// columns they read.
constexpr const char* kUserColumns =
    "id, email, email_confirmed_at, last_sign_in_at, created_at, updated_at";

} // namespace

// Both confirmation fields carry the same value, which is null until the address is confirmed.
// Provider, role and metadata are constants because email is the only sign-in method here.
json user_json(const db::Row& user) {
    json confirmed =
        user.is_null("email_confirmed_at") ? json(nullptr) : json(user.text("email_confirmed_at"));
    json last_sign_in =
        user.is_null("last_sign_in_at") ? json(nullptr) : json(user.text("last_sign_in_at"));
    return {
        {"id", user.text("id")},
        {"aud", "authenticated"},
        {"role", "authenticated"},
        {"email", user.text("email")},
        {"email_confirmed_at", confirmed},
        {"confirmed_at", confirmed},
        {"last_sign_in_at", last_sign_in},
        {"phone", ""},
        {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
        {"user_metadata", json::object()},
        {"identities", json::array()},
        {"created_at", user.text("created_at")},
        {"updated_at", user.text("updated_at")},
        {"is_anonymous", false},
    };
}

// The session cache is built only for SQLite, with a two-second duration. With any other dialect
// m_sessions stays null, and authenticate queries auth_sessions on every call.
AuthService::AuthService(db::Database& database, AuthSettings settings)
    : m_database(database), m_settings(std::move(settings)) {
    if (m_database.dialect() == db::Dialect::Sqlite)
        m_sessions = std::make_unique<SessionCache>(std::chrono::seconds(2));
}

void AuthService::add_routes(http::Router& router) {
    // Every auth call but the mail link carries the publishable key.
    auto keyed = [this](Response (AuthService::*handler)(const Request&)) {
        return [this, handler](const Request& request) {
            auto key = request.header("apikey");
            if (!key || !constant_time_equal(*key, m_settings.publishable_key))
                return auth_error(401, "invalid_api_key", "Invalid API key");
            return (this->*handler)(request);
        };
    };
    // Both may hash a password.
    router.add("POST", "/auth/v1/signup", keyed(&AuthService::sign_up), http::Pace::Long);
    router.add("POST", "/auth/v1/token", keyed(&AuthService::token), http::Pace::Long);
    router.add("GET", "/auth/v1/user", keyed(&AuthService::user));
    router.add("POST", "/auth/v1/logout", keyed(&AuthService::logout));
    // This link is opened from a mail, so it is not wrapped in keyed and needs no API key.
    router.add("GET", "/auth/v1/verify", [this](const Request& r) { return verify(r); });
    router.add("GET", "/auth/v1/settings", [this](const Request&) {
        return auth_reply(200, {{"external", {{"email", true}}},
                                {"disable_signup", false},
                                {"mailer_autoconfirm", !m_settings.require_email_confirmation}});
    });
    router.add("GET", "/auth/v1/health", [](const Request&) {
        return auth_reply(200, {{"name", "tessamer-auth"}, {"description", "ok"}});
    });
}

// The token cache is looked up by the exact token string and the current time. On a miss,
// jwt_verify checks the token, the claims must name aud "authenticated" and give string sub and
// session_id, and the result is cached. The email in the returned principal always comes from the
// session cache or the users table, not from the token's claim.
Result<Principal> AuthService::authenticate(std::string_view access_token) const {
    int64_t now = unix_seconds_now();
    auto principal = m_tokens.find(access_token, now);
    if (!principal) {
        auto claims = TRY(jwt_verify(access_token, m_settings.jwt_secret, now));
        if (claims.value("aud", "") != "authenticated" || !claims.contains("sub") ||
            !claims["sub"].is_string() || !claims.contains("session_id") ||
            !claims["session_id"].is_string())
            return Error::unauthorized("invalid token claims");
        principal =
            Principal{claims["sub"].get<std::string>(), claims.value("email", ""),
                      claims["session_id"].get<std::string>(), claims["exp"].get<int64_t>()};
        m_tokens.remember(access_token, *principal);
    }
    if (m_sessions) {
        if (auto email = m_sessions->email(principal->session_id, principal->user_id)) {
            principal->email = std::move(*email);
            return std::move(*principal);
        }
    }
    // The stamp is read before the query and passed, with the query's result, to remember.
    uint64_t stamp = m_sessions ? m_sessions->stamp() : 0;
    auto connection = TRY(m_database.acquire());
    auto session = TRY(connection->query_one(
        "SELECT s.revoked_at, u.email FROM auth_sessions s JOIN users u ON u.id = s.user_id "
        "WHERE s.id = ? AND s.user_id = ?",
        {principal->session_id, principal->user_id}));
    // An unknown session, one belonging to a different user, and a revoked one all give
    // unauthorized. session_of turns that into a 403.
    if (!session || !session->is_null(0))
        return Error::unauthorized("session has ended");
    principal->email = session->text(1);
    if (m_sessions)
        m_sessions->remember(stamp, principal->session_id, principal->user_id, principal->email);
    return std::move(*principal);
}

// Runs inside the caller's transaction, so the session row, the token row and last_sign_in_at are
// written together with the caller's own steps. The refresh token is stored only as its SHA-256
// hex; the plain value appears once, in the reply. The user is read again so the reply shows the
// new last_sign_in_at.
Result<json> AuthService::open_session(db::Connection& c, const db::Row& user) {
    std::string session_id = new_uuid();
    std::string refresh_token = random_hex(16);
    std::string now = iso8601_now();
    TRY(c.execute("INSERT INTO auth_sessions (id, user_id, created_at) VALUES (?, ?, ?)",
                  {session_id, user.text("id"), now}));
    TRY(c.execute("INSERT INTO refresh_tokens (token_hash, session_id, created_at) "
                  "VALUES (?, ?, ?)",
                  {sha256_hex(refresh_token), session_id, now}));
    TRY(c.execute("UPDATE users SET last_sign_in_at = ? WHERE id = ?", {now, user.text("id")}));
    auto fresh = TRY(c.query_one(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?",
                                 {user.text("id")}));
    return session_reply(*fresh, session_id, refresh_token);
}

// With access_token_lifetime 3600 and now = 1000, exp and expires_at are both 4600 and expires_in
// is 3600. The session_id claim is what authenticate later uses to find the session.
json AuthService::session_reply(const db::Row& user, const std::string& session_id,
                                const std::string& refresh_token) {
    int64_t now = unix_seconds_now();
    int64_t expires_at = now + m_settings.access_token_lifetime;
    json claims = {
        {"iss", m_settings.public_url + "/auth/v1"},
        {"sub", user.text("id")},
        {"aud", "authenticated"},
        {"exp", expires_at},
        {"iat", now},
        {"email", user.text("email")},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"session_id", session_id},
        {"is_anonymous", false},
    };
    return {
        {"access_token", jwt_sign(claims, m_settings.jwt_secret)},
        {"token_type", "bearer"},
        {"expires_in", m_settings.access_token_lifetime},
        {"expires_at", expires_at},
        {"refresh_token", refresh_token},
        {"user", user_json(user)},
    };
}

// The checks run in a fixed order: JSON, missing email, address shape, then password length. The
// minimum of 8 is counted in code points and the maximum of 1024 in bytes. The password is hashed
// before the transaction, so the slow hash does not run while the transaction is open.
Response AuthService::sign_up(const Request& request) {
    auto body = parse_object(request);
    if (!body.ok())
        return auth_error(400, "bad_json", body.error().message);
    std::string email = normalize_email(string_field(*body, "email"));
    std::string password = string_field(*body, "password");
    if (email.empty())
        return auth_error(400, "validation_failed", "To signup, please provide your email");
    if (!plausible_email(email))
        return auth_error(400, "email_address_invalid",
                          "Unable to validate email address: invalid format");
    if (utf8_length(password) < kMinPasswordLength)
        return auth_error(422, "weak_password", "Password should be at least 8 characters.");
    if (password.size() > kMaxPasswordLength)
        return auth_error(422, "weak_password", "Password should be at most 1024 characters.");

    auto hashed = hash_password(password);
    if (!hashed.ok())
        return internal_error(hashed.error());

    std::string confirmation_token;
    auto created = m_database.transaction([&](db::Connection& c) -> Result<json> {
        // The pre-check catches an address that is already registered. A Conflict from the INSERT,
        // when two sign-ups race, is turned into the same "exists" error.
        auto existing = TRY(c.query_one("SELECT id FROM users WHERE email = ?", {email}));
        if (existing)
            return Error::conflict("exists");
        std::string id = new_uuid();
        std::string now = iso8601_now();
        // Without required confirmation, the address counts as confirmed at creation and the reply
        // is a full session. With it, the reply is only the user object.
        db::Value confirmed_at =
            m_settings.require_email_confirmation ? db::Value() : db::Value(now);
        auto inserted =
            c.execute("INSERT INTO users (id, email, password_hash, email_confirmed_at, "
                      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                      {id, email, hashed.value(), confirmed_at, now, now});
        if (!inserted.ok())
            return inserted.error().kind == ErrorKind::Conflict ? Error::conflict("exists")
                                                                : inserted.release_error();
        auto user = TRY(
            c.query_one(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id}));
        if (m_settings.require_email_confirmation) {
            // The plain token is captured outside the lambda so the mail can be written after the
            // commit. Only its hash and an expiry 86400 seconds ahead are stored.
            confirmation_token = random_hex(24);
            TRY(c.execute(
                "INSERT INTO email_confirmations (token_hash, user_id, expires_at) "
                "VALUES (?, ?, ?)",
                {sha256_hex(confirmation_token), id, unix_seconds_now() + kConfirmationLifetime}));
            return user_json(*user);
        }
        return open_session(c, *user);
    });
    if (!created.ok()) {
        // Only the "exists" sentinel maps to user_already_exists; any other Conflict becomes a
        // 500.
        if (created.error().kind == ErrorKind::Conflict && created.error().message == "exists")
            return auth_error(422, "user_already_exists", "User already registered");
        return internal_error(created.error());
    }
    const json& reply = created.value();
    // A failed mail write is only logged: the account stays created and the reply is still 200.
    // The id is read from reply["id"] here and from reply["user"]["id"] below, because the two
    // replies have different shapes.
    if (m_settings.require_email_confirmation) {
        if (auto written = write_confirmation_mail(reply["id"], email, confirmation_token);
            !written.ok())
            log::error("auth", "could not write the confirmation mail: " + written.error().message);
        log::info("auth", "new account " + reply["id"].get<std::string>() +
                              " awaits confirmation; the mail is in " + m_settings.outbox_dir);
    } else {
        log::info("auth", "new account " + reply["user"]["id"].get<std::string>());
    }
    return auth_reply(200, reply);
}

// Creates the outbox directory if needed and restricts it to the owner, then writes one file per
// mail. The file is named by unix seconds and user id, with CRLF-separated headers and a link
// carrying the plain token.
Status AuthService::write_confirmation_mail(const std::string& user_id, const std::string& email,
                                            const std::string& token) {
    std::error_code ec;
    std::filesystem::create_directories(m_settings.outbox_dir, ec);
    if (ec)
        return Error::internal(m_settings.outbox_dir + ": " + ec.message());
    ::chmod(m_settings.outbox_dir.c_str(), 0700);
    std::string link = m_settings.public_url + "/auth/v1/verify?type=signup&token=" + token;
    std::string path =
        m_settings.outbox_dir + "/" + std::to_string(unix_seconds_now()) + "-" + user_id + ".eml";
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return Error::internal("cannot write " + path);
    out << "To: " << email << "\r\n"
        << "Subject: Tessamer 이메일 주소 확인\r\n"
        << "Content-Type: text/plain; charset=utf-8\r\n\r\n"
        << "아래 링크를 열어 가입을 완료하세요.\r\n\r\n"
        << link << "\r\n";
    out.close();
    ::chmod(path.c_str(), 0600);
    return {};
}

// The body is parsed before grant_type, which is read from the query string, so malformed JSON is
// refused whatever the grant.
Response AuthService::token(const Request& request) {
    auto body = parse_object(request);
    if (!body.ok())
        return auth_error(400, "bad_json", body.error().message);
    std::string grant = request.query_param("grant_type").value_or("");
    if (grant == "password")
        return password_grant(*body);
    if (grant == "refresh_token")
        return refresh_grant(*body);
    return auth_error(400, "unsupported_grant_type",
                      "unsupported_grant_type: use password or refresh_token");
}

// An address blocked by the throttle gets 429 before any user lookup or password check. For an
// unknown address, spend_verification_time still spends hashing time, and the reply is the same
// invalid_credentials as for a wrong password.
Response AuthService::password_grant(const json& body) {
    std::string email = normalize_email(string_field(body, "email"));
    std::string password = string_field(body, "password");
    if (email.empty() || password.empty())
        return auth_error(400, "validation_failed", "missing email or password");

    int64_t now = unix_seconds_now();
    auto throttle = [&]() -> Result<int64_t> {
        auto connection = TRY(m_database.acquire());
        auto row = TRY(connection->query_one(
            "SELECT blocked_until FROM sign_in_throttle WHERE email = ?", {email}));
        return row ? row->int64(0) : 0;
    }();
    if (!throttle.ok())
        return internal_error(throttle.error());
    if (throttle.value() > now) {
        return auth_error(429, "over_request_rate_limit",
                          "Too many sign-in attempts. Try again in " +
                              std::to_string(throttle.value() - now) + " seconds.");
    }

    auto user = [&]() -> Result<std::optional<db::Row>> {
        auto connection = TRY(m_database.acquire());
        return connection->query_one(std::string("SELECT password_hash, ") + kUserColumns +
                                         " FROM users WHERE email = ?",
                                     {email});
    }();
    if (!user.ok())
        return internal_error(user.error());

    bool valid = false;
    if (user.value()) {
        valid = verify_password(user.value()->text("password_hash"), password);
    } else {
        spend_verification_time(password);
    }

    if (!valid) {
        // Failures are counted per address; past a few, each one doubles the wait.
        auto counted = m_database.transaction([&](db::Connection& c) -> Status {
            auto row =
                TRY(c.query_one("SELECT failures FROM sign_in_throttle WHERE email = ?", {email}));
            // The first 4 failures set no block. Failure 5 has exponent 0, giving 1 second.
            // Failure 6 gives 2 seconds and failure 9 gives 16. From failure 15 the exponent is
            // capped at 10, and 1024 seconds is then capped to 900.
            int64_t failures = (row ? row->int64(0) : 0) + 1;
            int64_t blocked_until = 0;
            if (failures >= kFreeFailures) {
                int64_t exponent = std::min<int64_t>(failures - kFreeFailures, 10);
                blocked_until = now + std::min<int64_t>(int64_t{1} << exponent, kMaxBlockSeconds);
            }
            // The insert path still writes blocked_until, so the block count starts correctly if
            // kFreeFailures is ever 1.
            if (row)
                TRY(c.execute("UPDATE sign_in_throttle SET failures = ?, blocked_until = ?, "
                              "updated_at = ? WHERE email = ?",
                              {failures, blocked_until, now, email}));
            else
                TRY(c.execute("INSERT INTO sign_in_throttle (email, failures, blocked_until, "
                              "updated_at) VALUES (?, ?, ?, ?)",
                              {email, failures, blocked_until, now}));
            return {};
        });
        if (!counted.ok())
            return internal_error(counted.error());
        return auth_error(400, "invalid_credentials", "Invalid login credentials");
    }

    // Confirmation is checked only after the password matches, so an account's confirmation status
    // is shown only to someone who knows its password.
    const db::Row& row = *user.value();
    if (row.is_null("email_confirmed_at"))
        return auth_error(400, "email_not_confirmed", "Email not confirmed");

    // Clearing the failure count and opening the session happen in one transaction, so a
    // successful sign-in resets the throttle.
    auto session = m_database.transaction([&](db::Connection& c) -> Result<json> {
        TRY(c.execute("DELETE FROM sign_in_throttle WHERE email = ?", {email}));
        return open_session(c, row);
    });
    if (!session.ok())
        return internal_error(session.error());
    log::info("auth", "sign-in of " + row.text("id"));
    return auth_reply(200, session.value());
}

// Each refresh token works once. On success it is marked used, a new token is stored for the same
// session, and a fresh access token is signed. Expected refusals come back as ok Outcome values,
// so only database failures take the internal-error path.
Response AuthService::refresh_grant(const json& body) {
    std::string token = string_field(body, "refresh_token");
    if (token.empty())
        return auth_error(400, "validation_failed", "refresh_token required");
    std::string hash = sha256_hex(token);
    struct Outcome {
        int status = 200;
        std::string code, message;
        json reply;
    };
    std::string revoked; // a session this request ended
    auto outcome = m_database.transaction([&](db::Connection& c) -> Result<Outcome> {
        auto row = TRY(c.query_one(
            "SELECT t.session_id, t.used_at, s.revoked_at, s.user_id FROM refresh_tokens t "
            "JOIN auth_sessions s ON s.id = t.session_id WHERE t.token_hash = ?",
            {hash}));
        if (!row)
            return Outcome{400,
                           "refresh_token_not_found",
                           "Invalid Refresh Token: Refresh Token Not Found",
                           {}};
        std::string session_id = row->text("session_id");
        std::string now = iso8601_now();
        if (!row->is_null("revoked_at"))
            return Outcome{400, "session_expired", "Invalid Refresh Token: Session Expired", {}};
        if (!row->is_null("used_at")) {
            // A spent token coming back means it leaked: end the whole session.
            TRY(c.execute("UPDATE auth_sessions SET revoked_at = ? WHERE id = ?",
                          {now, session_id}));
            log::warn("auth", "refresh token reused; session " + session_id + " revoked");
            // Recorded so that the cache entry for this session is dropped once the transaction
            // has finished.
            revoked = session_id;
            return Outcome{
                400, "refresh_token_already_used", "Invalid Refresh Token: Already Used", {}};
        }
        // The conditional UPDATE counts the rows it changed. If another request marked the token
        // between the SELECT and here, 0 rows change and this request is refused, so one token
        // yields at most one successor.
        auto spent = TRY(c.execute(
            "UPDATE refresh_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL",
            {now, hash}));
        if (spent != 1)
            return Outcome{
                400, "refresh_token_already_used", "Invalid Refresh Token: Already Used", {}};
        std::string next = random_hex(16);
        TRY(c.execute("INSERT INTO refresh_tokens (token_hash, session_id, created_at) "
                      "VALUES (?, ?, ?)",
                      {sha256_hex(next), session_id, now}));
        TRY(c.execute("UPDATE auth_sessions SET refreshed_at = ? WHERE id = ?", {now, session_id}));
        auto user =
            TRY(c.query_one(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?",
                            {row->text("user_id")}));
        if (!user)
            return Outcome{400, "user_not_found", "User not found", {}};
        return Outcome{200, {}, {}, session_reply(*user, session_id, next)};
    });
    if (!outcome.ok())
        return internal_error(outcome.error());
    // Only the reuse case revokes a session here, so only then is the session cache told to forget
    // it.
    if (m_sessions && !revoked.empty())
        m_sessions->forget_session(revoked);
    if (outcome->status != 200)
        return auth_error(outcome->status, outcome->code, outcome->message);
    return auth_reply(200, outcome->reply);
}

// The caller's live session, or the reply that refuses the request.
std::variant<Principal, Response> AuthService::session_of(const Request& request) const {
    // No bearer token gives 401. A token or session that fails authentication gives 403
    // session_not_found. Database trouble gives 500 or 503.
    auto token = request.bearer_token();
    if (!token)
        return auth_error(401, "no_authorization", "This endpoint requires a Bearer token");
    auto principal = authenticate(*token);
    if (principal.ok())
        return principal.release_value();
    if (principal.error().kind == ErrorKind::Unauthorized)
        return auth_error(403, "session_not_found", "invalid JWT: " + principal.error().message);
    return internal_error(principal.error());
}

// Replies with the stored user row, not the token's claims. A live session whose user row no
// longer exists gets a 403.
Response AuthService::user(const Request& request) {
    auto session = session_of(request);
    if (auto* refused = std::get_if<Response>(&session))
        return std::move(*refused);
    const auto* principal = &std::get<Principal>(session);
    auto user = [&]() -> Result<std::optional<db::Row>> {
        auto connection = TRY(m_database.acquire());
        return connection->query_one(std::string("SELECT ") + kUserColumns +
                                         " FROM users WHERE id = ?",
                                     {principal->user_id});
    }();
    if (!user.ok())
        return internal_error(user.error());
    if (!user.value())
        return auth_error(403, "user_not_found", "User from sub claim in JWT does not exist");
    return auth_reply(200, user_json(*user.value()));
}

Response AuthService::logout(const Request& request) {
    auto session = session_of(request);
    if (auto* refused = std::get_if<Response>(&session))
        return std::move(*refused);
    const auto* principal = &std::get<Principal>(session);
    // The scope defaults to global. local revokes only the current session, others revokes every
    // other live session of the user, and global revokes all of them. others and global touch only
    // rows with revoked_at still null, so earlier revocation times are kept.
    std::string scope = request.query_param("scope").value_or("global");
    if (scope != "global" && scope != "local" && scope != "others")
        return auth_error(400, "validation_failed", "scope must be global, local or others");
    auto ended = m_database.transaction([&](db::Connection& c) -> Status {
        std::string now = iso8601_now();
        if (scope == "local")
            TRY(c.execute("UPDATE auth_sessions SET revoked_at = ? WHERE id = ?",
                          {now, principal->session_id}));
        else if (scope == "others")
            TRY(c.execute("UPDATE auth_sessions SET revoked_at = ? WHERE user_id = ? AND id <> ? "
                          "AND revoked_at IS NULL",
                          {now, principal->user_id, principal->session_id}));
        else
            TRY(c.execute("UPDATE auth_sessions SET revoked_at = ? WHERE user_id = ? "
                          "AND revoked_at IS NULL",
                          {now, principal->user_id}));
        return {};
    });
    if (!ended.ok())
        return internal_error(ended.error());
    // local drops only the current session from the cache. others and global drop every cached
    // session of the user.
    if (m_sessions) {
        if (scope == "local")
            m_sessions->forget_session(principal->session_id);
        else
            m_sessions->forget_user(principal->user_id);
    }
    log::info("auth", "sign-out (" + scope + ") of " + principal->user_id);
    // Logout replies 204 with no body but still sends the version header.
    Response response = Response::no_content();
    response.set_header("X-Supabase-Api-Version", "2024-01-01");
    return response;
}

// Replies with an HTML page for a browser, and type defaults to signup. An unknown token and an
// expired token get the same 400 page. COALESCE keeps the first confirmation time. Deleting by
// user_id also voids any other links still outstanding for that user.
Response AuthService::verify(const Request& request) {
    auto page = [](int status, const std::string& title, const std::string& text) {
        return Response::text(status, "text/html; charset=utf-8",
                              "<!doctype html><html lang=\"ko\"><meta charset=\"utf-8\">"
                              "<title>Tessamer</title><body style=\"font-family:sans-serif;"
                              "max-width:32rem;margin:4rem auto;color:#17252b\"><h1>" +
                                  title + "</h1><p>" + text + "</p></body></html>");
    };
    std::string token = request.query_param("token").value_or("");
    if (request.query_param("type").value_or("signup") != "signup" || token.empty())
        return page(400, "잘못된 링크", "확인 링크가 올바르지 않습니다.");
    auto confirmed = m_database.transaction([&](db::Connection& c) -> Result<bool> {
        auto row = TRY(
            c.query_one("SELECT user_id, expires_at FROM email_confirmations WHERE token_hash = ?",
                        {sha256_hex(token)}));
        if (!row || row->int64("expires_at") < unix_seconds_now())
            return false;
        std::string now = iso8601_now();
        TRY(c.execute("UPDATE users SET email_confirmed_at = COALESCE(email_confirmed_at, ?), "
                      "updated_at = ? WHERE id = ?",
                      {now, now, row->text("user_id")}));
        TRY(c.execute("DELETE FROM email_confirmations WHERE user_id = ?", {row->text("user_id")}));
        log::info("auth", "address of " + row->text("user_id") + " confirmed");
        return true;
    });
    if (!confirmed.ok()) {
        log::error("auth", confirmed.error().message);
        return page(500, "오류", "확인하지 못했습니다. 잠시 후 다시 시도하세요.");
    }
    if (!confirmed.value())
        return page(400, "만료된 링크", "이 확인 링크는 만료되었거나 이미 사용되었습니다.");
    return page(200, "이메일 주소가 확인되었습니다", "이제 Tessamer 앱에서 로그인하세요.");
}

// A configured secret always wins. On Postgres the INSERT ... ON CONFLICT DO NOTHING followed by a
// read makes servers sharing the database all use the first stored value. Otherwise the secret
// lives in a file in data_dir.
Result<std::string> load_or_create_jwt_secret(db::Database& database, const std::string& data_dir,
                                              const std::optional<std::string>& configured) {
    if (configured)
        return *configured;
    if (database.dialect() == db::Dialect::Postgres) {
        return database.transaction([&](db::Connection& c) -> Result<std::string> {
            TRY(c.execute("INSERT INTO server_settings (key, value) VALUES ('jwt_secret', ?) "
                          "ON CONFLICT (key) DO NOTHING",
                          {random_hex(32)}));
            auto row =
                TRY(c.query_one("SELECT value FROM server_settings WHERE key = 'jwt_secret'"));
            return row->text(0);
        });
    }
    std::string path = data_dir + "/jwt-secret";
    // Only the first line of the file is read, and it must be at least 32 characters. A shorter
    // secret is an error, never silently replaced.
    if (std::ifstream in(path); in) {
        std::string secret;
        std::getline(in, secret);
        if (secret.size() >= 32)
            return secret;
        return Error::internal(path + " holds no usable secret; remove it to make a new one");
    }
    std::string secret = random_hex(32);
    // Written privately under a temporary name, then linked into place: the secret is never
    // readable by others, and of two services starting at once the first one's secret wins.
    std::string temporary = path + "." + random_hex(8);
    // O_EXCL and a random suffix give this process its own temporary file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return Error::internal("cannot write " + temporary);
    std::string line = secret + "\n";
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    int linked = written ? ::link(temporary.c_str(), path.c_str()) : -1;
    // errno is saved before unlink, which can overwrite it. The temporary file is removed whether
    // or not the link succeeded.
    int link_errno = errno;
    ::unlink(temporary.c_str());
    if (!written)
        return Error::internal("cannot write " + temporary);
    if (linked != 0) {
        // EEXIST means another process placed the file first; the recursive call then reads and
        // returns that secret.
        if (link_errno == EEXIST)
            return load_or_create_jwt_secret(database, data_dir, configured);
        return Error::internal("cannot create " + path);
    }
    return secret;
}

} // namespace tsm::auth
