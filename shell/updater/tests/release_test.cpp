// tools/release.sh output, served as a feed, is what the updater installs.
#include "https_server.h"
#include "support.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tsm::updater;
using namespace tsm::updater::testing;
namespace fs = std::filesystem;

TEST(ReleaseTool, OutputInstallsThroughTheUpdater) {
    ScratchDir dir;
    HttpsServer server(dir.path());
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    auto key = minisign_keygen(dir.path(), "release");

    fs::path built = dir / "build/Tessamer";
    write_file(built / "bundle.json", R"({"executable":"bin/tessamer","version":"0.2.6"})");
    write_file(built / "bin/tessamer", "#!/bin/sh\necho 0.2.6\n", 0755);
    write_file(dir / "notes.txt", "새 기능\n");

    // The archive is served at /rel/ followed by its name, the --url-base given here. The version
    // is passed as v0.2.6, but the archive name and the reported version both use 0.2.6.
    auto rc = run_program({TESSAMER_TOOLS_DIR "/release.sh", "--bundle", built.string(),
                           "--version", "v0.2.6", "--key", key.secret_file.string(), "--pubkey",
                           key.public_file.string(), "--url-base", server.url("/rel"), "--platform",
                           "linux-x86_64", "--notes", (dir / "notes.txt").string(), "--out",
                           (dir / "out").string()});
    ASSERT_TRUE(rc.ok() && rc.value() == 0);
    const std::string archive_name = "Tessamer-0.2.6-linux-x86_64.tar.gz";
    server.set("/feed/linux/x86_64/latest.json",
               Route{200, "OK", read_file(dir / "out/latest.json"), true, std::string::npos, {}});
    server.set(
        "/rel/" + archive_name,
        Route{200, "OK", read_file(dir / "out" / archive_name), true, std::string::npos, {}});

    fs::path installed = dir / "apps/Tessamer";
    write_file(installed / "bundle.json", R"({"executable":"bin/tessamer","version":"0.2.5"})");
    write_file(installed / "bin/tessamer", "#!/bin/sh\necho 0.2.5\n", 0755);

    UpdaterSettings s;
    // The endpoint template's {{target}} and {{arch}} become linux and x86_64, which matches the
    // feed route set above.
    s.endpoints = {server.url("/feed/{{target}}/{{arch}}/latest.json")};
    s.current_version = "0.2.5";
    s.target = "linux";
    s.arch = "x86_64";
    s.pubkey = key.public_base64;
    s.executable = installed / "bin/tessamer";
    s.layout = BundleLayout::LinuxDir;
    auto u = Updater::create(s, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(u.ok());
    auto found = (*u)->check(1);
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.2.6");
    // The notes file ends in a newline, but the reported body does not.
    EXPECT_EQ((*found)->body, "새 기능");
    auto st = (*u)->download_and_install((*found)->rid, {});
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(read_file(installed / "bin/tessamer"), "#!/bin/sh\necho 0.2.6\n");
    // The installed executable must keep an owner execute bit after extraction.
    EXPECT_TRUE((fs::status(installed / "bin/tessamer").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
}
