#pragma once
// Shared test helpers: scratch directories, tree fingerprints, archives, minisign keys.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tsm::updater::testing {

// A fresh directory (0755, so a less privileged child can look in) removed at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& path, const std::string& content,
                unsigned mode = 0644);
std::string read_file(const std::filesystem::path& path);
std::vector<uint8_t> bytes_of(const std::string& s);

// Paths, kinds, permission bits, contents and link targets of a tree, hashed.
std::string tree_hash(const std::filesystem::path& root);
// Names of entries directly inside a directory.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

struct ArchiveEntry {
    enum Kind { File, Dir, Symlink, Hardlink, Fifo } kind = File;
    std::string path;
    std::string content; // file content or link target
    unsigned mode = 0644;
};
// A gzip-compressed tar of exactly these entries.
std::vector<uint8_t> make_tar_gz(const std::vector<ArchiveEntry>& entries);

// The minisign command-line tool, as the release tool uses it.
struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_base64; // the configured form: Base64 of the public-key file
};
MinisignKey minisign_keygen(const std::filesystem::path& dir, const std::string& name);
// Base64 of the .minisig file, as carried in the manifest.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, bool legacy);

// Runs fn in a child process whose effective user cannot write other users' folders (nobody
// when the tests run as root); returns what fn returned, or "child crashed".
std::string in_unprivileged_child(const std::function<std::string()>& fn);

} // namespace tsm::updater::testing
