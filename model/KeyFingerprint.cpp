#include "model/KeyFingerprint.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <memory>

#include "model/SetupRequest.h"
#include "platform/Utf8.h"

namespace kto {
namespace {

struct OpenSslFree {
    void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};

}  // namespace

std::string keyFingerprint(const std::string& pemText) {
    if (pemText.empty()) return std::string();
    RsaPublicKey key = CreateRSA(pemText.c_str());
    if (!key) return std::string();
    unsigned char* der = nullptr;
    const int derLength = i2d_PUBKEY(key.get(), &der);
    std::unique_ptr<unsigned char, OpenSslFree> owned(der);
    if (derLength <= 0) {
        ERR_clear_error();
        return std::string();
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digestLength = 0;
    if (EVP_Digest(der, static_cast<size_t>(derLength), digest.data(), &digestLength, EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        return std::string();
    }
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
    const int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digestLength));
    std::string out(reinterpret_cast<const char*>(text.data()), n > 0 ? static_cast<size_t>(n) : 0);
    while (!out.empty() && out.back() == '=') out.pop_back();
    return "SHA256:" + out;
}

std::string keyFingerprint(const std::wstring& pemText) { return keyFingerprint(platform::toUtf8(pemText)); }

}  // namespace kto
