#include "model/SetupRequest.h"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "trace/ArvTrace.h"

namespace kto {

void EvpPkeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

namespace {

// OpenSSL's text for the last error on the thread's queue, which is then
// cleared so it cannot be mistaken for a later failure's.
std::string lastOpenSslError(const char* fallback) {
    unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text = buf;
    } else {
        text = fallback;
    }
    ERR_clear_error();
    return text;
}

struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* d) const noexcept { OSSL_DECODER_CTX_free(d); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};

}  // namespace

void buildPasswordBlock(std::span<uint8_t, kPasswordBlockSize> block, std::span<const uint8_t> keyText,
                        std::span<const uint8_t> passwordUtf8) {
    std::memset(block.data(), 0, block.size());
    size_t head = std::min(keyText.size(), kPasswordKeyHeadSize);
    if (head) std::memcpy(block.data(), keyText.data(), head);
    size_t pw = std::min(passwordUtf8.size(), kPasswordMaxBytes);
    if (pw) std::memcpy(block.data() + kPasswordKeyHeadSize, passwordUtf8.data(), pw);
}

int encryptPasswordBlock(EVP_PKEY* key, std::span<const uint8_t, kPasswordBlockSize> block,
                         std::span<uint8_t, kPasswordCipherCapacity> out, std::string& error) {
    if (!key) {
        error = "no key";
        return -1;
    }
    // A modulus above 2048 bits gives a ciphertext the 256-byte buffer cannot hold.
    if (EVP_PKEY_get_size(key) > static_cast<int>(out.size())) {
        error = "RSA key longer than 2048 bits";
        return -1;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t outLen = out.size();
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, block.data(), block.size()) <= 0) {
        error = lastOpenSslError("RSA encryption failed");
        return -1;
    }
    return static_cast<int>(outLen);
}

std::wstring SetupRequestReport::refusalReason() const {
    std::wstring why;
    auto add = [&why](const std::wstring& s) {
        if (!why.empty()) why += L" ";
        why += s;
    };
    std::wstring detail(passwordError.begin(), passwordError.end());
    switch (password) {
        case PasswordOutcome::NotGiven:
        case PasswordOutcome::Encrypted:
            break;
        case PasswordOutcome::NoPublicKey:
            add(L"The password cannot be encrypted: the controller reported no public key.");
            break;
        case PasswordOutcome::KeyUnreadable:
            add(L"The password cannot be encrypted: the controller's public key could not be read (" + detail +
                L").");
            break;
        case PasswordOutcome::EncryptFailed:
            add(L"The password cannot be encrypted with the controller's public key (" + detail + L").");
            break;
        case PasswordOutcome::TooLong:
            add(L"The password is too long: at most 239 bytes in UTF-8.");
            break;
    }
    if (!droppedTlvs.empty()) {
        std::wstring types;
        for (uint8_t t : droppedTlvs) types += (types.empty() ? L"" : L", ") + std::to_wstring(t);
        add(L"The settings do not fit the setup request (left out: type " + types + L").");
    }
    return why;
}

}  // namespace kto

kto::RsaPublicKey CreateRSA(const char* pemText) {
    if (!pemText) return {};
    std::unique_ptr<BIO, kto::BioFree> bio(BIO_new_mem_buf(pemText, -1));
    if (!bio) return {};
    EVP_PKEY* key = nullptr;
    // No input structure named: the decoder takes both the SubjectPublicKeyInfo
    // and the PKCS #1 form of an RSA public key.
    std::unique_ptr<OSSL_DECODER_CTX, kto::DecoderFree> dec(OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    if (!dec || OSSL_DECODER_from_bio(dec.get(), bio.get()) != 1 || !key) {
        EVP_PKEY_free(key);
        std::string why = kto::lastOpenSslError("no RSA public key in the text");
        KTO_TRACE(1, "CKTOTarnelController::CreateRSA", L"Failed creating RSA: %hs", why.c_str());
        return {};
    }
    ERR_clear_error();
    return kto::RsaPublicKey(key);
}
