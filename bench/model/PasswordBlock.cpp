// The password block's encryption as the setup request builds it, next to
// bare OpenSSL EVP encryption of the same block with the same key: the
// difference is what our wrapper costs.
#include <benchmark/benchmark.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <string>

#include "model/SetupRequest.h"

namespace {

struct Fixture {
    kto::RsaPublicKey pair{EVP_RSA_gen(2048)};
    std::string pem;
    kto::RsaPublicKey key;
    std::array<uint8_t, kto::kPasswordBlockSize> block{};

    Fixture() {
        OSSL_ENCODER_CTX* ctx =
            OSSL_ENCODER_CTX_new_for_pkey(pair.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "SubjectPublicKeyInfo", nullptr);
        unsigned char* data = nullptr;
        size_t len = 0;
        OSSL_ENCODER_to_data(ctx, &data, &len);
        pem.assign(reinterpret_cast<char*>(data), len);
        OPENSSL_free(data);
        OSSL_ENCODER_CTX_free(ctx);
        key = CreateRSA(pem.c_str());
        const std::string pw = "Pa55w0rd!";
        kto::buildPasswordBlock(block, {reinterpret_cast<const uint8_t*>(pem.data()), pem.size()},
                                {reinterpret_cast<const uint8_t*>(pw.data()), pw.size()});
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PasswordBlockEncrypt(benchmark::State& state) {
    Fixture& f = fixture();
    std::array<uint8_t, kto::kPasswordCipherCapacity> cipher{};
    std::string error;
    for (auto _ : state) {
        int n = kto::encryptPasswordBlock(f.key.get(), f.block, cipher, error);
        if (n != 256) state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(cipher.data());
    }
}
BENCHMARK(BM_PasswordBlockEncrypt)->Unit(benchmark::kMicrosecond);

void BM_BareEvpEncrypt(benchmark::State& state) {
    Fixture& f = fixture();
    std::array<uint8_t, kto::kPasswordCipherCapacity> cipher{};
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.key.get(), nullptr);
        size_t len = cipher.size();
        if (EVP_PKEY_encrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_encrypt(ctx, cipher.data(), &len, f.block.data(), f.block.size()) <= 0)
            state.SkipWithError("encryption failed");
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(cipher.data());
    }
}
BENCHMARK(BM_BareEvpEncrypt)->Unit(benchmark::kMicrosecond);

// What the builder does per request: read the key from its PEM text, then
// encrypt (for scale; the key read is not part of the comparison above).
void BM_KeyReadAndEncrypt(benchmark::State& state) {
    Fixture& f = fixture();
    std::array<uint8_t, kto::kPasswordCipherCapacity> cipher{};
    std::string error;
    for (auto _ : state) {
        kto::RsaPublicKey key = CreateRSA(f.pem.c_str());
        benchmark::DoNotOptimize(kto::encryptPasswordBlock(key.get(), f.block, cipher, error));
    }
}
BENCHMARK(BM_KeyReadAndEncrypt)->Unit(benchmark::kMicrosecond);

}  // namespace
