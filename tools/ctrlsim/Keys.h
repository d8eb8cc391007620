#pragma once
// RSA key pairs of simulated controllers. A private key is never part of
// the tree: it is generated at its path the first time it is needed.
#include <memory>
#include <string>

#include "tools/ctrlsim/Wire.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace kto::sim {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

enum class PublicKeyForm { Spki, Pkcs1 };  // "PUBLIC KEY" / "RSA PUBLIC KEY"

class KeyPair {
public:
    // Loads the private key at `path`, or generates a `bits`-bit pair there
    // (file mode 0600) when no file exists. A file that exists with another
    // size than `bits` is refused, so a test never runs with a key it did
    // not ask for. Throws std::runtime_error with the reason.
    static std::shared_ptr<KeyPair> loadOrCreate(const std::string& path, int bits);
    // A key kept in memory only.
    static std::shared_ptr<KeyPair> generate(int bits);

    int bits() const;
    std::string publicPem(PublicKeyForm form) const;
    // PKCS #1 v1.5 decryption with the private key; false with `error` set
    // when the ciphertext does not decrypt.
    bool decrypt(ByteView cipher, Bytes& plain, std::string& error) const;
    EVP_PKEY* pkey() const { return key_.get(); }

private:
    explicit KeyPair(PkeyPtr key) : key_(std::move(key)) {}
    PkeyPtr key_;
};

// The last OpenSSL error as text (empty when the queue is empty).
std::string opensslError();

}  // namespace kto::sim
