#include "model/KeyFingerprint.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "model/SetupRequest.h"
#include "platform/Utf8.h"
#include "util/Sha256.h"

namespace kto {
namespace {

using Bytes = std::vector<uint8_t>;

struct OpenSslFree {
    void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};

// The AlgorithmIdentifier of rsaEncryption with its NULL parameters, in DER.
constexpr std::array<uint8_t, 15> kRsaAlgorithm = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                                   0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};

// The body of the first PEM block of text when it carries label, base64-decoded;
// nothing when the block is another kind, has headers or any character outside
// base64 and line breaks.
std::optional<Bytes> pemBody(std::string_view text, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const size_t first = text.find("-----BEGIN ");
    if (first == std::string_view::npos || text.compare(first, begin.size(), begin) != 0) return std::nullopt;
    const size_t from = first + begin.size();
    const size_t to = text.find(end, from);
    if (to == std::string_view::npos) return std::nullopt;
    Bytes out;
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (char c : text.substr(from, to - from)) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { ++pad; continue; }
        else if (c == '\n' || c == '\r') continue;
        else return std::nullopt;
        if (pad) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (pad > 2 || acc != 0 || (bits + 6 * pad) % 8 != 0 || out.empty()) return std::nullopt;
    return out;
}

// The contents of the DER element with tag at the start of in (its length in
// the shortest form), and in moved past it; nothing when in holds no such element.
std::optional<std::span<const uint8_t>> derElement(std::span<const uint8_t>& in, uint8_t tag) {
    if (in.size() < 2 || in[0] != tag) return std::nullopt;
    size_t length = in[1], head = 2;
    if (length == 0x81) {
        if (in.size() < 3 || in[2] < 0x80) return std::nullopt;
        length = in[2];
        head = 3;
    } else if (length == 0x82) {
        if (in.size() < 4 || in[2] == 0) return std::nullopt;
        length = (size_t{in[2]} << 8) | in[3];
        head = 4;
    } else if (length > 0x7f) {
        return std::nullopt;
    }
    if (in.size() - head < length) return std::nullopt;
    std::span<const uint8_t> content = in.subspan(head, length);
    in = in.subspan(head + length);
    return content;
}

// A positive INTEGER in its shortest form.
bool positiveInteger(std::span<const uint8_t>& in) {
    auto n = derElement(in, 0x02);
    if (!n || n->empty() || ((*n)[0] & 0x80)) return false;
    return (*n)[0] != 0 || (n->size() > 1 && ((*n)[1] & 0x80));
}

// Whether der is exactly one RSAPublicKey (modulus, exponent) in DER.
bool isRsaPublicKey(std::span<const uint8_t> der) {
    auto seq = derElement(der, 0x30);
    if (!seq || !der.empty()) return false;
    return positiveInteger(*seq) && positiveInteger(*seq) && seq->empty();
}

void appendLength(Bytes& out, size_t length) {
    if (length >= 0x100) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    } else {
        if (length >= 0x80) out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(length));
    }
}

// The SubjectPublicKeyInfo DER of an RSA public key in either PEM form, read
// without OpenSSL's decoders (whose start-up costs more than the rest of a
// short command). Nothing unless the key is in strict DER, so what this
// gives is byte for byte what OpenSSL would encode; the rest goes to OpenSSL.
std::optional<Bytes> strictRsaSpki(std::string_view pem) {
    if (auto spki = pemBody(pem, "PUBLIC KEY")) {
        std::span<const uint8_t> in(*spki);
        auto outer = derElement(in, 0x30);
        if (!outer || !in.empty() || outer->size() < kRsaAlgorithm.size() ||
            !std::equal(kRsaAlgorithm.begin(), kRsaAlgorithm.end(), outer->begin()))
            return std::nullopt;
        std::span<const uint8_t> rest = outer->subspan(kRsaAlgorithm.size());
        auto bits = derElement(rest, 0x03);
        if (!bits || !rest.empty() || bits->empty() || (*bits)[0] != 0 || !isRsaPublicKey(bits->subspan(1)))
            return std::nullopt;
        return spki;
    }
    auto pkcs1 = pemBody(pem, "RSA PUBLIC KEY");
    if (!pkcs1 || !isRsaPublicKey(*pkcs1)) return std::nullopt;
    Bytes bitString = {0x03};
    appendLength(bitString, pkcs1->size() + 1);
    bitString.push_back(0x00);
    bitString.insert(bitString.end(), pkcs1->begin(), pkcs1->end());
    Bytes spki = {0x30};
    appendLength(spki, kRsaAlgorithm.size() + bitString.size());
    spki.insert(spki.end(), kRsaAlgorithm.begin(), kRsaAlgorithm.end());
    spki.insert(spki.end(), bitString.begin(), bitString.end());
    return spki;
}

// The same DER through OpenSSL, for keys in any form its decoders accept.
std::optional<Bytes> decodedRsaSpki(const std::string& pemText) {
    RsaPublicKey key = CreateRSA(pemText.c_str());
    if (!key) return std::nullopt;
    unsigned char* der = nullptr;
    const int derLength = i2d_PUBKEY(key.get(), &der);
    std::unique_ptr<unsigned char, OpenSslFree> owned(der);
    if (derLength <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    return Bytes(der, der + derLength);
}

}  // namespace

std::string keyFingerprint(const std::string& pemText) {
    if (pemText.empty()) return std::string();
    std::optional<Bytes> der = strictRsaSpki(pemText);
    if (!der) der = decodedRsaSpki(pemText);
    if (!der) return std::string();
    // Our own digest: OpenSSL's would load its configuration and search its
    // providers first, most of an array command's start-up.
    const Sha256Digest digest = sha256(*der);
    std::array<unsigned char, 4 * ((digest.size() + 2) / 3) + 1> text{};
    const int n = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    std::string out(reinterpret_cast<const char*>(text.data()), n > 0 ? static_cast<size_t>(n) : 0);
    while (!out.empty() && out.back() == '=') out.pop_back();
    return "SHA256:" + out;
}

std::string keyFingerprint(const std::wstring& pemText) { return keyFingerprint(platform::toUtf8(pemText)); }

}  // namespace kto
