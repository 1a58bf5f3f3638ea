/*
 * Reads minisign public keys and signatures and checks data against them with libsodium's Ed25519.
 * decode_public_key and decode_signature take the Base64 of a whole key or .minisig file, decode
 * it to text and pass it to parse_public_key or parse_signature, which split lines and unpack
 * fixed-size binary fields. verify then checks the key id, then the signature over the data or
 * over its BLAKE2b hash, then the global signature. Entry points that call libsodium first
 * initialise it once.
 */
#include "minisign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>

namespace tsm::updater::minisign {
namespace {

// call_once runs the initialisation once even with concurrent callers; later calls return at once.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0)
            std::abort(); // nothing about signatures can be trusted without it
    });
}

// Splits on \n and drops one trailing \r per line; a final newline adds no empty line, but "a\n\n"
// gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

} // namespace

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
    ensure_sodium();
    // Three bytes per four characters plus slack bounds the decoded size. \r and \n are skipped,
    // and `end` must reach the end, so trailing non-Base64 text fails.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return Error{"invalid Base64"};
    out.resize(len);
    return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    ensure_sodium();
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the NUL terminator, which the string must not keep.
    out.resize(out.size() - 1); // drop the terminator
    return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    size_t i = 0;
    // The untrusted comment line is optional; the key line follows it and any later lines are
    // ignored.
    if (i < lines.size() && lines[i].starts_with(kUntrusted))
        ++i;
    if (i >= lines.size())
        return Error{kInvalidEncoding};
    auto raw = base64_decode(lines[i]);
    // 42 bytes: the algorithm bytes "Ed", an 8-byte key id and the 32-byte Ed25519 public key.
    if (!raw || raw->size() != 2 + 8 + 32)
        return Error{kInvalidEncoding};
    const auto& b = raw.value();
    if (b[0] != 'E' || b[1] != 'd')
        return Error{kUnsupportedAlgorithm};
    PublicKey key;
    std::memcpy(key.key_id.data(), b.data() + 2, 8);
    std::memcpy(key.key.data(), b.data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    // Trailing blank lines are dropped; exactly four must remain: untrusted comment, signature,
    // trusted comment, global signature.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return Error{kInvalidEncoding};
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 2 + 8 + 64)
        return Error{kInvalidEncoding};
    const auto& b = raw.value();
    Signature sig;
    // "Ed" signs the data itself and "ED" signs its hash; both carry an 8-byte key id and a
    // 64-byte signature after the two algorithm bytes.
    if (b[0] == 'E' && b[1] == 'd')
        sig.prehashed = false;
    else if (b[0] == 'E' && b[1] == 'D')
        sig.prehashed = true;
    else
        return Error{kUnsupportedAlgorithm};
    std::memcpy(sig.key_id.data(), b.data() + 2, 8);
    std::memcpy(sig.signature.data(), b.data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return Error{kInvalidEncoding};
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Result<PublicKey> decode_public_key(std::string_view base64_file) {
    auto text = base64_decode(base64_file);
    if (!text)
        return Error{"The update public key could not be decoded: invalid Base64"};
    // The decoded bytes are viewed as text without copying; they live until the call returns.
    return parse_public_key(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Result<Signature> decode_signature(std::string_view base64_file) {
    auto text = base64_decode(base64_file);
    if (!text)
        return Error{"The signature could not be decoded: invalid Base64"};
    return parse_signature(
        std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data) {
    ensure_sodium();
    // A key id mismatch is reported apart from a bad signature.
    if (key.key_id != sig.key_id)
        return Error{kOtherKey};

    int rc = 0;
    if (sig.prehashed) {
        // With no key and a 64-byte output, crypto_generichash gives BLAKE2b-512, the digest that
        // prehashed signatures cover.
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                         key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                         key.key.data());
    }
    if (rc != 0)
        return Error{kVerificationFailed};

    // The global signature covers the file signature and the trusted comment.
    std::vector<uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    // Because the global signature covers the trusted comment, any edit to that comment fails
    // verification here.
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return Error{kVerificationFailed};
    return {};
}

} // namespace tsm::updater::minisign
