#pragma once
#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <string>

namespace kto::test {

// The public half of key as PEM text in structure ("SubjectPublicKeyInfo" or
// "type-specific", the PKCS #1 form).
inline std::string publicKeyPem(EVP_PKEY* key, const char* structure) {
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", structure, nullptr);
    unsigned char* data = nullptr;
    size_t len = 0;
    EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &len), 1);
    std::string pem(reinterpret_cast<char*>(data), len);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return pem;
}

}  // namespace kto::test
