/*
 * Creates, stores and loads the RSA private keys of simulated controllers and does the OpenSSL
 * work on them. loadOrCreate() reads a PEM key from its path, or makes one with generate() and
 * publishes it there; both hand out a shared KeyPair that owns the EVP_PKEY. publicPem() and
 * decrypt() then work on that key without changing it. Failures throw std::runtime_error, except
 * in decrypt(), which returns false with a text; OpenSSL's own reasons are fetched through
 * opensslError().
 */
#include "tools/ctrlsim/Keys.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kto::sim {

void PkeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Copies the text out, because BIO_get_mem_data() only lends a pointer into the BIO's own buffer,
// which goes away with the BIO.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The memory BIO reads `pem` in place without copying it, so the string has to outlive the BIO.
// Returns null when the text does not parse; the caller turns that into an error.
PkeyPtr readPrivate(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string readFile(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write() may take fewer bytes than offered: if 1000 of 1700 go out, the next round starts
        // at offset 1000 with 700 left.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string privatePem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("cannot encode private key: " + opensslError());
    return bioText(bio.get());
}

}  // namespace

// Reports the oldest queued error and then empties the queue, so leftovers can't show up in the
// text of a later, unrelated failure.
std::string opensslError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return {};
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

std::shared_ptr<KeyPair> KeyPair::generate(int bits) {
    if (bits < 512 || bits > 8192) throw std::runtime_error("key size " + std::to_string(bits) + " out of range 512..8192");
    // The size travels through a variadic argument list, where nothing converts it to the size_t
    // that is read there, so the cast is needed.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (!key) throw std::runtime_error("RSA key generation failed: " + opensslError());
    return std::shared_ptr<KeyPair>(new KeyPair(PkeyPtr(key)));
}

std::shared_ptr<KeyPair> KeyPair::loadOrCreate(const std::string& path, int bits) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Write the new key beside its final path and link it into place:
        // link() fails when another process got there first, and then we
        // use that process's key, so parallel starts agree on one key.
        auto pair = generate(bits);
        const std::string pem = privatePem(pair->pkey());
        std::string tmp = path + ".XXXXXX";
        // mkstemp() fills in the XXXXXX in `tmp` itself, so the calls below use the real name. The
        // file sits beside `path` because link() can't cross file systems.
        const int tfd = mkstemp(tmp.data());
        if (tfd < 0) throw std::runtime_error("cannot create " + tmp + ": " + std::strerror(errno));
        fchmod(tfd, 0600);
        // Flushed before link(), so that the final name does not appear ahead of the key's
        // contents.
        const bool wrote = writeAll(tfd, pem) && fsync(tfd) == 0;
        close(tfd);
        if (!wrote) {
            unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp + ": " + std::strerror(errno));
        }
        const int rc = link(tmp.c_str(), path.c_str());
        // Saved at once because unlink() may overwrite errno.
        const int linkErr = errno;
        unlink(tmp.c_str());
        if (rc == 0) return pair;
        if (linkErr != EEXIST) throw std::runtime_error("cannot create " + path + ": " + std::strerror(linkErr));
        // Lost the race: the pair generated above is dropped, and the winner's file goes through
        // the same checks as one that was there from the start.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) throw std::runtime_error("cannot open key " + path + ": " + std::strerror(errno));
    const std::string pem = readFile(fd);
    close(fd);
    PkeyPtr key = readPrivate(pem);
    if (!key) throw std::runtime_error("not a PEM private key: " + path + " (" + opensslError() + ")");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) throw std::runtime_error("not an RSA key: " + path);
    const int have = EVP_PKEY_get_bits(key.get());
    if (have != bits)
        throw std::runtime_error("key " + path + " has " + std::to_string(have) + " bits, the profile asks for " +
                                 std::to_string(bits));
    return std::shared_ptr<KeyPair>(new KeyPair(std::move(key)));
}

int KeyPair::bits() const { return EVP_PKEY_get_bits(key_.get()); }

std::string KeyPair::publicPem(PublicKeyForm form) const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) throw std::runtime_error("out of memory");
    if (form == PublicKeyForm::Spki) {
        if (!PEM_write_bio_PUBKEY(bio.get(), key_.get()))
            throw std::runtime_error("cannot encode public key: " + opensslError());
    } else {
        OSSL_ENCODER_CTX* ctx =
            OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
        // A context can exist even when no encoder fits the key and format, so the count is
        // checked too.
        const bool ok = ctx && OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 && OSSL_ENCODER_to_bio(ctx, bio.get());
        OSSL_ENCODER_CTX_free(ctx);
        if (!ok) throw std::runtime_error("cannot encode RSA public key: " + opensslError());
    }
    return bioText(bio.get());
}

// Calls EVP_PKEY_decrypt() twice: with a null output it reports the largest possible length, then
// it decrypts. With a 2048-bit key `len` is first 256; a 32-byte message lowers it to 32, and
// `plain` is cut to that. A failed second call leaves `plain` empty.
bool KeyPair::decrypt(ByteView cipher, Bytes& plain, std::string& error) const {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cipher.data(), cipher.size()) <= 0) {
        error = "decrypt set-up failed: " + opensslError();
        return false;
    }
    plain.assign(len, 0);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &len, cipher.data(), cipher.size()) <= 0) {
        error = "decrypt failed: " + opensslError();
        plain.clear();
        return false;
    }
    plain.resize(len);
    return true;
}

}  // namespace kto::sim
