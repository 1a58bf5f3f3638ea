/*
 * Runs the updater's install path end to end against a local HTTPS server. Each Install test
 * writes an old Linux bundle into a scratch directory, serves a signed tar.gz and manifest through
 * publish(), builds an Updater with make() and goes from check to download and install. It then
 * inspects the bundle tree, the temp directory and the progress events. The failure tests take
 * tree hashes before and after, so they show that a failed update leaves the installed bundle and
 * its sibling folders byte for byte as they were. PrivilegedInstall runs install_bundle in an
 * unprivileged child against a read-only parent folder, with a scripted prompt program deciding
 * whether the command runs. The remaining tests cover shell and AppleScript quoting of the
 * privileged move command, bundle path lookup and the restart target fallback.
 */
#include "bundle_archive.h"
#include "https_server.h"
#include "install.h"
#include "support.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

using namespace tsm::updater;
using namespace tsm::updater::testing;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Entries = std::vector<ArchiveEntry>;

// Builds the archive entries of a Linux bundle under `top`: a bundle.json naming bin/<exe> and the
// version, an executable script, a notes file and a relative symlink share/current -> notes.txt.
// Together these let a test check contents, modes and link preservation after install. Directory
// entries come before their children.
Entries linux_bundle_entries(const std::string& top, const std::string& version,
                             const std::string& exe = "tessamer") {
    return {
        {ArchiveEntry::Dir, top + "/", "", 0755},
        {ArchiveEntry::File, top + "/bundle.json",
         json{{"executable", "bin/" + exe}, {"version", version}}.dump(), 0644},
        {ArchiveEntry::Dir, top + "/bin/", "", 0755},
        {ArchiveEntry::File, top + "/bin/" + exe, "#!/bin/sh\necho " + version + "\n", 0755},
        {ArchiveEntry::Dir, top + "/share/", "", 0755},
        {ArchiveEntry::File, top + "/share/notes.txt", "version " + version + "\n", 0644},
        {ArchiveEntry::Symlink, top + "/share/current", "notes.txt", 0777},
    };
}

// An installed Linux bundle: <dir>/Tessamer with bin/tessamer and bundle.json.
fs::path install_linux_bundle(const fs::path& parent) {
    // Matches the tree that linux_bundle_entries("Tessamer", "0.2.5") describes, so a freshly
    // written bundle and a restored one hash the same.
    fs::path bundle = parent / "Tessamer";
    write_file(bundle / "bundle.json", R"({"executable":"bin/tessamer","version":"0.2.5"})");
    write_file(bundle / "bin/tessamer", "#!/bin/sh\necho 0.2.5\n", 0755);
    write_file(bundle / "share/notes.txt", "version 0.2.5\n");
    // The link target is relative, so the link keeps resolving after the whole bundle directory is
    // moved.
    fs::create_symlink("notes.txt", bundle / "share/current");
    return bundle;
}

