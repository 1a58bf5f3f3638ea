/*
 * Unpacks an in-memory gzip-compressed tar into an existing directory with libarchive, streaming
 * entries from a reader handle into a disk-writer handle. Each entry path is split into a top
 * component and the rest. The top must be the same for every entry and is dropped. The rest is
 * checked against '..' and against symbolic links already on disk, then rewritten to an absolute
 * path under the destination. Hard-link targets get the same checks. Permissions are cut to access
 * bits and ownership zeroed before header, data blocks and entry finish are written, in that
 * order.
 */
#include "bundle_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsm::updater {
namespace fs = std::filesystem;
namespace {

// The deleters let unique_ptr free the reader and the disk writer on every early return. Each
// handle kind needs its own free call.
struct ReadDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ReadDeleter>;
using DiskPtr = std::unique_ptr<struct archive, WriteDeleter>;

// libarchive may have no message for a failure, so each caller supplies text to fall back on.
std::string archive_message(struct archive* a, std::string_view fallback) {
    const char* msg = archive_error_string(a);
    return msg ? std::string(msg) : std::string(fallback);
}

struct SplitPath {
    std::string top;               // the bundle directory's name
    std::vector<std::string> rest; // components below it, "." dropped
};

// Splits an entry path and applies the path rules; the error names the entry.
Result<SplitPath> split_entry_path(std::string_view path) {
    // Every refusal quotes the raw entry path, so the error names the offending entry.
    auto refuse = [&](std::string_view why) {
        return Error{"refusing archive entry `" + std::string(path) + "`: " + std::string(why)};
    };
    if (path.empty())
        return refuse("empty path");
    if (path.front() == '/')
        return refuse("absolute path");
    SplitPath out;
    size_t slash = path.find('/');
    // With no slash, substr takes the whole path as the top. For "bundle/a/./b" the top is
    // "bundle".
    out.top = std::string(path.substr(0, slash));
    if (out.top == "..")
        return refuse("path leaves the extraction directory");
    // A lone top-level name has no rest. The caller then requires it to be a directory.
    if (slash == std::string_view::npos)
        return out;
    std::string_view rest = path.substr(slash + 1);
    // "bundle//x" is refused here. Doubled slashes deeper down only produce empty parts, which the
    // loop skips.
    if (!rest.empty() && rest.front() == '/')
        return refuse("absolute path");
    size_t start = 0;
    // The loop runs while start <= size, so a trailing slash yields one last empty part. For
    // "a/./b/" the parts are "a", ".", "b" and "", and only "a" and "b" are kept.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        // '..' anywhere below the top is refused outright rather than resolved.
        if (part == "..")
            return refuse("path leaves the extraction directory");
        if (!part.empty() && part != ".")
            out.rest.emplace_back(part);
        start = end + 1;
    }
    return out;
}

// lstat looks at the path itself without following it. A path that does not exist yet counts as no
// link.
bool is_link(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Nothing may be written through a link made by an earlier entry, nor replace one.
Result<fs::path> target_path(const fs::path& dest, const SplitPath& split, std::string_view name) {
    // Walking one component at a time tests every prefix, the last included, against the disk as
    // earlier entries left it.
    fs::path target = dest;
    for (const auto& part : split.rest) {
        target /= part;
        if (is_link(target))
            return Error{"refusing archive entry `" + std::string(name) +
                         "`: path goes through a symbolic link"};
    }
    return target;
}

} // namespace

