// Build step: turns a static export directory into the asset table source.
//
//   tessamer-assetgen <export dir> <output prefix> <symbol>
//
// Writes <prefix>.bin (the stored Brotli streams, identical files once) and <prefix>.cpp (sorted
// key table, script hashes, and the blob pulled in with .incbin so big exports compile fast).
#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sodium.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Stored {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t raw_size = 0;
};

struct Key {
    std::string key;
    Stored stored;
    std::vector<std::string> page_hashes;
};

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

std::string hash_source(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::size_t find_ci(const std::string& s, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lower(s[i + j]) == needle[j])
            ++j;
        if (j == needle.size())
            return i;
    }
    return std::string::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Hash of every inline script element (text content, no src), in document order.
std::vector<std::string> inline_script_hashes(const std::string& html) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = find_ci(html, "<script", pos)) != std::string::npos) {
        std::size_t i = pos + 7;
        if (i < html.size() && !is_space(html[i]) && html[i] != '>' && html[i] != '/') {
            pos = i;
            continue;
        }
        // Attributes up to the closing '>', honouring quoted values.
        bool has_src = false;
        while (i < html.size() && html[i] != '>') {
            if (is_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            std::size_t name_start = i;
            while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>')
                ++i;
            std::string name;
            for (std::size_t k = name_start; k < i; ++k)
                name += lower(html[k]);
            if (name == "src")
                has_src = true;
            if (i < html.size() && html[i] == '=') {
                ++i;
                if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                    char q = html[i++];
                    while (i < html.size() && html[i] != q)
                        ++i;
                    ++i;
                } else {
                    while (i < html.size() && !is_space(html[i]) && html[i] != '>')
                        ++i;
                }
            }
        }
        if (i >= html.size())
            break;
        std::size_t body = i + 1;
        std::size_t end = find_ci(html, "</script", body);
        if (end == std::string::npos)
            break;
        if (!has_src && end > body)
            out.push_back(hash_source(html.substr(body, end - body)));
        pos = end + 8;
    }
    return out;
}

std::string c_literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string brotli(const std::string& in) {
    std::size_t max = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(max ? max : 16, '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               in.size(), reinterpret_cast<const std::uint8_t*>(in.data()),
                               &out_size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        std::cerr << "assetgen: brotli failed\n";
        std::exit(1);
    }
    out.resize(out_size);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tessamer-assetgen <export dir> <output prefix> <symbol>\n";
        return 2;
    }
    if (sodium_init() < 0)
        return 1;
    const fs::path root = argv[1];
    const std::string prefix = argv[2];
    const std::string symbol = argv[3];

    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string key = "/" + fs::relative(it->path(), root).generic_string();
        files.emplace_back(std::move(key), it->path());
    }
    if (ec) {
        std::cerr << "assetgen: cannot walk " << root << ": " << ec.message() << "\n";
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::string blob;
    std::map<std::string, Stored> by_content;
    std::vector<Key> keys;
    std::vector<std::string> global_hashes;
    for (auto& [key, path] : files) {
        std::string content;
        if (!read_file(path, content)) {
            std::cerr << "assetgen: cannot read " << path << "\n";
            return 1;
        }
        Key k{key, {}, {}};
        if (key.ends_with(".js"))
            global_hashes.push_back(hash_source(content));
        if (key.ends_with(".html"))
            k.page_hashes = inline_script_hashes(content);
        auto found = by_content.find(content);
        if (found == by_content.end()) {
            std::string packed = brotli(content);
            Stored s{std::uint32_t(blob.size()), std::uint32_t(packed.size()),
                     std::uint32_t(content.size())};
            blob += packed;
            while (blob.size() % 4)
                blob += '\0';
            found = by_content.emplace(std::move(content), s).first;
        }
        k.stored = found->second;
        keys.push_back(std::move(k));
    }

    {
        std::ofstream bin(prefix + ".bin", std::ios::binary | std::ios::trunc);
        bin.write(blob.data(), std::streamsize(blob.size()));
        if (!bin) {
            std::cerr << "assetgen: cannot write " << prefix << ".bin\n";
            return 1;
        }
    }

    std::ostringstream cpp;
    const std::string blob_sym = "tessamer_" + symbol + "_blob";
    cpp << "// Generated by tessamer-assetgen from " << root.generic_string()
        << "; do not edit.\n#include \"assets/asset_table.h\"\n\n"
        << "__asm__(\".pushsection .rodata." << blob_sym << ",\\\"a\\\",@progbits\\n\"\n"
        << "        \".balign 16\\n.globl " << blob_sym << "\\n.hidden " << blob_sym << "\\n\"\n"
        << "        \"" << blob_sym << ":\\n.incbin \\\"" << fs::absolute(prefix + ".bin").string()
        << "\\\"\\n.byte 0\\n.popsection\\n\");\n"
        << "extern \"C\" const unsigned char " << blob_sym << "[];\n\n"
        << "namespace tessamer::shell::generated {\nnamespace {\nusing namespace std::literals;\n";
    cpp << "const std::string_view global_hashes[] = {\n";
    for (auto& h : global_hashes)
        cpp << "    " << c_literal(h) << "sv,\n";
    cpp << "    \"\"sv};\nconst std::string_view page_hashes[] = {\n";
    std::uint32_t hash_pos = 0;
    std::vector<std::uint32_t> begins;
    for (auto& k : keys) {
        begins.push_back(hash_pos);
        for (auto& h : k.page_hashes)
            cpp << "    " << c_literal(h) << "sv,\n";
        hash_pos += std::uint32_t(k.page_hashes.size());
    }
    cpp << "    \"\"sv};\nconst AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto& k = keys[i];
        cpp << "    {" << c_literal(k.key) << "sv, " << k.stored.offset << ", " << k.stored.size
            << ", " << k.stored.raw_size << ", " << begins[i] << ", " << k.page_hashes.size()
            << "},\n";
    }
    cpp << "};\n} // namespace\n\nconst AssetTableData& " << symbol << "() {\n"
        << "    static const AssetTableData data{entries, " << keys.size() << ", " << blob_sym
        << ", " << blob.size() << ", global_hashes, " << global_hashes.size() << ", page_hashes, "
        << hash_pos << "};\n    return data;\n}\n"
        << "} // namespace tessamer::shell::generated\n";

    std::ofstream out(prefix + ".cpp", std::ios::trunc);
    out << cpp.str();
    if (!out) {
        std::cerr << "assetgen: cannot write " << prefix << ".cpp\n";
        return 1;
    }
    std::cout << "assetgen: " << keys.size() << " keys, " << by_content.size() << " stored files, "
              << blob.size() << " bytes, " << global_hashes.size() << " script hashes\n";
    return 0;
}
