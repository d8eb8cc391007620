#pragma once
#include <string>

namespace kto {

// The fingerprint of a controller's RSA public key as ssh shows one:
// "SHA256:" and the unpadded base64 of the SHA-256 digest of the key's DER
// (SubjectPublicKeyInfo) form. Either PEM form of the key gives the same
// fingerprint. "" when the text holds no readable RSA public key.
std::string keyFingerprint(const std::wstring& pemText);
std::string keyFingerprint(const std::string& pemText);

}  // namespace kto
