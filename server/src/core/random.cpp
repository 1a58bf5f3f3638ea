/*
 * Produces identifiers and digests through libsodium: random hex strings, version-4 and version-7
 * UUIDs, SHA-256 hex, a UUID shape check and a comparison whose timing does not depend on content.
 * Ordered UUIDs take their random tail from a per-thread 4096-byte pool, refilled only when fewer
 * bytes remain than asked for. The pool wipes each byte as it hands it out.
 */
#include "core/random.h"

#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace tsm {

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // One extra byte for the terminating NUL that sodium_bin2hex writes; it is popped below.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                   raw.size());
    hex.pop_back();
    return hex;
}

namespace {

std::string format_uuid(const unsigned char (&b)[16]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0f];
    }
    return out;
}

// Random bytes for record ids, drawn from the secure source a page at a time: a system call per
// id was a measurable part of a create.
void id_random_bytes(unsigned char* out, size_t n) {
    thread_local unsigned char pool[4096];
    // Starts out exhausted, so a thread's first call fills the pool.
    thread_local size_t used = sizeof pool;
    // The unused tail of a page is dropped rather than split across a refill.
    if (sizeof pool - used < n) {
        randombytes_buf(pool, sizeof pool);
        used = 0;
    }
    std::memcpy(out, pool + used, n);
    sodium_memzero(pool + used, n); // each byte is handed out once
    used += n;
}

} // namespace

std::string new_uuid() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Version 4 in the high nibble of byte 6, and variant bits 10 in byte 8.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    return format_uuid(b);
}

std::string new_ordered_uuid() {
    unsigned char b[16];
    id_random_bytes(b + 6, 10);
    auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    // Big-endian 48-bit milliseconds in bytes 0–5, so the text of the ids sorts in time order.
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
    // Version 7 overwrites the top nibble of the random byte 6.
    b[6] = (b[6] & 0x0f) | 0x70;
    b[8] = (b[8] & 0x3f) | 0x80;
    return format_uuid(b);
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool is_uuid(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Accepts either letter case, though the generators above write lower case.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Only the contents are compared in constant time; a length mismatch returns at once.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace tsm
