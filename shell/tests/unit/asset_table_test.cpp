/*
 * Checks the AssetTable built from the generated fixture. Every file in the fixture directory must
 * be stored under its key, identical files must share one stored copy, and script hashes must
 * equal SHA-256 computed here over the same text.
 */
#include "assets/generated.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sodium.h>
#include <sstream>

using namespace tessamer::shell;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Formats a CSP hash source: base64 of the SHA-256 digest, prefixed with sha256- and wrapped in
// single quotes. 44 base64 characters plus 9 wrapper characters give the 53 checked below.
std::string hash_source(const std::string& text) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Built once and shared by every test in this file.
const AssetTable& fixture() {
    static const AssetTable table(generated::fixture_assets());
    return table;
}

} // namespace

TEST(AssetTable, EveryExportFileIsStoredUnderItsKey) {
    std::size_t files = 0;
    // Counting regular files and comparing the count with entries() also catches extra keys in the
    // table.
    for (auto& e : fs::recursive_directory_iterator(TESSAMER_FIXTURE_DIR)) {
        if (!e.is_regular_file())
            continue;
        ++files;
        std::string key = "/" + fs::relative(e.path(), TESSAMER_FIXTURE_DIR).generic_string();
        auto body = fixture().load(key);
        ASSERT_TRUE(body) << key;
        EXPECT_EQ(*body, read(e.path())) << key;
    }
    EXPECT_EQ(fixture().entries().size(), files);
    EXPECT_FALSE(fixture().load("/missing.html"));
    EXPECT_FALSE(fixture().load("index.html"));  // keys begin with "/"
    EXPECT_FALSE(fixture().load("/INDEX.HTML")); // and are case-sensitive
}

TEST(AssetTable, IdenticalFilesShareOneStoredCopy) {
    auto offset = [](const char* key) { return fixture().find(key)->offset; };
    EXPECT_EQ(offset("/404.html"), offset("/404/index.html"));
    EXPECT_EQ(offset("/404.html"), offset("/_not-found/index.html"));
    EXPECT_EQ(offset("/icon.svg"), offset("/_next/static/media/icon.1a2b3c.svg"));
    EXPECT_NE(offset("/index.html"), offset("/login/index.html"));
    std::map<std::uint32_t, bool> distinct;
    for (auto& e : fixture().entries())
        distinct[e.offset] = true;
    // Three keys reuse another key's bytes, so there are three fewer distinct offsets than
    // entries.
    EXPECT_EQ(distinct.size(), fixture().entries().size() - 3);
}

TEST(AssetTable, ScriptHashes) {
    // libsodium must be initialized before hash_source runs.
    ASSERT_EQ(sodium_init() >= 0, true);
    const std::string dir = TESSAMER_FIXTURE_DIR;
    // Global: one per .js file, over its exact bytes.
    ASSERT_EQ(fixture().global_hashes().size(), 1u);
    EXPECT_EQ(fixture().global_hashes()[0], hash_source(read(dir + "/_next/static/chunks/app.js")));
    EXPECT_EQ(fixture().global_hashes()[0].size(), 53u);

    // Page: inline scripts in document order, over the text between the tags.
    auto index = fixture().script_hashes("/index.html");
    // Page lists include the one global hash, so 3 here means two inline scripts, which are
    // checked from index 1.
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[1], hash_source("window.__fixtureInline = \"ran\";"));
    EXPECT_EQ(index[2], hash_source("document.getElementById(\"status\").dataset.inline = \"1\";"));
    // Upper-case tags count; scripts with src (even with text) do not.
    auto hermes = fixture().script_hashes("/connect/hermes/index.html");
    ASSERT_EQ(hermes.size(), 2u);
    EXPECT_EQ(hermes[1], hash_source("var a = \"<\\/b>\";"));
    // Other keys get only the global list.
    EXPECT_EQ(fixture().script_hashes("/index.txt").size(), 1u);
    EXPECT_EQ(fixture().script_hashes("/404.html").size(), 1u);
}
