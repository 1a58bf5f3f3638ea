#include "auth/password.h"

#include <sodium.h>

#include <algorithm>
#include <semaphore>
#include <thread>

namespace tsm::auth {

namespace {

// Each hash takes 64 MiB for its run: a burst of sign-ins would otherwise hold that much per
// request at once, and more hashes at a time than cores are no faster.
std::counting_semaphore<>& hashing_slots() {
    static std::counting_semaphore<> slots(
        std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 1, 4));
    return slots;
}

struct HashingSlot {
    HashingSlot() { hashing_slots().acquire(); }
    ~HashingSlot() { hashing_slots().release(); }
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;
};

} // namespace

Result<std::string> hash_password(std::string_view password) {
    HashingSlot slot;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return Error::unavailable("password hashing ran out of memory");
    return std::string(out);
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
    std::string hash(stored_hash);
    HashingSlot slot;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void spend_verification_time(std::string_view password) {
    static const std::string dummy = [] {
        auto hashed = hash_password("tessamer-timing-equaliser");
        return hashed.ok() ? hashed.value() : std::string();
    }();
    if (!dummy.empty())
        (void)verify_password(dummy, password);
}

} // namespace tsm::auth