// Entries are handled strictly in archive order. Each check runs against whatever the entries
// before it have already written.
Status extract_bundle_archive(std::span<const uint8_t> data, const fs::path& dest_in) {
    std::error_code ec;
    // A canonical destination keeps libarchive's own symlink guard from tripping on, for
    // example, a temporary directory reached through a link.
    fs::path dest = fs::canonical(dest_in, ec);
    if (ec)
        return Error{"failed to open the extraction directory: " + ec.message()};

    ArchivePtr reader(archive_read_new());
    DiskPtr disk(archive_write_disk_new());
    if (!reader || !disk)
        return Error{"failed to set up archive extraction"};
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // libarchive's own symlink and '..' guards stay on alongside the checks here. PERM and TIME
    // ask for modes and modification times to be restored.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    // The archive is read straight from the caller's buffer, which must stay alive until the
    // reader is freed.
    if (archive_read_open_memory(reader.get(), data.data(), data.size()) != ARCHIVE_OK)
        return Error{archive_message(reader.get(), "failed to read the update archive")};

    std::optional<std::string> top;
    size_t entries = 0;
    while (true) {
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        // Warnings are tolerated; only codes below ARCHIVE_WARN abort.
        if (rc < ARCHIVE_WARN)
            return Error{archive_message(reader.get(), "failed to read the update archive")};
        ++entries;
        const char* raw_name = archive_entry_pathname(entry);
        // A missing pathname becomes an empty string, which split_entry_path refuses.
        std::string name = raw_name ? raw_name : "";
        auto split = TRY(split_entry_path(name));

        mode_t type = archive_entry_filetype(entry);
        bool hardlink = archive_entry_hardlink(entry) != nullptr;
        // Hard links are recognised by having a link target, so they pass whatever file type they
        // report.
        if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return Error{"refusing archive entry `" + name + "`: unsupported entry type"};

        // One bundle directory: every entry sits under the same top name, and a lone top-level
        // entry must be that directory itself.
        if (!top)
            top = split.top;
        else if (*top != split.top)
            return Error{"the update archive does not hold a single bundle directory"};
        // An entry with nothing below the top must be a plain directory. For "bundle/" the rest is
        // empty and the entry is skipped, because dest already plays that role.
        if (split.rest.empty()) {
            if (type != AE_IFDIR || hardlink)
                return Error{"the update archive does not hold a single bundle directory"};
            continue; // the bundle directory itself is the extraction directory
        }

        fs::path target = TRY(target_path(dest, split, name));
        if (is_link(target))
            return Error{"refusing archive entry `" + name + "`: it would replace a symbolic link"};
        // The entry is renamed to its absolute path under the canonical destination, so the top
        // directory name never reaches the disk.
        archive_entry_set_pathname(entry, target.c_str());
        if (hardlink) {
            std::string link_name = archive_entry_hardlink(entry);
            // A hard-link target obeys the same path rules and must name something below the same
            // top, not the top itself.
            auto link_split = TRY(split_entry_path(link_name));
            if (link_split.top != *top || link_split.rest.empty())
                return Error{"refusing archive entry `" + name +
                             "`: link target outside the bundle"};
            fs::path link_target = TRY(target_path(dest, link_split, name));
            archive_entry_set_hardlink(entry, link_target.c_str());
        }
        // Access bits only: no set-id or sticky bits from a downloaded archive.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        // Owner and group from the archive are replaced by zero for every entry.
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);

        rc = archive_write_header(disk.get(), entry);
        if (rc < ARCHIVE_WARN)
            return Error{"failed to unpack `" + name +
                         "`: " + archive_message(disk.get(), "write failed")};
        // Only regular files with a non-zero size carry data. Directories, links and empty files
        // go straight to finish.
        if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // Blocks are written at their own offsets, so gaps between blocks land in place. The
            // loop ends on EOF or on an error, which are told apart below.
            while ((rc = archive_read_data_block(reader.get(), &buf, &size, &offset)) ==
                   ARCHIVE_OK) {
                if (archive_write_data_block(disk.get(), buf, size, offset) < ARCHIVE_WARN)
                    return Error{"failed to unpack `" + name +
                                 "`: " + archive_message(disk.get(), "write failed")};
            }
            if (rc != ARCHIVE_EOF)
                return Error{"failed to unpack `" + name +
                             "`: " + archive_message(reader.get(), "read failed")};
        }
        if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN)
            return Error{"failed to unpack `" + name +
                         "`: " + archive_message(disk.get(), "write failed")};
    }
    // An archive without entries never sets top, so an empty tar is refused here.
    if (entries == 0 || !top)
        return Error{"the update archive does not hold a single bundle directory"};
    // Closing the writer completes the extraction, and a failure here still fails the call.
    if (archive_write_close(disk.get()) < ARCHIVE_WARN)
        return Error{archive_message(disk.get(), "failed to finish unpacking")};
    return {};
}

} // namespace tsm::updater
