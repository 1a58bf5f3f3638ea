/*
 * Tests key validation and the extraction of the asset table into a directory on disk.
 */
#include "assets/extract.h"
#include "assets/generated.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace tessamer::shell;
namespace fs = std::filesystem;

TEST(Extract, KeysMustBePlainRelativePaths) {
    EXPECT_TRUE(is_safe_key("/index.html"));
    EXPECT_TRUE(is_safe_key("/_next/static/a b.js"));
    // Refused: empty keys, no leading slash, a trailing slash, and empty, "." or ".." segments.
    for (const char* bad :
         {"", "/", "index.html", "/../x", "/a/../b", "/a/./b", "//a", "/a/", "/a//b", "/.."})
        EXPECT_FALSE(is_safe_key(bad)) << bad;
}

TEST(Extract, WritesTheExportOnceAndReusesIt) {
    fs::path parent = fs::temp_directory_path() / ("tessamer-extract-" + std::to_string(getpid()));
    fs::remove_all(parent);
    AssetTable table(generated::fixture_assets());
    auto dir = extract_assets(table, parent);
    ASSERT_TRUE(dir) << dir.error().message;
    for (auto& e : table.entries()) {
        // Each key minus its leading slash is a path under the returned directory.
        std::ifstream in(*dir / std::string(e.key.substr(1)), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), *table.load(e.key)) << e.key;
    }
    // A second call with the same table and parent must return the same directory.
    auto again = extract_assets(table, parent);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *dir);
    fs::remove_all(parent);
}
