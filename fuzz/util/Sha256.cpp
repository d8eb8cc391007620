// Our SHA-256 beside OpenSSL's on arbitrary bytes: the two digests agree,
// whatever the length, and ours reads only the bytes it was given.
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

#include "util/Sha256.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kto::Sha256Digest ours = kto::sha256({data, size});
    unsigned char theirs[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data, size, theirs, &n, EVP_sha256(), nullptr) != 1) std::abort();
    if (n != ours.size() || std::memcmp(theirs, ours.data(), n) != 0) std::abort();
    return 0;
}
