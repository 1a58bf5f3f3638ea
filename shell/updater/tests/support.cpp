/*
 * Gives the updater tests their shared helpers. ScratchDir makes a private temporary directory
 * and, when destroyed, gives owner rights back to every directory before deleting the tree.
 * tree_hash turns a whole tree into one SHA-256 string, so a test can compare states by comparing
 * strings. make_tar_gz builds gzip tar fixtures in memory. The minisign helpers run the
 * command-line tool through run_program and return Base64 of the files it writes.
 * in_unprivileged_child runs a callback in a forked process with lowered effective ids and hands
 * its string back through a pipe.
 */
#include "support.h"

#include "install.h"
#include "minisign.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tsm::updater::testing {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    // mkdtemp replaces the XXXXXX suffix in place in templ's buffer, which is why data() is passed
    // and why templ then holds the created path.
    std::string templ = (fs::temp_directory_path() / "tessamer-updater-test-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = templ;
    // mkdtemp creates the directory as 0700, so it is widened to let a child with other effective
    // ids look inside.
    fs::permissions(m_path, fs::perms(0755));
}

ScratchDir::~ScratchDir() {
    // Errors go into ec and are never thrown, because a destructor must not throw; a failed step
    // only ends the walk early.
    std::error_code ec;
    // Tests make folders read-only; give the rights back so everything can go.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinked directories are skipped, so rights change only inside the scratch tree and
        // never on a link's target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The starting directory is not among the entries the iterator visits, so it is widened on its
    // own.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

// Missing parent directories are created and an existing file is truncated. The mode is set after
// writing, so a read-only mode such as 0444 does not block the write.
void write_file(const fs::path& path, const std::string& content, unsigned mode) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // fs::perms(mode) replaces all permission bits, so the umask applied when the file was created
    // has no effect on the result.
    fs::permissions(path, fs::perms(mode));
}

// A path that cannot be opened yields an empty string, not an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string tree_hash(const fs::path& root) {
    std::vector<std::string> lines;
    std::error_code ec;
    // symlink_status is used so that a root which is itself a dangling link still counts as
    // present; only a truly absent root gives "missing".
    if (!fs::exists(fs::symlink_status(root, ec)))
        return "missing";
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string line =
            fs::relative(it->path(), root).string() + "|" + std::to_string(st.st_mode) + "|";
        // The payload is the link target for links and the full content for regular files;
        // directories and other kinds add nothing beyond path and mode.
        if (S_ISLNK(st.st_mode))
            line += fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            line += read_file(it->path());
        lines.push_back(line);
    }
    // Sorting removes any dependence on directory iteration order, which the filesystem does not
    // fix.
    std::sort(lines.begin(), lines.end());
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (const auto& l : lines) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(l.data()),
                                  l.size());
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>("\n"), 1);
    }
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    // The 32-byte digest is returned as Base64.
    return minisign::base64_encode(out);
}

// Lists only the top level. A missing directory sets ec, which ends the loop at once, so the
// result is an empty vector.
std::vector<std::string> list_dir(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries) {
    // archive_write_open_memory writes into this fixed 1 MiB buffer and keeps the count of written
    // bytes in used; resize(used) below cuts the vector down to the real archive size.
    std::vector<uint8_t> out(1 << 20);
    size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // Large enough for every fixture in these tests.
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        // set_perm takes only permission bits; the file type is set separately in the switch.
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case ArchiveEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case ArchiveEntry::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        // A hard link is a regular-file header whose hardlink field names the earlier path held in
        // content; no data follows it, because data is written only for File entries.
        case ArchiveEntry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case ArchiveEntry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(a, entry);
        // An empty File entry writes a header with size 0 and no data call.
        if (e.kind == ArchiveEntry::File && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

MinisignKey minisign_keygen(const fs::path& dir, const std::string& name) {
    MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
    auto rc = run_program({"minisign", "-G", "-W", "-f", "-p", key.public_file.string(), "-s",
                           key.secret_file.string()});
    // An empty rc means the tool could not be started at all; both that and a nonzero exit throw.
    if (!rc || rc.value() != 0)
        throw std::runtime_error("minisign -G failed");
    // The Base64 covers the whole public-key file text, not only the key line.
    key.public_base64 = minisign::base64_encode(bytes_of(read_file(key.public_file)));
    return key;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy) {
    // Legacy and normal signatures get different file names, so both can exist for the same file.
    fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    std::vector<std::string> argv{"minisign", "-S",         "-s", key.secret_file.string(),
                                  "-x",       sig.string(), "-m", file.string()};
    if (legacy)
        argv.insert(argv.begin() + 2, "-l");
    auto rc = run_program(argv);
    if (!rc || rc.value() != 0)
        throw std::runtime_error("minisign -S failed");
    return minisign::base64_encode(bytes_of(read_file(sig)));
}

std::string in_unprivileged_child(const std::function<std::string()>& fn) {
    int fds[2];
    // Failures come back as strings, not exceptions, so a test can compare them with fn's expected
    // output.
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Effective ids only: the real root id stays, which the stand-in prompt uses to act
        // with rights again, as the real one would after a password.
        if (::geteuid() == 0 && (::setegid(65534) != 0 || ::seteuid(65534) != 0))
            ::_exit(2);
        // fn runs with the lowered ids. The child leaves with _exit, so the test framework's exit
        // handlers and stdio buffers are not run a second time in the forked copy.
        std::string result = fn();
        (void)!::write(fds[1], result.data(), result.size());
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[512];
    ssize_t n;
    // read returns 0 only after every write end is closed; the parent closed its own copy just
    // before, so this loop ends when the child exits.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code 2 from a failed id drop and any death by signal both map to "child crashed";
    // whatever the child wrote is then discarded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child crashed";
    return result;
}

} // namespace tsm::updater::testing
