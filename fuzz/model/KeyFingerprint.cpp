// The key fingerprint on arbitrary key bytes from a hello answer: the bytes
// go in as a PEM block, so the strict DER reader sees them whole. It never
// reads outside them and gives an ssh-style fingerprint or nothing.
#include <cstdlib>
#include <string>

#include "fuzz/QuietTrace.h"
#include "model/KeyFingerprint.h"

namespace {

std::string base64(const uint8_t* data, size_t size) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t n = (uint32_t{data[i]} << 16) | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                           (i + 2 < size ? uint32_t{data[i + 2]} : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < size ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < size ? digits[n & 63] : '=';
        if (out.size() % 65 == 64) out += '\n';
    }
    return out;
}

void check(const std::string& fingerprint) {
    // "SHA256:" and 43 characters of unpadded base64, or nothing.
    if (!fingerprint.empty() && (fingerprint.size() != 50 || fingerprint.rfind("SHA256:", 0) != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    const std::string body = base64(data, size);
    check(kto::keyFingerprint("-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n"));
    check(kto::keyFingerprint("-----BEGIN RSA PUBLIC KEY-----\n" + body + "\n-----END RSA PUBLIC KEY-----\n"));
    check(kto::keyFingerprint(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
