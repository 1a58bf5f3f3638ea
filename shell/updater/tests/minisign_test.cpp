/*
 * Tests the minisign decoding and verification the updater uses. Signatures are made with
 * minisign_sign over a file written once per suite, and verify_with chains decode_public_key,
 * decode_signature and verify, returning the first error. The failure cases cover a wrong key,
 * tampered data in both signature forms, an edited signature file and bad encodings at two levels,
 * each mapped to an exact message.
 */
#include "minisign.h"
#include "support.h"

#include <gtest/gtest.h>

namespace ms = tsm::updater::minisign;
using namespace tsm::updater::testing;

class Minisign : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new ScratchDir();
        key = minisign_keygen(dir->path(), "release");
        other = minisign_keygen(dir->path(), "other");
        write_file(dir->path() / "archive.tar.gz", "pretend archive bytes\n");
    }
    static void TearDownTestSuite() { delete dir; }

    static std::vector<uint8_t> data() {
        return bytes_of(read_file(dir->path() / "archive.tar.gz"));
    }

    static tsm::Status verify_with(const MinisignKey& k, const std::string& sig_b64,
                                   const std::vector<uint8_t>& bytes) {
        auto pk = ms::decode_public_key(k.public_base64);
        if (!pk)
            return pk.release_error();
        auto sig = ms::decode_signature(sig_b64);
        if (!sig)
            return sig.release_error();
        return ms::verify(pk.value(), sig.value(), bytes);
    }

    static inline ScratchDir* dir = nullptr;
    static inline MinisignKey key;
    static inline MinisignKey other;
};

TEST_F(Minisign, ConfiguredKeyIsTheDocumentedLength) {
    EXPECT_EQ(key.public_base64.size(), 152u);
}

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
    // The legacy flag picks the signature form: prehashed is true exactly when legacy is false,
    // and both forms verify against the same data.
    for (bool legacy : {false, true}) {
        std::string sig = minisign_sign(key, dir->path() / "archive.tar.gz", legacy);
        auto parsed = ms::decode_signature(sig);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->prehashed, !legacy);
        auto st = verify_with(key, sig, data());
        EXPECT_TRUE(st.ok()) << (legacy ? "legacy: " : "prehashed: ") << st.error().message;
    }
}

TEST_F(Minisign, Failures) {
    std::string good = minisign_sign(key, dir->path() / "archive.tar.gz", false);
    std::string legacy = minisign_sign(key, dir->path() / "archive.tar.gz", true);
    std::string foreign = minisign_sign(other, dir->path() / "archive.tar.gz", false);

    auto tampered = data();
    tampered.back() ^= 1;

    // The signature line with one character of the signature bytes changed.
    std::string text(reinterpret_cast<const char*>(ms::base64_decode(good)->data()),
                     ms::base64_decode(good)->size());
    size_t line2 = text.find('\n') + 1;
    std::string corrupted_text = text;
    // Swapping A and B keeps the text valid Base64 but changes the decoded signature bytes, so the
    // check fails at verification rather than at decoding.
    corrupted_text[line2 + 40] = corrupted_text[line2 + 40] == 'A' ? 'B' : 'A';
    std::string corrupted = ms::base64_encode(bytes_of(corrupted_text));

    // A changed trusted comment breaks the global signature.
    std::string comment_text = text;
    // 18 is the length of "\ntrusted comment: ", so the x lands right at the start of the comment
    // text.
    size_t tc = comment_text.find("\ntrusted comment: ") + 18;
    comment_text.insert(tc, "x");
    std::string comment = ms::base64_encode(bytes_of(comment_text));

    std::string garbled_text = text;
    // '*' is not a Base64 character, so decoding the inner signature line fails with
    // kInvalidEncoding.
    garbled_text[line2 + 5] = '*';
    std::string garbled = ms::base64_encode(bytes_of(garbled_text));

    struct Case {
        const char* name;
        std::string signature;
        std::vector<uint8_t> bytes;
        std::string expected;
    } cases[] = {
        {"other key", foreign, data(), ms::kOtherKey},
        {"tampered data prehashed", good, tampered, ms::kVerificationFailed},
        {"tampered data legacy", legacy, tampered, ms::kVerificationFailed},
        {"corrupted signature", corrupted, data(), ms::kVerificationFailed},
        {"changed trusted comment", comment, data(), ms::kVerificationFailed},
        {"bad Base64 inside the file", garbled, data(), ms::kInvalidEncoding},
        {"not a signature file", ms::base64_encode(bytes_of("hello\n")), data(),
         ms::kInvalidEncoding},
        {"bad Base64 in the manifest", "not base64 at all!", data(),
         "The signature could not be decoded: invalid Base64"},
    };
    for (const auto& c : cases) {
        auto st = verify_with(key, c.signature, c.bytes);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().message, c.expected) << c.name;
    }
}

TEST_F(Minisign, PublicKeyForms) {
    // parse_public_key accepts either the whole public key file or only its key line, and both
    // give the same key bytes.
    auto from_file = ms::parse_public_key(read_file(key.public_file));
    ASSERT_TRUE(from_file.ok());
    std::string text = read_file(key.public_file);
    std::string line = text.substr(text.find('\n') + 1);
    auto bare = ms::parse_public_key(line);
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->key, from_file->key);
    EXPECT_FALSE(ms::parse_public_key("untrusted comment: x\nAAAA\n").ok());
    EXPECT_FALSE(ms::decode_public_key("%%%").ok());
}