// Fixture for the full updater flow. The release and other keys are generated once per suite and
// shared by every test; `other` signs the cases that must be rejected as coming from a different
// key.
class Install : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        keys = new ScratchDir();
        key = minisign_keygen(keys->path(), "release");
        other = minisign_keygen(keys->path(), "other");
    }
    static void TearDownTestSuite() { delete keys; }

    void SetUp() override {
        // A new server per test, rooted in this test's scratch dir. SSL_CERT_FILE makes the client
        // trust the server's CA, and the proxy variables are cleared so requests reach the local
        // server directly.
        server = std::make_unique<HttpsServer>(dir.path());
        ::setenv("SSL_CERT_FILE", server->ca_file().c_str(), 1);
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        // apps holds the installed bundle and tmp is the updater's fallback temp dir, which the
        // tests require to end up empty. outside is a sibling that the path-escape cases must
        // leave unchanged.
        fs::create_directories(dir / "apps");
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "outside");
        bundle = install_linux_bundle(dir / "apps");
    }

    // Serves the archive and a manifest whose signature was made by `signer`.
    void publish(const std::vector<uint8_t>& archive, const MinisignKey& signer, Route route = {}) {
        // The archive goes to disk only because minisign_sign signs a file; the route serves the
        // same bytes from memory. Passing false picks the prehashed signature form, the one
        // minisign_test shows as prehashed == true.
        fs::path file = dir / "update.tar.gz";
        write_file(file, std::string(archive.begin(), archive.end()));
        std::string signature = minisign_sign(signer, file, false);
        route.body = std::string(archive.begin(), archive.end());
        server->set("/download/update.tar.gz", route);
        json manifest = {
            {"version", "0.2.6"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server->url("/download/update.tar.gz")}, {"signature", signature}}}}}};
        // The manifest route always answers 200 with its length. Only the download route takes the
        // caller's Route, so tests can vary its status, length header or truncation.
        server->set("/latest.json", Route{200, "OK", manifest.dump(), true, std::string::npos, {}});
    }

    // By default the executable is the installed bundle's bin/tessamer. current_version 0.2.5 is
    // below the manifest's 0.2.6, so check reports an update. Log lines are collected into `log`.
    // EXPECT_TRUE is used because gtest's ASSERT macros can only be used in functions returning
    // void.
    std::unique_ptr<Updater> make(fs::path exe = {}, BundleLayout layout = BundleLayout::LinuxDir,
                                  uint64_t max_download = kDefaultMaxDownloadBytes) {
        UpdaterSettings s;
        s.endpoints = {server->url("/latest.json")};
        s.current_version = "0.2.5";
        s.target = "linux";
        s.arch = "x86_64";
        s.pubkey = key.public_base64;
        s.executable = exe.empty() ? bundle / "bin/tessamer" : exe;
        s.layout = layout;
        s.fallback_temp_dir = dir / "tmp";
        s.max_download_bytes = max_download;
        auto u = Updater::create(s, [this](LogLevel, std::string_view l) { log.emplace_back(l); });
        EXPECT_TRUE(u.ok());
        return u.release_value();
    }

    // Returns check's own error unchanged, or a "no update" error when check succeeds but finds
    // nothing, so callers inspect a single status. When `events` is given, each DownloadEvent is
    // appended as JSON in the order it arrives.
    tsm::Status run_update(Updater& u, std::vector<json>* events = nullptr) {
        auto found = u.check(1);
        if (!found)
            return found.release_error();
        EXPECT_TRUE(found->has_value());
        if (!found->has_value())
            return tsm::Error{"no update"};
        return u.download_and_install((*found)->rid, [&](const DownloadEvent& e) {
            if (events)
                events->push_back(event_to_json(e));
        });
    }

    ScratchDir dir;
    std::unique_ptr<HttpsServer> server;
    fs::path bundle;
    std::vector<std::string> log;
    // Shared by all tests in the suite: allocated in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static inline ScratchDir* keys = nullptr;
    static inline MinisignKey key;
    static inline MinisignKey other;
};

} // namespace

