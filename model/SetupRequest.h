#pragma once
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The setup request a factory-fresh controller receives: its network
// settings, names, the administrator password encrypted with the
// controller's RSA public key, and its port configuration record.
// CKTOTarnelController::GetRequestData (declared with the controller) is
// defined here and writes the message through kto::buildSetupRequest.

namespace kto {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const noexcept;
};
// An RSA public key read from the controller's PEM text.
using RsaPublicKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

}  // namespace kto

// Reads an RSA public key from NUL-terminated PEM text, in either form a
// controller may send: SubjectPublicKeyInfo ("PUBLIC KEY") or PKCS #1
// ("RSA PUBLIC KEY"). None when the text holds no such key; the reason is
// traced at level 1 "Failed creating RSA: %s" with OpenSSL's error text.
kto::RsaPublicKey CreateRSA(const char* pemText);

namespace kto {

inline constexpr size_t kSetupRequestSize = 1470;
// The password block: the first bytes of the key text, then the password.
inline constexpr size_t kPasswordBlockSize = 245;  // the most PKCS #1 v1.5 lets a 2048-bit key carry
inline constexpr size_t kPasswordKeyHeadSize = 5;
inline constexpr size_t kPasswordMaxBytes = 239;  // UTF-8 bytes of password the block carries
inline constexpr size_t kPasswordCipherCapacity = 256;  // a 2048-bit modulus

// Fills block: the first (up to) 5 bytes of keyText, then (up to) 239 bytes
// of password, zeros after.
void buildPasswordBlock(std::span<uint8_t, kPasswordBlockSize> block, std::span<const uint8_t> keyText,
                        std::span<const uint8_t> passwordUtf8);

// RSA public-key encryption of the whole block with PKCS #1 v1.5 padding.
// Returns the ciphertext length (the key's modulus size), or -1 with the
// reason in error (OpenSSL's error text, or ours for a key whose ciphertext
// would not fit the 256-byte buffer). Never touches out beyond its size.
int encryptPasswordBlock(EVP_PKEY* key, std::span<const uint8_t, kPasswordBlockSize> block,
                         std::span<uint8_t, kPasswordCipherCapacity> out, std::string& error);

// What became of the administrator password in a built request.
enum class PasswordOutcome : uint8_t {
    NotGiven,       // empty password: the request carries none, by design
    Encrypted,      // TLV 13 carries it whole
    NoPublicKey,    // a password but no key text from the controller
    KeyUnreadable,  // the key text holds no readable RSA public key
    EncryptFailed,  // the key could not encrypt the block (e.g. shorter than 2048 bits)
    TooLong,        // its UTF-8 form exceeds the block: only the first 239 bytes were encrypted
};

// What the request could not carry. GetRequestData builds the message all
// the same; an operation that sends it must refuse unless sendable(): the
// controller would otherwise be configured without the password (or with a
// cut one) or without ports while success is reported.
struct SetupRequestReport {
    PasswordOutcome password = PasswordOutcome::NotGiven;
    std::string passwordError;       // OpenSSL's text or ours; never password bytes
    std::vector<uint8_t> droppedTlvs;  // types left out for want of room, in build order
    std::vector<uint8_t> cutTlvs;      // text types cut to 255 bytes (whole characters)
    uint16_t tlvAreaLength = 0;

    bool sendable() const {
        return (password == PasswordOutcome::NotGiven || password == PasswordOutcome::Encrypted) &&
               droppedTlvs.empty() && cutTlvs.empty();
    }
    // Why the request must not be sent, as a sentence to put after the 1014
    // table text; empty when sendable().
    std::wstring refusalReason() const;
};

}  // namespace kto

class CKTOTarnelController;

namespace kto {

// Writes the whole setup request for the controller into request (header
// included, zero-filled beyond the TLVs) and says what it could not carry.
SetupRequestReport buildSetupRequest(const CKTOTarnelController& controller,
                                     std::span<uint8_t, kSetupRequestSize> request);

}  // namespace kto
