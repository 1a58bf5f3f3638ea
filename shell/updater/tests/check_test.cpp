/*
 * Exercises Updater::check against the loopback HTTPS server: feed forms and status codes,
 * fallback across several endpoints, URL placeholders, request headers and the lifetime of update
 * handles. The free helpers fill_placeholders and is_rfc3339 are tested too. Each Check test gets
 * a fresh scratch dir and server, with SSL_CERT_FILE pointed at the server's authority. make()
 * builds an Updater for version 0.2.5 on linux/x86_64 whose log lines go into log, which logged()
 * searches.
 */
#include "https_server.h"
#include "support.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tsm::updater;
using namespace tsm::updater::testing;
using nlohmann::json;

namespace {

class Check : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<HttpsServer>(dir.path());
        ::setenv("SSL_CERT_FILE", server->ca_file().c_str(), 1);
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
    }

    // Returns nullptr when creation fails, after recording a failed expectation, so callers must
    // assert on the pointer.
    std::unique_ptr<Updater> make(std::vector<std::string> endpoints) {
        UpdaterSettings s;
        s.endpoints = std::move(endpoints);
        s.current_version = "0.2.5";
        s.target = "linux";
        s.arch = "x86_64";
        auto u =
            Updater::create(s, [this](LogLevel, std::string_view line) { log.emplace_back(line); });
        EXPECT_TRUE(u.ok()) << u.error().message;
        return u.ok() ? u.release_value() : nullptr;
    }

    // The default platform key, linux-x86_64, matches the target and arch that make() sets.
    static json manifest(const std::string& version, const std::string& key = "linux-x86_64") {
        return {
            {"version", version},
            {"notes", "고친 것들"},
            {"pub_date", "2025-01-02T03:04:05Z"},
            {"platforms", {{key, {{"url", "https://127.0.0.1/a.tar.gz"}, {"signature", "c2ln"}}}}}};
    }

    bool logged(std::string_view needle) const {
        for (const auto& l : log) {
            if (l.find(needle) != std::string::npos)
                return true;
        }
        return false;
    }

    ScratchDir dir;
    std::unique_ptr<HttpsServer> server;
    std::vector<std::string> log;
};

// Read in this order: if expect_error is set, the error must contain it; otherwise a null
// expect_version means no update is offered; otherwise an update with exactly that version is
// offered.
struct FeedCase {
    const char* name;
    Route route;
    const char* expect_version; // update offered with this version
    const char* expect_error;   // or an error containing this
};

Route json_route(const json& j) {
    return Route{200, "OK", j.dump(), true, std::string::npos, {}};
}

} // namespace