// The new bundle names a different executable, tessamer-next. The old bin/tessamer vanishing
// therefore shows that the directory was replaced rather than merged into.
TEST_F(Install, ReplacesLinuxBundleWithProgress) {
    auto archive = make_tar_gz(linux_bundle_entries("Tessamer", "0.2.6", "tessamer-next"));
    publish(archive, key);
    auto u = make();
    std::vector<json> events;
    auto st = run_update(*u, &events);
    ASSERT_TRUE(st.ok()) << st.error().message;

    EXPECT_EQ(read_file(bundle / "share/notes.txt"), "version 0.2.6\n");
    EXPECT_FALSE(fs::exists(bundle / "bin/tessamer"));
    EXPECT_EQ(fs::read_symlink(bundle / "share/current"), "notes.txt");
    // Modes come from the archive entries: both the executable and the top directory keep 0755.
    struct stat st_exe {};
    ASSERT_EQ(::stat((bundle / "bin/tessamer-next").c_str(), &st_exe), 0);
    EXPECT_EQ(st_exe.st_mode & 0777, 0755u);
    struct stat st_dir {};
    ASSERT_EQ(::stat(bundle.c_str(), &st_dir), 0);
    EXPECT_EQ(st_dir.st_mode & 0777, 0755u);
    // Old bundle and temporary directories are gone.
    EXPECT_EQ(list_dir(dir / "apps"), std::vector<std::string>{"Tessamer"});
    EXPECT_TRUE(list_dir(dir / "tmp").empty());

    // Expected sequence: Started carrying the archive size, then only Progress events, then
    // Finished. The chunk lengths must add up to the archive size; a three-event run, for example,
    // has one Progress event carrying the whole archive.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(),
              (json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    uint64_t total = 0;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        total += events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(total, archive.size());

    // The last request is the archive download, which must ask for application/octet-stream.
    auto requests = server->requests();
    EXPECT_NE(requests.back().find("Accept: application/octet-stream\r\n"), std::string::npos);

    // The restart goes to the executable the new bundle names.
    auto target = u->restart_target();
    ASSERT_TRUE(target.ok()) << target.error().message;
    EXPECT_EQ(*target, bundle / "bin/tessamer-next");
    // No update handles remain once the install has finished.
    EXPECT_EQ(u->handle_count(), 0u);
}

// With send_length false, the server omits the length, so Started carries a null contentLength.
// After install, big.bin is compared in full to show that the streamed body was written whole
// across several reads.
TEST_F(Install, UnknownLengthStartsWithNull) {
    // Large enough to arrive in several pieces.
    Entries entries = linux_bundle_entries("Tessamer", "0.2.6");
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 3);
    entries.push_back({ArchiveEntry::File, "Tessamer/share/big.bin", big, 0644});
    auto archive = make_tar_gz(entries);
    Route route;
    route.send_length = false;
    publish(archive, key, route);
    auto u = make();
    std::vector<json> events;
    auto st = run_update(*u, &events);
    ASSERT_TRUE(st.ok()) << st.error().message;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
    EXPECT_EQ(read_file(bundle / "share/big.bin"), big);
}

// On a Mac layout, the restart target comes from CFBundleExecutable in Info.plist. The new plist
// writes "&amp;", which has to be decoded to find "Tessamer & Co". The old lowercase executable
// has to be gone afterwards.
TEST_F(Install, ReplacesMacBundle) {
    fs::path app = dir / "apps/Tessamer.app";
    auto plist = [](const std::string& exe) {
        return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
               "  <key>CFBundleExecutable</key>\n  <string>" +
               exe + "</string>\n</dict></plist>\n";
    };
    write_file(app / "Contents/Info.plist", plist("tessamer"));
    write_file(app / "Contents/MacOS/tessamer", "old", 0755);
    Entries entries = {
        {ArchiveEntry::Dir, "Tessamer.app/", "", 0755},
        {ArchiveEntry::Dir, "Tessamer.app/Contents/", "", 0755},
        {ArchiveEntry::File, "Tessamer.app/Contents/Info.plist", plist("Tessamer &amp; Co"), 0644},
        {ArchiveEntry::Dir, "Tessamer.app/Contents/MacOS/", "", 0755},
        {ArchiveEntry::File, "Tessamer.app/Contents/MacOS/Tessamer & Co", "new", 0755},
    };
    publish(make_tar_gz(entries), key);
    auto u = make(app / "Contents/MacOS/tessamer", BundleLayout::MacApp);
    auto st = run_update(*u);
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(read_file(app / "Contents/MacOS/Tessamer & Co"), "new");
    EXPECT_FALSE(fs::exists(app / "Contents/MacOS/tessamer"));
    auto target = u->restart_target();
    ASSERT_TRUE(target.ok()) << target.error().message;
    EXPECT_EQ(*target, app / "Contents/MacOS/Tessamer & Co");
}

