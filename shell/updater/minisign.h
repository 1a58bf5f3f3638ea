#pragma once
// Minisign signatures: parsing the public-key and signature files as minisign writes them and
// verifying data against them (pre-hashed "ED" and legacy "Ed" algorithms).

#include "tsm/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsm::updater::minisign {

inline constexpr const char* kVerificationFailed = "The signature verification failed";
inline constexpr const char* kOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kUnsupportedAlgorithm = "Unsupported signature algorithm";

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// Plain text of a minisign file (comment line + key line; a lone key line is accepted too).
Result<PublicKey> parse_public_key(std::string_view file_text);
// Plain text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// The feed carries both files as Base64 of their whole text.
Result<PublicKey> decode_public_key(std::string_view base64_file);
Result<Signature> decode_signature(std::string_view base64_file);

Status verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);

// Standard Base64 without line breaks, and its inverse.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);
std::string base64_encode(std::span<const uint8_t> bytes);

} // namespace tsm::updater::minisign