TEST_F(Check, FeedTable) {
    json single = {
        {"version", "0.3.0"}, {"url", "https://127.0.0.1/a.tar.gz"}, {"signature", "c2ln"}};
    json no_sig = {{"version", "0.3.0"}, {"url", "https://127.0.0.1/a.tar.gz"}};
    json bad_date = manifest("0.2.6");
    bad_date["pub_date"] = "yesterday";
    json no_version = manifest("0.2.6");
    no_version.erase("version");

    // Against 0.2.5: "v0.2.5" equals it once the v is dropped, so nothing is offered.
    // "0.2.5-beta.1" ranks below 0.2.5 as its pre-release, so nothing is offered. "0.2.6-beta.1"
    // ranks above it and is offered unchanged. "v0.2.6" is reported as 0.2.6.
    FeedCase cases[] = {
        {"204", Route{204, "No Content", "", true, std::string::npos, {}}, nullptr, nullptr},
        {"equal with v", json_route(manifest("v0.2.5")), nullptr, nullptr},
        {"older", json_route(manifest("0.2.4")), nullptr, nullptr},
        {"pre-release of next", json_route(manifest("0.2.6-beta.1")), "0.2.6-beta.1", nullptr},
        {"pre-release of current", json_route(manifest("0.2.5-beta.1")), nullptr, nullptr},
        {"leading v newer", json_route(manifest("v0.2.6")), "0.2.6", nullptr},
        {"single-platform form", json_route(single), "0.3.0", nullptr},
        {"missing platform", json_route(manifest("0.2.6", "darwin-aarch64")), nullptr,
         "the platform `linux-x86_64` was not found in the response `platforms` object"},
        {"single form without signature", json_route(no_sig), nullptr,
         "the `signature` field was not set on the updater response"},
        {"404", Route{404, "Not Found", "nope", true, std::string::npos, {}}, nullptr,
         kNoValidRelease},
        {"500", Route{500, "Internal Server Error", "", true, std::string::npos, {}}, nullptr,
         kNoValidRelease},
        {"not JSON", Route{200, "OK", "<html>hi</html>", true, std::string::npos, {}}, nullptr,
         "[json.exception.parse_error.101]"},
        {"bad pub_date", json_route(bad_date), nullptr, "pub_date"},
        {"no version", json_route(no_version), nullptr, "missing field `version`"},
        {"oversized manifest",
         Route{200, "OK", std::string(kMaxManifestBytes + 1, ' '), true, std::string::npos, {}},
         nullptr, "larger than the limit"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->set("/feed/linux/x86_64/latest.json", c.route);
        // The route path contains linux/x86_64, so it is only reached when {{target}} and {{arch}}
        // are filled in.
        auto u = make({server->url("/feed/{{target}}/{{arch}}/latest.json")});
        ASSERT_TRUE(u);
        auto result = u->check(1);
        if (c.expect_error) {
            ASSERT_FALSE(result.ok());
            EXPECT_NE(result.error().message.find(c.expect_error), std::string::npos)
                << result.error().message;
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().message;
        if (!c.expect_version) {
            EXPECT_FALSE(result->has_value());
            continue;
        }
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->version, c.expect_version);
    }
}

TEST_F(Check, NoListener) {
    // Nothing listens on the port, so the connection is refused. The error must name the host, and
    // a log line must record the failure.
    auto u = make({"https://127.0.0.1:" + std::to_string(unused_port()) + "/latest.json"});
    auto result = u->check(1);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("127.0.0.1"), std::string::npos)
        << result.error().message;
    EXPECT_TRUE(logged("failed to check for updates: "));
}

TEST_F(Check, UntrustedCertificateFails) {
    ::setenv("SSL_CERT_FILE", "/dev/null", 1);
    server->set("/latest.json", json_route(manifest("0.2.6")));
    auto u = make({server->url("/latest.json")});
    EXPECT_FALSE(u->check(1).ok());
}

TEST_F(Check, RegistrationRefusesPlainHttp) {
    // Each bad URL is the second endpoint, so creation rejects the list even when an earlier
    // endpoint is https.
    for (const char* url : {"http://127.0.0.1/latest.json", "ftp://x/latest.json", "latest.json"}) {
        UpdaterSettings s;
        s.endpoints = {"https://127.0.0.1/ok.json", url};
        s.current_version = "0.2.5";
        auto u = Updater::create(s);
        ASSERT_FALSE(u.ok()) << url;
        EXPECT_EQ(u.error().message,
                  "The configured updater endpoint must use a secure protocol like `https`.");
    }
}