// Each case serves some bytes, signs possibly different bytes with a chosen key, and expects the
// failure message to contain a substring. Afterwards the bundle and outside hashes, the apps
// listing and the tmp listing must all match the starting state, and nothing may appear at /tmp.
TEST_F(Install, BadCasesLeaveTheBundleUntouched) {
    auto good = make_tar_gz(linux_bundle_entries("Tessamer", "0.2.6"));
    auto with = [](Entries extra) {
        Entries e = linux_bundle_entries("Tessamer", "0.2.6");
        e.insert(e.end(), extra.begin(), extra.end());
        return make_tar_gz(e);
    };
    auto tampered = good;
    // Flips one bit in the middle of the archive while the good bytes are what gets signed, so the
    // signature no longer matches the served data.
    tampered[tampered.size() / 2] ^= 0x40;

    // An empty signed_bytes means the served bytes are signed. An empty `error`, as in "not gzip",
    // matches any message, because find("") returns 0.
    struct Case {
        const char* name;
        std::vector<uint8_t> served;
        std::vector<uint8_t> signed_bytes;
        const MinisignKey* signer;
        Route route;
        const char* error; // substring of the expected failure
    } cases[] = {
        {"bad signature", tampered, good, &key, {}, "The signature verification failed"},
        {"other key", good, good, &other, {}, "different key than the one provided"},
        {"truncated download", good, good, &key, Route{200, "OK", "", true, good.size() / 2, {}},
         "transfer closed"},
        {"404 download", good, good, &key, Route{404, "Not Found", "", true, std::string::npos, {}},
         "Download request failed with status: 404 Not Found"},
        {"not gzip",
         bytes_of("just some bytes, not an archive"),
         bytes_of("just some bytes, not an archive"),
         &key,
         {},
         ""},
        {"dot-dot entry",
         with({{ArchiveEntry::File, "Tessamer/../../outside/pwned", "x", 0644}}),
         {},
         &key,
         {},
         "path leaves the extraction directory"},
        {"deep dot-dot",
         with({{ArchiveEntry::File, "Tessamer/share/../../../outside/p", "x", 0644}}),
         {},
         &key,
         {},
         "path leaves the extraction directory"},
        {"absolute after strip",
         with({{ArchiveEntry::File, "Tessamer//tmp/pwned", "x", 0644}}),
         {},
         &key,
         {},
         "absolute path"},
        {"absolute",
         with({{ArchiveEntry::File, "/Tessamer/x", "x", 0644}}),
         {},
         &key,
         {},
         "absolute path"},
        {"symlink escape",
         with({{ArchiveEntry::Symlink, "Tessamer/escape", "../../outside", 0777},
               {ArchiveEntry::File, "Tessamer/escape/pwned", "x", 0644}}),
         {},
         &key,
         {},
         "symbolic link"},
        {"symlink replaced by file",
         with({{ArchiveEntry::File, "Tessamer/share/current", "x", 0644}}),
         {},
         &key,
         {},
         "symbolic link"},
        {"hard link out of the bundle",
         with({{ArchiveEntry::Hardlink, "Tessamer/h", "Other/x", 0644}}),
         {},
         &key,
         {},
         "link target outside the bundle"},
        {"two top directories",
         with({{ArchiveEntry::File, "Other/x", "x", 0644}}),
         {},
         &key,
         {},
         "single bundle directory"},
        {"lone file",
         make_tar_gz({{ArchiveEntry::File, "tessamer", "x", 0755}}),
         {},
         &key,
         {},
         "single bundle directory"},
        {"empty archive", make_tar_gz({}), {}, &key, {}, "single bundle directory"},
        {"fifo",
         with({{ArchiveEntry::Fifo, "Tessamer/pipe", "", 0644}}),
         {},
         &key,
         {},
         "unsupported entry type"},
    };

    // Taken once: every case must leave the trees unchanged, so a case that altered them would
    // also make all later cases fail.
    const std::string before = tree_hash(bundle);
    const std::string outside_before = tree_hash(dir / "outside");
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& to_sign = c.signed_bytes.empty() ? c.served : c.signed_bytes;
        fs::path file = dir / "update.tar.gz";
        write_file(file, std::string(to_sign.begin(), to_sign.end()));
        std::string signature = minisign_sign(*c.signer, file, false);
        // The case's route is copied so its status and length settings stay as given, and only the
        // body is filled in from the served bytes.
        Route route = c.route;
        route.body = std::string(c.served.begin(), c.served.end());
        server->set("/download/update.tar.gz", route);
        json manifest = {
            {"version", "0.2.6"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server->url("/download/update.tar.gz")}, {"signature", signature}}}}}};
        server->set("/latest.json", Route{200, "OK", manifest.dump(), true, std::string::npos, {}});

        // A new Updater per case, so no state from an earlier failed case carries over.
        auto u = make();
        auto st = run_update(*u);
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().message.find(c.error), std::string::npos) << st.error().message;
        EXPECT_EQ(tree_hash(bundle), before);
        EXPECT_EQ(tree_hash(dir / "outside"), outside_before);
        EXPECT_EQ(list_dir(dir / "apps"), std::vector<std::string>{"Tessamer"});
        EXPECT_TRUE(list_dir(dir / "tmp").empty());
        EXPECT_FALSE(fs::exists("/tmp/pwned"));
    }
}

