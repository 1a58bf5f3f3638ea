/*
 * Writes each embedded asset to disk under a directory named after a hash of the asset table, so
 * an unchanged table maps to the same directory and is written only once. Files go first into a
 * temporary directory for this process, which is then renamed into place. A target that already
 * holds index.html is reused as it is.
 */
#include "assets/extract.h"

#include <fstream>
#include <unistd.h>

namespace tessamer::shell {

namespace fs = std::filesystem;

// Checks each slash-separated segment after the leading slash: "/a/b.js" passes, while "/",
// "/a//b", "/a/" and "/../x" fail on a short key, an empty segment or a dot segment.
bool is_safe_key(std::string_view key) {
    if (!key.starts_with("/") || key.size() < 2)
        return false;
    std::string_view rest = key.substr(1);
    while (true) {
        auto slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        if (seg.empty() || seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest = rest.substr(slash + 1);
    }
}

namespace {

std::string fingerprint(const AssetTable& table) {
    // The hash covers each entry's key and its offset, size and raw_size; the blob bytes
    // themselves are not read.
    std::uint64_t h = 1469598103934665603ull; // FNV-1a over keys and stored ranges
    auto mix = [&h](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    for (const auto& e : table.entries()) {
        mix(e.key);
        mix(std::to_string(e.offset) + ":" + std::to_string(e.size) + ":" +
            std::to_string(e.raw_size));
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

} // namespace

Result<fs::path> extract_assets(const AssetTable& table, const fs::path& parent) {
    fs::path target = parent / ("client-" + fingerprint(table));
    std::error_code ec;
    // The target only appears by renaming a fully written temporary directory, so an index.html
    // there is taken to mean the export is complete.
    if (fs::exists(target / "index.html", ec))
        return target;
    fs::create_directories(parent, ec);
    if (ec)
        return Error{"cannot create " + parent.string() + ": " + ec.message()};
    // The process id keeps concurrent starts out of each other's temporary directory, and anything
    // left there by an earlier run with the same id is removed first.
    fs::path tmp = parent / (".client-tmp-" + std::to_string(::getpid()));
    fs::remove_all(tmp, ec);
    for (const auto& e : table.entries()) {
        if (!is_safe_key(e.key))
            return Error{"unsafe asset key: " + std::string(e.key)};
        auto body = table.load(e.key);
        if (!body)
            return Error{"cannot decode asset " + std::string(e.key)};
        // Dropping the leading slash makes the key relative, so the file lands under tmp.
        fs::path file = tmp / fs::path(std::string(e.key.substr(1)));
        fs::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(body->data(), std::streamsize(body->size()));
        if (!out)
            return Error{"cannot write " + file.string()};
    }
    fs::rename(tmp, target, ec);
    // A failed rename is accepted when the target now has index.html, meaning another process
    // finished first; this run's copy is then removed and the existing directory returned.
    if (ec && !fs::exists(target / "index.html")) // another start may have won the race
        return Error{"cannot move the export into " + target.string() + ": " + ec.message()};
    fs::remove_all(tmp, ec);
    return target;
}

} // namespace tessamer::shell
