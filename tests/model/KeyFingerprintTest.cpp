#include <gtest/gtest.h>

#include <string>

#include "model/KeyFingerprint.h"

namespace {

// One 1024-bit key in both PEM forms; the expected text is what
// `openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64`
// prints for it, without the padding.
const char* const kSpki =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDDvO+BDYkUb1pOAdZOlbk/blid\n"
    "Ozej436GNMUONzX+NsqlbWI8C/fk5V+UnkvkPTecms0Y3LhUfRYRZYO0HRENnC0X\n"
    "X17U2wqkInzLUs0R0vLm+wsUliJIJlablsYfI5EnOyE6MSySA+ynfMYbpWsFs8CV\n"
    "tpIWsA2zEEzPV2WFxwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char* const kPkcs1 =
    "-----BEGIN RSA PUBLIC KEY-----\n"
    "MIGJAoGBAMO874ENiRRvWk4B1k6VuT9uWJ07N6PjfoY0xQ43Nf42yqVtYjwL9+Tl\n"
    "X5SeS+Q9N5yazRjcuFR9FhFlg7QdEQ2cLRdfXtTbCqQifMtSzRHS8ub7CxSWIkgm\n"
    "VpuWxh8jkSc7IToxLJID7Kd8xhulawWzwJW2khawDbMQTM9XZYXHAgMBAAE=\n"
    "-----END RSA PUBLIC KEY-----\n";
const char* const kExpected = "SHA256:ZJ+2xHnXkjgN1XqhPgo4LlhdI6kRnQMOSG4z/GxVZCU";

TEST(KeyFingerprint, IsTheDigestOfTheDerFormWhicheverPemFormCarriesIt) {
    EXPECT_EQ(kto::keyFingerprint(std::string(kSpki)), kExpected);
    EXPECT_EQ(kto::keyFingerprint(std::string(kPkcs1)), kExpected);
    std::wstring wide(kSpki, kSpki + std::char_traits<char>::length(kSpki));
    EXPECT_EQ(kto::keyFingerprint(wide), kExpected);
}

TEST(KeyFingerprint, IsEmptyForTextWithoutAKey) {
    std::string damaged = kSpki;
    damaged[60] = '*';
    for (const std::string& text : {std::string(), std::string("no key"), damaged}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kto::keyFingerprint(text), "");
    }
}

}  // namespace