// The archive must fit within max_download_bytes, and a size equal to the limit passes. For an
// N-byte archive: limit N-1 with a length header fails before any event; limit N/2 on a stream
// fails after at most N/2 bytes of Progress; limit N succeeds either way.
TEST_F(Install, DownloadSizeIsBounded) {
    Entries entries = linux_bundle_entries("Tessamer", "0.2.6");
    std::string big(200000, '\0');
    // Fills big from a simple recurrence so that compression leaves the archive large, as the size
    // assertion below requires.
    uint32_t x = 12345;
    for (auto& c : big) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    entries.push_back({ArchiveEntry::File, "Tessamer/share/big.bin", big, 0644});
    const auto archive = make_tar_gz(entries);
    ASSERT_GT(archive.size(), 150000u);

    struct Case {
        const char* name;
        bool send_length;
        uint64_t limit;
        bool fits;
    } cases[] = {
        {"announced length over the limit", true, archive.size() - 1, false},
        {"unannounced stream over the limit", false, archive.size() / 2, false},
        {"announced length at the limit", true, archive.size(), true},
        {"unannounced stream at the limit", false, archive.size(), true},
    };
    const std::string before = tree_hash(bundle);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Route route;
        route.send_length = c.send_length;
        publish(archive, key, route);
        auto u = make({}, BundleLayout::LinuxDir, c.limit);
        std::vector<json> events;
        auto st = run_update(*u, &events);
        if (c.fits) {
            ASSERT_TRUE(st.ok()) << st.error().message;
            EXPECT_EQ(read_file(bundle / "share/big.bin"), big);
            // Put 0.2.5 back for the next case.
            fs::remove_all(bundle);
            install_linux_bundle(dir / "apps");
            continue;
        }
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message,
                  "Download is larger than the limit of " + std::to_string(c.limit) + " bytes");
        uint64_t received = 0;
        for (const auto& e : events) {
            EXPECT_NE(e["event"], "Finished");
            if (e["event"] == "Progress")
                received += e["data"]["chunkLength"].get<uint64_t>();
        }
        // An announced size fails before the body is read; a stream stops once past the limit.
        if (c.send_length)
            EXPECT_TRUE(events.empty());
        else
            EXPECT_LE(received, c.limit);
        EXPECT_EQ(tree_hash(bundle), before);
        EXPECT_EQ(list_dir(dir / "apps"), std::vector<std::string>{"Tessamer"});
        EXPECT_TRUE(list_dir(dir / "tmp").empty());
    }
}

// There is no bundle.json above the executable, so lookup fails with the fixed message and nothing
// under usr is touched.
TEST_F(Install, BundleNotFound) {
    publish(make_tar_gz(linux_bundle_entries("Tessamer", "0.2.6")), key);
    // An executable in a plain bin directory (think /usr/bin) is not a bundle.
    fs::path lone = dir / "usr/bin/tessamer";
    write_file(lone, "x", 0755);
    const std::string before = tree_hash(dir / "usr");
    auto u = make(lone);
    auto st = run_update(*u);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Failed to determine updater package extract path.");
    EXPECT_EQ(tree_hash(dir / "usr"), before);
}

