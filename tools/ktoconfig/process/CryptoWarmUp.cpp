#include "tools/ktoconfig/process/CryptoWarmUp.h"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <system_error>

namespace kto::cli {
namespace {

void startOpenSsl() noexcept {
    // The system's configuration is read and applied as always; only the
    // clean-up at exit is left out (freeing every provider and table cost a
    // millisecond on the way out, for memory the exit gives back anyway).
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
        ERR_clear_error();
        return;  // the encryption meets the same fault and reports it
    }
    // Fetched once, the methods stay in the library's store for the real use.
    EVP_KEYMGMT_free(EVP_KEYMGMT_fetch(nullptr, "RSA", nullptr));
    EVP_ASYM_CIPHER_free(EVP_ASYM_CIPHER_fetch(nullptr, "RSA", nullptr));
    EVP_PKEY* unused = nullptr;
    OSSL_DECODER_CTX_free(
        OSSL_DECODER_CTX_new_for_pkey(&unused, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    ERR_clear_error();
}

}  // namespace

CryptoWarmUp::CryptoWarmUp() {
    try {
        thread_ = std::thread(startOpenSsl);
    } catch (const std::system_error&) {
        // No thread: OpenSSL starts when the encryption needs it.
    }
}

CryptoWarmUp::~CryptoWarmUp() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace kto::cli