TEST_F(Check, NoEndpoints) {
    auto u = make({});
    auto result = u->check(1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Updater does not have any endpoints set.");
}

TEST_F(Check, DescriptionAndRequest) {
    server->set("/r/linux/x86_64/0.2.5.json", json_route(manifest("v0.2.6")));
    // Braces are percent-encoded in both upper and lower case, and {{current_version}} is literal.
    // The request must therefore reach /r/linux/x86_64/0.2.5.json.
    auto u = make({server->url("/r/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{current_version}}.json")});
    auto result = u->check(7);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    json d = (*result)->to_json();
    EXPECT_EQ(d["currentVersion"], "0.2.5");
    EXPECT_EQ(d["version"], "0.2.6");
    EXPECT_EQ(d["date"], "2025-01-02T03:04:05Z");
    EXPECT_EQ(d["body"], "고친 것들");
    // rawJson is the manifest as served, with its leading v, while version has the v stripped.
    EXPECT_EQ(d["rawJson"], manifest("v0.2.6"));
    EXPECT_TRUE(d["rid"].is_number());

    // One check produces exactly one request, and its head must carry these two headers.
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("Accept: application/json\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("User-Agent: tessamer-updater/"), std::string::npos);

    // Without notes and pub_date, the description omits body and date entirely rather than setting
    // them to null.
    json no_notes = manifest("0.2.6");
    no_notes.erase("notes");
    no_notes.erase("pub_date");
    server->set("/r/linux/x86_64/0.2.5.json", json_route(no_notes));
    auto second = u->check(7);
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_FALSE((*second)->to_json().contains("body"));
    EXPECT_FALSE((*second)->to_json().contains("date"));
}

TEST_F(Check, EndpointLoop) {
    server->set("/good.json", json_route(manifest("0.2.6")));
    server->set("/garbage.json", Route{200, "OK", "{", true, std::string::npos, {}});
    std::string dead = "https://127.0.0.1:" + std::to_string(unused_port()) + "/x.json";

    // A later manifest forgets earlier errors.
    auto u = make({dead, server->url("/missing.json"), server->url("/good.json")});
    auto found = u->check(1);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_TRUE(found->has_value());
    EXPECT_TRUE(logged("failed to check for updates: "));
    EXPECT_TRUE(logged("update endpoint did not respond with a successful status code"));

    // A failed status does not replace the remembered error.
    u = make({server->url("/garbage.json"), server->url("/missing.json")});
    auto garbage = u->check(1);
    ASSERT_FALSE(garbage.ok());
    EXPECT_NE(garbage.error().message.find("parse_error"), std::string::npos);
    EXPECT_TRUE(logged("failed to deserialize update response: "));

    // 204 from the first endpoint stops the loop.
    server->set("/none.json", Route{204, "No Content", "", true, std::string::npos, {}});
    log.clear();
    // The dead endpoint is never tried after the 204, which is why no "failed to check" line may
    // appear.
    u = make({server->url("/none.json"), dead});
    auto none = u->check(1);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(logged("update endpoint returned 204 No Content"));
    EXPECT_FALSE(logged("failed to check for updates"));
}

TEST_F(Check, HandlesLiveUntilUsedOrDropped) {
    server->set("/latest.json", json_route(manifest("0.2.6")));
    auto u = make({server->url("/latest.json")});
    auto a = u->check(1);
    auto b = u->check(2);
    ASSERT_TRUE(a.ok() && a->has_value() && b.ok() && b->has_value());
    // Each check registers its own handle under its owner id, so dropping owner 1 removes only a's
    // handle, and using a's rid then gives kUnknownHandle.
    EXPECT_NE((*a)->rid, (*b)->rid);
    EXPECT_EQ(u->handle_count(), 2u);
    u->drop_owner(1);
    EXPECT_EQ(u->handle_count(), 1u);
    auto gone = u->download_and_install((*a)->rid, {});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message, kUnknownHandle);
}

TEST(Placeholders, LiteralAndEncoded) {
    // With bundle_type unset, {{bundle_type}} stays in the URL literally; once it is set, the
    // placeholder is replaced.
    PlaceholderValues v{"0.2.5", "darwin", "aarch64", std::nullopt};
    EXPECT_EQ(
        fill_placeholders("https://h/{{target}}/{{arch}}/latest.json?v={{current_version}}", v),
        "https://h/darwin/aarch64/latest.json?v=0.2.5");
    EXPECT_EQ(fill_placeholders("https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/latest.json", v),
              "https://h/darwin/aarch64/latest.json");
    EXPECT_EQ(fill_placeholders("https://h/{{bundle_type}}", v), "https://h/{{bundle_type}}");
    v.bundle_type = "app";
    EXPECT_EQ(fill_placeholders("https://h/{{bundle_type}}", v), "https://h/app");
}

TEST(Rfc3339, Forms) {
    // Accepted: lower-case t and z, a fraction, a leap second with a +09:00 offset, and a space in
    // place of T. Rejected: date only, month 13, 29 February of 2023, no offset, an offset without
    // a colon, and a dot with no fraction digits.
    for (const char* ok : {"2025-01-02T03:04:05Z", "2025-01-02t03:04:05.123z",
                           "2024-02-29T23:59:60+09:00", "2025-01-02 03:04:05-05:30"})
        EXPECT_TRUE(is_rfc3339(ok)) << ok;
    for (const char* bad :
         {"2025-01-02", "2025-13-02T03:04:05Z", "2023-02-29T03:04:05Z", "2025-01-02T03:04:05",
          "2025-01-02T03:04:05+0900", "2025-01-02T03:04:05.Z"})
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
}