// An install without a prior download fails and uses up the rid, so a second check is needed to
// get a fresh one. A download on its own leaves the bundle at 0.2.5 until install is called.
TEST_F(Install, DownloadThenInstallSeparately) {
    publish(make_tar_gz(linux_bundle_entries("Tessamer", "0.2.6")), key);
    auto u = make();
    auto found = u->check(3);
    ASSERT_TRUE(found.ok() && found->has_value());
    Rid rid = (*found)->rid;
    auto early = u->install(rid);
    EXPECT_FALSE(early.ok()); // consumed without a download
    found = u->check(3);
    rid = (*found)->rid;
    ASSERT_TRUE(u->download(rid, {}).ok());
    EXPECT_EQ(read_file(bundle / "share/notes.txt"), "version 0.2.5\n"); // nothing yet
    auto st = u->install(rid);
    ASSERT_TRUE(st.ok()) << st.error().message;
    EXPECT_EQ(read_file(bundle / "share/notes.txt"), "version 0.2.6\n");
}

// The bundle's folder is not writable by the running user: the privileged path takes over.
class PrivilegedInstall : public ::testing::Test {
  protected:
    // tmp gets mode 01777, world-writable and sticky, so the unprivileged child can use it. The
    // parent's name contains an apostrophe and double quotes to exercise command quoting. It is
    // made 0555 only after the bundle is written, so replacing the bundle needs the prompt.
    void SetUp() override {
        fs::create_directories(dir / "tmp");
        fs::permissions(dir / "tmp", fs::perms(01777));
        parent = dir / "Apps it's \"quoted\"";
        fs::create_directories(parent);
        bundle = install_linux_bundle(parent);
        archive = make_tar_gz(linux_bundle_entries("Tessamer", "0.2.6"));
        fs::permissions(parent, fs::perms(0555));
    }

    // A stand-in for pkexec: either the prompt is cancelled, or rights are granted (the folder is
    // made writable again, as the administrator could) and the command runs.
    fs::path prompt(bool grant) {
        // The granting script makes the parent folder owner-writable again, using the path in
        // TESSAMER_TEST_UNLOCK, and then execs the command it was given. The cancelling script
        // exits with 126 without running anything.
        fs::path script = dir / (grant ? "grant.sh" : "cancel.sh");
        std::string body = grant ? "#!/bin/bash\nchmod u+w \"$TESSAMER_TEST_UNLOCK\"\nexec \"$@\"\n"
                                 : "#!/bin/bash\nexit 126\n";
        write_file(script, body, 0755);
        ::setenv("TESSAMER_TEST_UNLOCK", parent.c_str(), 1);
        return script;
    }

    // Runs install_bundle in an unprivileged child with a PkexecRunner built on the given program.
    // It returns "ok" or the error message, with " (no privilege log line)" appended when the log
    // never said admin privileges were needed. This way every test also checks that the privileged
    // path was taken.
    std::string install_in_child(const fs::path& prompt_program) {
        return in_unprivileged_child([&] {
            PkexecRunner runner(prompt_program.string());
            InstallOptions options;
            options.runner = &runner;
            options.fallback_temp_dir = dir / "tmp";
            bool asked = false;
            options.log = [&](std::string_view line) {
                asked = asked || line == "app installation needs admin privileges";
            };
            auto st = install_bundle(archive, bundle, options);
            std::string out = st.ok() ? "ok" : st.error().message;
            return asked ? out : out + " (no privilege log line)";
        });
    }

    ScratchDir dir;
    fs::path parent;
    fs::path bundle;
    std::vector<uint8_t> archive;
};

// A cancelled prompt gives the move error and leaves the bundle, the parent listing and tmp as
// they were.
TEST_F(PrivilegedInstall, CancelledPromptChangesNothing) {
    const std::string before = tree_hash(bundle);
    EXPECT_EQ(install_in_child(prompt(false)), "Failed to move the new app into place");
    EXPECT_EQ(tree_hash(bundle), before);
    EXPECT_EQ(list_dir(parent), std::vector<std::string>{"Tessamer"});
    EXPECT_TRUE(list_dir(dir / "tmp").empty());
}

// The quoted folder name has to survive the privileged command for the bundle to be replaced in
// place.
TEST_F(PrivilegedInstall, GrantedPromptReplacesBundleInQuotedFolder) {
    EXPECT_EQ(install_in_child(prompt(true)), "ok");
    EXPECT_EQ(read_file(bundle / "share/notes.txt"), "version 0.2.6\n");
    EXPECT_EQ(list_dir(parent), std::vector<std::string>{"Tessamer"});
    EXPECT_TRUE(list_dir(dir / "tmp").empty());
}

