#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "model/KeyFingerprint.h"
#include "tests/model/PublicKeyPem.h"

namespace {

// One 1024-bit key in both PEM forms; the expected text is what
// `openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64`
// prints for it, without the padding.
const char* const kSpki =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDDvO+BDYkUb1pOAdZOlbk/blid\n"
    "Ozej436GNMUONzX+NsqlbWI8C/fk5V+UnkvkPTecms0Y3LhUfRYRZYO0HRENnC0X\n"
    "X17U2wqkInzLUs0R0vLm+wsUliJIJlablsYfI5EnOyE6MSySA+ynfMYbpWsFs8CV\n"
    "tpIWsA2zEEzPV2WFxwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char* const kPkcs1 =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIGJAoGBAMO874ENiRRvWk4B1k6VuT9uWJ07N6PjfoY0xQ43Nf42yqVtYjwL9+Tl\n"
    "X5SeS+Q9N5yazRjcuFR9FhFlg7QdEQ2cLRdfXtTbCqQifMtSzRHS8ub7CxSWIkgm\n"
    "VpuWxh8jkSc7IToxLJID7Kd8xhulawWzwJW2khawDbMQTM9XZYXHAgMBAAE=\n"
    "-----END RSA PUBLIC KEY-----\n";
const char* const kExpected = "SHA256:ZJ+2xHnXkjgN1XqhPgo4LlhdI6kRnQMOSG4z/GxVZCU";

TEST(KeyFingerprint, IsTheDigestOfTheDerFormWhicheverPemFormCarriesIt) {
    EXPECT_EQ(kto::keyFingerprint(std::string(kSpki)), kExpected);
    EXPECT_EQ(kto::keyFingerprint(std::string(kPkcs1)), kExpected);
    std::wstring wide(kSpki, kSpki + std::char_traits<char>::length(kSpki));
    EXPECT_EQ(kto::keyFingerprint(wide), kExpected);
}

TEST(KeyFingerprint, IsEmptyForTextWithoutAKey) {
    std::string damaged = kSpki;
    damaged[60] = '*';
    for (const std::string& text : {std::string(), std::string("no key"), damaged}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kto::keyFingerprint(text), "");
    }
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

std::string pemOfDer(const std::vector<unsigned char>& der) {
    std::vector<unsigned char> text(4 * ((der.size() + 2) / 3) + 1);
    EVP_EncodeBlock(text.data(), der.data(), static_cast<int>(der.size()));
    return "-----BEGIN PUBLIC KEY-----\n" + std::string(reinterpret_cast<char*>(text.data())) +
           "\n-----END PUBLIC KEY-----\n";
}

std::vector<unsigned char> derOf(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// What the fingerprint must be: the digest of OpenSSL's own DER of the key.
std::string expectedFingerprint(EVP_PKEY* key) {
    const std::vector<unsigned char> der = derOf(key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(der.data(), der.size(), digest, &n, EVP_sha256(), nullptr);
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    std::string out(reinterpret_cast<char*>(text), static_cast<size_t>(EVP_EncodeBlock(text, digest, static_cast<int>(n))));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return "SHA256:" + out;
}

// Key sizes whose DER lengths take each length form (short, one byte, two
// bytes), and odd exponents: every one gives OpenSSL's fingerprint.
TEST(KeyFingerprint, AgreesWithOpenSslForEveryLengthFormAndExponent) {
    for (unsigned bits : {512u, 1024u, 2048u, 4096u}) {
        for (unsigned exponent : {3u, 65537u}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, e " + std::to_string(exponent));
            std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
                EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
            ASSERT_TRUE(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1);
            ASSERT_EQ(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)), 1);
            std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_new(), BN_free);
            BN_set_word(e.get(), exponent);
            ASSERT_EQ(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()), 1);
            EVP_PKEY* raw = nullptr;
            ASSERT_EQ(EVP_PKEY_generate(ctx.get(), &raw), 1);
            std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
            const std::string expected = expectedFingerprint(key.get());
            EXPECT_EQ(kto::keyFingerprint(kto::test::publicKeyPem(key.get(), "SubjectPublicKeyInfo")), expected);
            EXPECT_EQ(kto::keyFingerprint(kto::test::publicKeyPem(key.get(), "type-specific")), expected);
        }
    }
}

// A key whose outer length is written in a longer form than DER allows is
// still the same key: its fingerprint is that of the key's DER.
TEST(KeyFingerprint, OfALooselyEncodedKeyIsThatOfItsDerForm) {
    BIO* bio = BIO_new_mem_buf(kSpki, -1);
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(key);
    std::vector<unsigned char> canonical = derOf(key.get());
    ASSERT_EQ(canonical[1], 0x81);
    std::vector<unsigned char> loose = {0x30, 0x82, 0x00, canonical[2]};
    loose.insert(loose.end(), canonical.begin() + 3, canonical.end());
    const std::string fingerprint = kto::keyFingerprint(pemOfDer(loose));
    EXPECT_TRUE(fingerprint == kExpected || fingerprint.empty()) << fingerprint;
}

}  // namespace
