#pragma once
// E-mail and password accounts under /auth/v1, speaking what the official auth client sends.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <variant>

#include "auth/principal.h"
#include "auth/session_cache.h"
#include "auth/verified_tokens.h"
#include "core/result.h"
#include "db/database.h"
#include "http/router.h"

namespace tsm::auth {

struct AuthSettings {
    std::string jwt_secret;
    std::string publishable_key;
    bool require_email_confirmation = false;
    std::string public_url; // base of links in mails
    std::string outbox_dir; // where mails are written
    int64_t access_token_lifetime = 3600;
};

class AuthService {
  public:
    AuthService(db::Database& database, AuthSettings settings);

    void add_routes(http::Router& router);

    // Verifies an access token and that its session is still open.
    Result<Principal> authenticate(std::string_view access_token) const;
    const AuthSettings& settings() const { return m_settings; }

  private:
    http::Response sign_up(const http::Request& request);
    http::Response token(const http::Request& request);
    http::Response password_grant(const nlohmann::json& body);
    http::Response refresh_grant(const nlohmann::json& body);
    http::Response user(const http::Request& request);
    http::Response logout(const http::Request& request);
    http::Response verify(const http::Request& request);
    std::variant<Principal, http::Response> session_of(const http::Request& request) const;

    Result<nlohmann::json> open_session(db::Connection& c, const db::Row& user);
    nlohmann::json session_reply(const db::Row& user, const std::string& session_id,
                                 const std::string& refresh_token);
    Status write_confirmation_mail(const std::string& user_id, const std::string& email,
                                   const std::string& token);

    db::Database& m_database;
    AuthSettings m_settings;
    // SQLite only: there this process is the one that revokes sessions. Services sharing a
    // PostgreSQL database revoke each other's, so there every request asks the database.
    std::unique_ptr<SessionCache> m_sessions;
    mutable VerifiedTokens m_tokens;
};

// The user object of auth replies.
nlohmann::json user_json(const db::Row& user);

// The signing secret: TESSAMER_JWT_SECRET when set; with PostgreSQL kept in the shared database so
// every service on it accepts the others' tokens; otherwise kept in <data-dir>/jwt-secret (0600).
Result<std::string> load_or_create_jwt_secret(db::Database& database, const std::string& data_dir,
                                              const std::optional<std::string>& configured);

} // namespace tsm::auth