// The administrator's command fails at one of its moves, after doing part of the work the way
// a copy across file systems can: the installed bundle is back exactly as it was.
TEST_F(PrivilegedInstall, MidwayFailureKeepsTheOldBundle) {
    // The fake mv counts its calls in the file named by TESSAMER_TEST_MV_COUNT. On the call
    // numbered TESSAMER_TEST_MV_FAIL, it creates the destination with a partial file and exits 1;
    // any other call runs /bin/mv. The grant script below puts fake-bin first on PATH.
    fs::path fake = dir / "fake-bin";
    write_file(fake / "mv",
               "#!/bin/bash\n"
               "n=$(( $(cat \"$TESSAMER_TEST_MV_COUNT\" 2>/dev/null || echo 0) + 1 ))\n"
               "echo $n > \"$TESSAMER_TEST_MV_COUNT\"\n"
               "if [ \"$n\" = \"$TESSAMER_TEST_MV_FAIL\" ]; then\n"
               "  dest=\"${@: -1}\"\n"
               "  mkdir -p \"$dest\" && echo partial > \"$dest/partial\"\n"
               "  exit 1\n"
               "fi\n"
               "exec /bin/mv \"$@\"\n",
               0755);
    fs::path script = dir / "grant-fake-mv.sh";
    write_file(script,
               "#!/bin/bash\nchmod u+w \"$TESSAMER_TEST_UNLOCK\"\n"
               "PATH=\"$TESSAMER_TEST_FAKE_BIN:$PATH\" exec \"$@\"\n",
               0755);
    ::setenv("TESSAMER_TEST_UNLOCK", parent.c_str(), 1);
    ::setenv("TESSAMER_TEST_FAKE_BIN", fake.c_str(), 1);
    fs::path count = dir / "mv-count";
    ::setenv("TESSAMER_TEST_MV_COUNT", count.c_str(), 1);

    const std::string before = tree_hash(bundle);
    // 1: staging the new bundle beside the old, 2: the old one aside, 3: the new one in.
    for (const char* step : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("mv number ") + step + " fails");
        // The counter is reset so the numbering restarts at 1. The parent is locked again because
        // the previous step's grant script made it writable.
        fs::remove(count);
        ::setenv("TESSAMER_TEST_MV_FAIL", step, 1);
        fs::permissions(parent, fs::perms(0555));
        EXPECT_EQ(install_in_child(script), "Failed to move the new app into place");
        EXPECT_EQ(tree_hash(bundle), before);
        EXPECT_EQ(list_dir(parent), std::vector<std::string>{"Tessamer"});
        EXPECT_TRUE(list_dir(dir / "tmp").empty());
    }
    ::unsetenv("TESSAMER_TEST_MV_FAIL");
}

// shell_quote wraps its input in single quotes and turns each ' into '\'' while leaving double
// quotes alone. applescript_escape puts a backslash before each backslash and each double quote.
TEST(Quoting, ShellAndAppleScript) {
    EXPECT_EQ(shell_quote("plain"), "'plain'");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote("say \"hi\""), "'say \"hi\"'");
    EXPECT_EQ(applescript_escape(R"(a\b"c)"), R"(a\\b\"c)");

    // The command refuses to run when .<name>.new-<id> or .<name>.old-<id> already exists as a
    // file or a link. It then moves the new bundle beside the old one, moves the old one aside,
    // and moves the new one into place. Each failing step removes what it created, and a failure
    // of the last move puts the old bundle back. On success only the old copy is deleted.
    std::string cmd = privileged_move_command("/Applications/It's \"x\".app", "/tmp/new", "abc123");
    const std::string b = R"('/Applications/It'\''s "x".app')";
    const std::string n = R"('/Applications/.It'\''s "x".app.new-abc123')";
    const std::string o = R"('/Applications/.It'\''s "x".app.old-abc123')";
    EXPECT_EQ(cmd, "test ! -e " + n + " && test ! -L " + n + " && test ! -e " + o +
                       " && test ! -L " + o + " || exit 1; mv -f -- '/tmp/new' " + n +
                       " || { rm -rf -- " + n + "; exit 1; }; mv -f -- " + b + " " + o +
                       " || { rm -rf -- " + n + " " + o + "; exit 1; }; mv -f -- " + n + " " + b +
                       " || { rm -rf -- " + b + "; mv -f -- " + o + " " + b + "; rm -rf -- " + n +
                       "; exit 1; }; rm -rf -- " + o + "; exit 0");

    // Wraps the command in do shell script "..." with administrator privileges. The loop below
    // treats a backslash as taking the next character literally, which recovers the exact command.
    std::string script = admin_applescript(cmd);
    EXPECT_TRUE(script.starts_with("do shell script \"test ! -e "));
    EXPECT_TRUE(script.ends_with("; exit 0\" with administrator privileges"));
    EXPECT_NE(script.find(R"(mv -f -- '/Applications/It'\\''s \"x\".app' )"), std::string::npos);
    // Undoing the AppleScript escapes gives the command back.
    const std::string head = "do shell script \"";
    const std::string tail = "\" with administrator privileges";
    std::string inner = script.substr(head.size(), script.size() - head.size() - tail.size());
    std::string unescaped;
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size())
            ++i;
        unescaped += inner[i];
    }
    EXPECT_EQ(unescaped, cmd);
}

