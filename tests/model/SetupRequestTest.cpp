#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "model/SetupRequest.h"

namespace {

struct KeyPair {
    kto::RsaPublicKey key;  // holds the private half too
    std::string spki;       // "PUBLIC KEY"
    std::string pkcs1;      // "RSA PUBLIC KEY"
};

std::string encodePublic(EVP_PKEY* key, const char* structure) {
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
    unsigned char* data = nullptr;
    size_t len = 0;
    EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &len), 1);
    std::string pem(reinterpret_cast<char*>(data), len);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return pem;
}

const KeyPair& keyOf(unsigned bits) {
    static std::map<unsigned, KeyPair> keys;
    auto it = keys.find(bits);
    if (it == keys.end()) {
        KeyPair kp;
        kp.key.reset(EVP_RSA_gen(bits));
        kp.spki = encodePublic(kp.key.get(), "SubjectPublicKeyInfo");
        kp.pkcs1 = encodePublic(kp.key.get(), "type-specific");
        it = keys.emplace(bits, std::move(kp)).first;
    }
    return it->second;
}

std::vector<uint8_t> decrypt(EVP_PKEY* key, std::span<const uint8_t> cipher) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::vector<uint8_t> out(512);
    size_t len = out.size();
    bool ok = EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
              EVP_PKEY_decrypt(ctx, out.data(), &len, cipher.data(), cipher.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? len : 0);
    return out;
}

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(CreateRSA, ReadsBothPemFormsOfAnRsaPublicKey) {
    const KeyPair& kp = keyOf(2048);
    ASSERT_NE(kp.spki.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    ASSERT_NE(kp.pkcs1.find("-----BEGIN RSA PUBLIC KEY-----"), std::string::npos);
    for (const std::string* pem : {&kp.spki, &kp.pkcs1}) {
        kto::RsaPublicKey key = CreateRSA(pem->c_str());
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
        EXPECT_EQ(EVP_PKEY_eq(key.get(), kp.key.get()), 1);
    }
}

TEST(CreateRSA, RefusesWhatIsNoRsaPublicKey) {
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    std::string ecPem = encodePublic(ec, "SubjectPublicKeyInfo");
    EVP_PKEY_free(ec);
    std::string damaged = keyOf(2048).spki;
    damaged[40] = '*';
    for (const std::string& text : {std::string(), std::string("not a key"), ecPem, damaged,
                                    keyOf(2048).spki.substr(0, 200)}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CreateRSA(text.c_str()));
    }
    EXPECT_FALSE(CreateRSA(nullptr));
}

TEST(PasswordBlock, HoldsTheKeyHeadThenThePasswordThenZeros) {
    std::array<uint8_t, kto::kPasswordBlockSize> block;
    block.fill(0xEE);
    kto::buildPasswordBlock(block, bytesOf("-----BEGIN"), bytesOf("secret"));
    std::string want = "-----secret";
    want.resize(245, '\0');
    EXPECT_EQ(std::string(block.begin(), block.end()), want);

    // Short key text; a password longer than the block holds is cut at 239 bytes.
    std::string longPw(300, 'p');
    kto::buildPasswordBlock(block, bytesOf("ab"), bytesOf(longPw));
    EXPECT_EQ(std::string(block.begin(), block.begin() + 5), std::string("ab\0\0\0", 5));
    EXPECT_EQ(std::string(block.begin() + 5, block.end()), std::string(239, 'p') + std::string(1, '\0'));
}

TEST(PasswordBlock, A2048BitKeyCarriesTheWholeBlock) {
    const KeyPair& kp = keyOf(2048);
    kto::RsaPublicKey pub = CreateRSA(kp.pkcs1.c_str());
    std::array<uint8_t, kto::kPasswordBlockSize> block;
    kto::buildPasswordBlock(block, bytesOf(kp.pkcs1), bytesOf("abc123"));
    std::array<uint8_t, kto::kPasswordCipherCapacity> cipher{};
    std::string error;
    ASSERT_EQ(kto::encryptPasswordBlock(pub.get(), block, cipher, error), 256) << error;
    EXPECT_EQ(decrypt(kp.key.get(), cipher), std::vector<uint8_t>(block.begin(), block.end()));
}

TEST(PasswordBlock, KeysOfAnotherSizeCannotCarryIt) {
    struct Case {
        unsigned bits;
        const char* errorPart;
    } const cases[] = {
        {1024, "too large"},    // 245 bytes exceed what PKCS #1 v1.5 lets a 128-byte modulus carry
        {2064, "2048 bits"},    // the ciphertext would not fit the 256-byte buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        kto::RsaPublicKey pub = CreateRSA(keyOf(c.bits).spki.c_str());
        ASSERT_TRUE(pub);
        std::array<uint8_t, kto::kPasswordBlockSize> block{};
        std::array<uint8_t, kto::kPasswordCipherCapacity> cipher{};
        std::string error;
        EXPECT_EQ(kto::encryptPasswordBlock(pub.get(), block, cipher, error), -1);
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

}  // namespace
