/*
 * Builds and runs the local service. Service::start opens and migrates the database, starts the
 * search indexer, auth, realtime hub and change feed, registers the HTTP routes and starts the
 * server. Any failing step returns its error, and the partly built Impl is destroyed. Commits
 * reach the feed and indexer through commit listeners. The feed publishes each batch to the hub
 * and, on PostgreSQL, to a change log that the graph routes also get.
 */
#include "service.h"

#include <sys/stat.h>

#include <filesystem>

#include "api/workspaces.h"
#include "auth/auth_service.h"
#include "core/log.h"
#include "db/change_log.h"
#include "db/migrations.h"
#include "graph/routes.h"
#include "graph/schema.h"
#include "graph/search_index.h"
#include "http/server.h"
#include "http/static_files.h"
#include "realtime/change_feed.h"
#include "realtime/hub.h"
#include "realtime/socket.h"

namespace tsm {

struct Service::Impl {
    Config config;
    std::unique_ptr<db::Database> database;
    std::unique_ptr<graph::SearchIndexer> indexer;
    std::unique_ptr<auth::AuthService> auth;
    std::unique_ptr<realtime::Hub> hub;
    std::unique_ptr<realtime::RealtimeAcceptor> acceptor;
    std::unique_ptr<db::ChangeLog> heard; // changes pushed by PostgreSQL; outlives the feed
    std::unique_ptr<realtime::ChangeFeed> feed;
    std::vector<api::WorkspaceSeeder> seeders;
    http::Router router;
    std::unique_ptr<http::Server> server;
    uint16_t port = 0;

    // The commit listeners hold raw pointers to the feed and indexer, so they are cleared before
    // either is reset. The remaining members then go in reverse declaration order.
    ~Impl() {
        // Stop taking requests before the parts they use go away.
        if (server)
            server->stop();
        if (database)
            database->clear_commit_listeners();
        feed.reset();
        indexer.reset();
    }
};

Service::Service(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Service::~Service() = default;

// Mode 0700 leaves the directory to its owner; start also puts the outbox there and passes it to
// the JWT secret loader.
static Status prepare_data_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return Error::internal("cannot create the data directory " + dir + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    return {};
}

Result<std::unique_ptr<Service>> Service::start(const Config& config) {
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    log::set_quiet(config.quiet);
    TRY(prepare_data_dir(config.data_dir));

    std::string url = config.effective_database_url();
    impl->database = TRY(db::Database::open(url));
    TRY(db::migrate(*impl->database, db::schema_migrations()));
    impl->indexer = graph::start_search_indexer(*impl->database);

    auth::AuthSettings settings;
    settings.jwt_secret =
        TRY(auth::load_or_create_jwt_secret(*impl->database, config.data_dir, config.jwt_secret));
    settings.publishable_key = config.publishable_key;
    settings.require_email_confirmation = config.require_email_confirmation;
    settings.public_url = config.effective_public_url();
    settings.outbox_dir = config.data_dir + "/outbox";
    impl->auth = std::make_unique<auth::AuthService>(*impl->database, settings);

    impl->hub = std::make_unique<realtime::Hub>(*impl->database, *impl->auth);
    impl->acceptor =
        std::make_unique<realtime::RealtimeAcceptor>(*impl->hub, config.publishable_key);
    auto* hub = impl->hub.get();
    // Only PostgreSQL gets a change log. With SQLite, heard stays null, into_log is an empty
    // ChangeSink and the listening callback does nothing.
    if (impl->database->dialect() == db::Dialect::Postgres)
        impl->heard = std::make_unique<db::ChangeLog>(
            [database = impl->database.get()](const std::string& marker) {
                return realtime::push_marker(*database, marker);
            });
    auto* heard = impl->heard.get();
    realtime::ChangeSink into_log = heard ? realtime::log_sink(*heard) : realtime::ChangeSink();
    impl->feed = TRY(realtime::start_change_feed(
        *impl->database, url,
        [hub, into_log](const std::vector<realtime::Change>& changes) {
            hub->publish(changes);
            if (into_log)
                into_log(changes);
        },
        [heard](bool listening) {
            if (heard)
                heard->set_listening(listening);
        }));
    auto* feed = impl->feed.get();
    impl->database->add_commit_listener([feed] { feed->poke(); });
    if (auto* indexer = impl->indexer.get())
        impl->database->add_commit_listener([indexer] { indexer->poke(); });

    auto& router = impl->router;
    router.add("GET", "/health", [](const http::Request&) {
        return http::Response::json(200, {{"status", "ok"}});
    });
    impl->auth->add_routes(router);
    impl->seeders.push_back(graph::graph_seeder());
    api::add_workspace_routes(router, *impl->database, *impl->auth, impl->seeders);
    graph::add_graph_routes(router, *impl->database, *impl->auth, impl->heard.get());
    if (!config.client_dir.empty())
        router.set_fallback(http::static_files(config.client_dir));

    http::ServerOptions options;
    options.host = config.host;
    options.port = config.port;
    options.body_limit = config.body_limit;
    impl->server = std::make_unique<http::Server>(options, router, impl->acceptor.get());
    // The stored port is the one server->start returns, not the configured one, and base_url and
    // port report it.
    impl->port = TRY(impl->server->start());
    auto service = std::unique_ptr<Service>(new Service(std::move(impl)));
    log::info("service", "listening on " + service->base_url() + " (" +
                             (service->m_impl->database->dialect() == db::Dialect::Postgres
                                  ? "PostgreSQL"
                                  : "SQLite in " + config.data_dir) +
                             ")");
    return service;
}

uint16_t Service::port() const {
    return m_impl->port;
}

std::string Service::base_url() const {
    std::string host = m_impl->config.host;
    if (host == "0.0.0.0")
        host = "127.0.0.1";
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(m_impl->port);
}

void Service::stop() {
    if (m_impl->server)
        m_impl->server->stop();
}

void Service::wait() {
    m_impl->server->wait();
}

} // namespace tsm