// MacApp takes the directory holding the Contents/MacOS that directly contains the executable, so
// the nested case yields y.app. A path with no such parent, or a Contents at the root, gives
// kNoBundlePath. LinuxDir needs the executable inside bin under a directory that has bundle.json,
// so the executable sitting directly in opt/Tessamer fails.
TEST(BundlePath, Rules) {
    ScratchDir dir;
    write_file(dir / "opt/Tessamer/bundle.json", "{}");
    struct Case {
        fs::path exe;
        BundleLayout layout;
        std::optional<fs::path> bundle;
    } cases[] = {
        {"/Applications/Tessamer.app/Contents/MacOS/tessamer", BundleLayout::MacApp,
         fs::path("/Applications/Tessamer.app")},
        {"/x/Contents/MacOS/y.app/Contents/MacOS/t", BundleLayout::MacApp,
         fs::path("/x/Contents/MacOS/y.app")},
        {"/usr/local/bin/tessamer", BundleLayout::MacApp, std::nullopt},
        {"/Contents/MacOS/t", BundleLayout::MacApp, std::nullopt},
        {dir / "opt/Tessamer/bin/tessamer", BundleLayout::LinuxDir, dir / "opt/Tessamer"},
        {"/usr/bin/tessamer", BundleLayout::LinuxDir, std::nullopt},
        {dir / "opt/Tessamer/tessamer", BundleLayout::LinuxDir, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = find_bundle_path(c.exe, c.layout);
        if (c.bundle) {
            ASSERT_TRUE(got.ok()) << c.exe;
            EXPECT_EQ(*got, *c.bundle);
        } else {
            ASSERT_FALSE(got.ok()) << c.exe;
            EXPECT_EQ(got.error().message, kNoBundlePath);
        }
    }
}

// When no bundle applies, the running executable is returned as is. When a bundle exists but names
// no executable, such as a plist without CFBundleExecutable, or names one outside the bundle, such
// as ../../bin/sh, the call fails.
TEST(Restart, FallsBackToTheRunningExecutable) {
    auto plain = restart_executable("/usr/bin/tessamer", BundleLayout::LinuxDir);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, "/usr/bin/tessamer");
    auto mac = restart_executable("/opt/tessamer/tessamer", BundleLayout::MacApp);
    ASSERT_TRUE(mac.ok());
    EXPECT_EQ(*mac, "/opt/tessamer/tessamer");
    ScratchDir dir;
    write_file(dir / "T.app/Contents/Info.plist", "<plist><dict></dict></plist>");
    EXPECT_FALSE(restart_executable(dir / "T.app/Contents/MacOS/t", BundleLayout::MacApp).ok());
    write_file(dir / "L/bundle.json", R"({"executable":"../../bin/sh"})");
    EXPECT_FALSE(restart_executable(dir / "L/bin/t", BundleLayout::LinuxDir).ok());
}
