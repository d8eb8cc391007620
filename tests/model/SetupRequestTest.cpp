#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/Tlv.h"
#include "model/SetupRequest.h"
#include "model/TarnelController.h"
#include "tests/model/PublicKeyPem.h"
#include "tests/model/TraceCapture.h"

namespace {

// Both PEM texts are encodings of the same key, so a key read from either one can be compared with
// the original.
struct KeyPair {
    kto::RsaPublicKey key;  // holds the private half too
    std::string spki;       // "PUBLIC KEY"
    std::string pkcs1;      // "RSA PUBLIC KEY"
};

const KeyPair& keyOf(unsigned bits) {
    static std::map<unsigned, KeyPair> keys;
    auto it = keys.find(bits);
    if (it == keys.end()) {
        KeyPair kp;
        kp.key.reset(EVP_RSA_gen(bits));
        kp.spki = kto::test::publicKeyPem(kp.key.get(), "SubjectPublicKeyInfo");
        kp.pkcs1 = kto::test::publicKeyPem(kp.key.get(), "type-specific");
        it = keys.emplace(bits, std::move(kp)).first;
    }
    return it->second;
}

// Undoes PKCS #1 v1.5 encryption with the private half. If a step fails the result is empty, which
// then differs from the expected block and fails the calling test.
std::vector<uint8_t> decrypt(EVP_PKEY* key, std::span<const uint8_t> cipher) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    // OpenSSL wants room for a full modulus, not just the plaintext; 512 bytes is enough for keys
    // up to 4096 bits.
    std::vector<uint8_t> out(512);
    size_t len = out.size();
    bool ok = EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
              EVP_PKEY_decrypt(ctx, out.data(), &len, cipher.data(), cipher.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    out.resize(ok ? len : 0);
    return out;
}

// A view without a copy, so the text must outlive the span. A literal loses its terminating zero
// on the way through string_view.
std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(CreateRSA, ReadsBothPemFormsOfAnRsaPublicKey) {
    const KeyPair& kp = keyOf(2048);
    ASSERT_NE(kp.spki.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    ASSERT_NE(kp.pkcs1.find("-----BEGIN RSA PUBLIC KEY-----"), std::string::npos);
    for (const std::string* pem : {&kp.spki, &kp.pkcs1}) {
        kto::RsaPublicKey key = CreateRSA(pem->c_str());
        ASSERT_TRUE(key);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
        // EVP_PKEY_eq compares the public parts, so a public-only key equals the generated pair.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), kp.key.get()), 1);
    }
}

TEST(CreateRSA, RefusesWhatIsNoRsaPublicKey) {
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    std::string ecPem = kto::test::publicKeyPem(ec, "SubjectPublicKeyInfo");
    EVP_PKEY_free(ec);
    std::string damaged = keyOf(2048).spki;
    damaged[40] = '*';
    for (const std::string& text : {std::string(), std::string("not a key"), ecPem, damaged,
                                    keyOf(2048).spki.substr(0, 200)}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CreateRSA(text.c_str()));
    }
    EXPECT_FALSE(CreateRSA(nullptr));
}

TEST(PasswordBlock, HoldsTheKeyHeadThenThePasswordThenZeros) {
    std::array<uint8_t, kto::kPasswordBlockSize> block;
    // Junk fill: a byte the builder fails to write shows up as 0xEE instead of passing for a zero.
    block.fill(0xEE);
    kto::buildPasswordBlock(block, bytesOf("-----BEGIN"), bytesOf("secret"));
    // Five bytes of key text, then six of password, make 11; the remaining 234 bytes of the 245
    // must be zero.
    std::string want = "-----secret";
    want.resize(245, '\0');
    EXPECT_EQ(std::string(block.begin(), block.end()), want);

    // Short key text; a password longer than the block holds is cut at 239 bytes.
    std::string longPw(300, 'p');
    // The block still holds the first result, so bytes 2 to 4 contain dashes here. They must be
    // cleared, because the password starts at offset 5 even when the key text is shorter than five
    // bytes.
    kto::buildPasswordBlock(block, bytesOf("ab"), bytesOf(longPw));
    // The explicit length is needed: without it the string would end at the first embedded zero.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 5), std::string("ab\0\0\0", 5));
    // 5 + 239 = 244, so even the longest password leaves one zero as the last byte of the block.
    EXPECT_EQ(std::string(block.begin() + 5, block.end()), std::string(239, 'p') + std::string(1, '\0'));
}

// PKCS #1 v1.5 needs at least 11 bytes of padding, so a 256-byte modulus carries at most 256 - 11
// = 245 bytes, exactly one block.
TEST(PasswordBlock, A2048BitKeyCarriesTheWholeBlock) {
    const KeyPair& kp = keyOf(2048);
    kto::RsaPublicKey pub = CreateRSA(kp.pkcs1.c_str());
    std::array<uint8_t, kto::kPasswordBlockSize> block;
    kto::buildPasswordBlock(block, bytesOf(kp.pkcs1), bytesOf("abc123"));
    std::array<uint8_t, kto::kPasswordCipherCapacity> cipher{};
    std::string error;
    ASSERT_EQ(kto::encryptPasswordBlock(pub.get(), block, cipher, error), 256) << error;
    // The padding is random, so the ciphertext differs on each run and has to be checked by
    // decrypting it.
    EXPECT_EQ(decrypt(kp.key.get(), cipher), std::vector<uint8_t>(block.begin(), block.end()));
}

// A 1024-bit key can carry 128 - 11 = 117 bytes, less than the block. A 2064-bit key could carry
// it but yields 258 bytes of ciphertext. Both must return -1 with an explanation.
TEST(PasswordBlock, KeysOfAnotherSizeCannotCarryIt) {
    struct Case {
        unsigned bits;
        const char* errorPart;
    } const cases[] = {
        {1024, "too large"},    // 245 bytes exceed what PKCS #1 v1.5 lets a 128-byte modulus carry
        {2064, "2048 bits"},    // the ciphertext would not fit the 256-byte buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        kto::RsaPublicKey pub = CreateRSA(keyOf(c.bits).spki.c_str());
        ASSERT_TRUE(pub);
        std::array<uint8_t, kto::kPasswordBlockSize> block{};
        std::array<uint8_t, kto::kPasswordCipherCapacity> cipher{};
        std::string error;
        EXPECT_EQ(kto::encryptPasswordBlock(pub.get(), block, cipher, error), -1);
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}


// --- the whole request ------------------------------------------------------

using Tlvs = std::vector<std::pair<int, std::vector<uint8_t>>>;
using Request = std::array<uint8_t, kto::kSetupRequestSize>;

// Values are copied into their own vectors, so the result stays usable when the request passed in
// was a temporary. The order on the wire is kept.
Tlvs tlvsOf(const Request& r) {
    Tlvs out;
    kto::link::TlvReader reader(r);
    for (const auto& t : reader) out.emplace_back(t.type, std::vector<uint8_t>(t.value.begin(), t.value.end()));
    return out;
}
std::vector<int> typesOf(const Tlvs& tlvs) {
    std::vector<int> out;
    for (const auto& [t, v] : tlvs) out.push_back(t);
    return out;
}
// Finds the first entry of a type, or null if there is none. The pointer refers into the list, so
// the list must be a named variable that outlives it.
const std::vector<uint8_t>* valueOf(const Tlvs& tlvs, int type) {
    for (const auto& [t, v] : tlvs)
        if (t == type) return &v;
    return nullptr;
}
// The length is big-endian in bytes 12 and 13 and excludes the 14-byte header: 0 and 40 read as
// 40.
uint16_t tlvAreaLength(const Request& r) { return static_cast<uint16_t>(r[12] << 8 | r[13]); }

// These five addresses give five 7-byte TLVs (type, two length bytes, four address bytes). With
// the 5-byte type 31 entry the TLV area is 35 + 5 = 40 bytes, the base figure in the tests below.
std::shared_ptr<CKTOTarnelController> minimalController() {
    auto c = std::make_shared<CKTOTarnelController>();
    c->setMgmtIp4Address(L"10.0.0.5");
    c->setEth0Ip4Address(L"10.0.0.6");
    c->setEth0Ip4Netmask(L"255.255.255.0");
    c->setEth0Ip4Gateway(L"10.0.0.1");
    c->setPrimaryDns(L"10.0.0.53");
    return c;
}

Request build(const CKTOTarnelController& c, kto::SetupRequestReport* report = nullptr) {
    Request r;
    // The encoder gets a dirty buffer, so padding it leaves unwritten cannot be mistaken for
    // zeros.
    r.fill(0xEE);
    kto::SetupRequestReport rep = kto::buildSetupRequest(c, r);
    if (report) *report = rep;
    return r;
}

TEST(SetupRequest, MinimalControllerIsExactToTheByte) {
    auto c = minimalController();
    // 0x05BE is 1470, the size of the whole message, while the 40 counts just the TLVs that
    // follow. Numbers are big-endian.
    const std::vector<uint8_t> head = {
        0,  4, 0, 5, 0x05, 0xBE, 0, 0, 0, 0, 0, 0, 0, 40,  // version, opcode, length, TLV area length
        2,  0, 4, 10, 0,   0,   5,     // management IPv4
        4,  0, 4, 10, 0,   0,   6,     // Eth0 address
        5,  0, 4, 255, 255, 255, 0,    // netmask
        6,  0, 4, 10, 0,   0,   1,     // gateway
        11, 0, 4, 10, 0,   0,   53,    // primary DNS
        31, 0, 2, 1,  0,               // one controller entry without fault domains
    };
    // Header and TLVs fill 54 bytes; the other 1416 must be zero.
    std::vector<uint8_t> want(1470, 0);
    std::copy(head.begin(), head.end(), want.begin());

    kto::SetupRequestReport report;
    Request r = build(*c, &report);
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), want);
    EXPECT_TRUE(report.sendable());
    EXPECT_EQ(report.password, kto::PasswordOutcome::NotGiven);

    // GetRequestData writes the same message; a buffer too short is left alone.
    std::vector<uint8_t> viaController(1470, 0xEE);
    c->GetRequestData(viaController);
    EXPECT_EQ(viaController, want);
    // One byte short of the message, the closest size that must be refused.
    std::vector<uint8_t> tooShort(1469, 0xEE);
    c->GetRequestData(tooShort);
    EXPECT_EQ(tooShort, std::vector<uint8_t>(1469, 0xEE));
}

// Each case lists the expected types in wire order and the resulting area length. An IPv4 TLV adds
// 7 bytes, an IPv6 address 3 + 16 = 19, the prefix 3 + 1 = 4, and a name 3 plus its bytes, so
// "array-1" adds 10. With one IPv6 address set, none of types 7, 8 and 9 appears. Peer records
// need a netmask but can do without a gateway.
TEST(SetupRequest, OptionalTlvsComeInTheirPlace) {
    ARV_IP_ADDRESS_s eth0Ip6{}, mgmtIp6{};
    eth0Ip6.family = mgmtIp6.family = kArvFamilyIPv6;
    eth0Ip6.addr.bytes[0] = mgmtIp6.addr.bytes[0] = 0xFE;
    eth0Ip6.addr.bytes[1] = mgmtIp6.addr.bytes[1] = 0x80;
    eth0Ip6.addr.bytes[15] = 1;
    mgmtIp6.addr.bytes[15] = 2;

    struct Case {
        const char* name;
        std::function<void(CKTOTarnelController&)> set;
        std::vector<int> types;
        uint16_t areaLength;
    } const cases[] = {
        {"secondary DNS", [](auto& c) { c.setSecondaryDns(L"10.0.0.54"); }, {2, 4, 5, 6, 11, 12, 31}, 47},
        {"both IPv6 records",
         [&](auto& c) {
             kto::ControllerFacts f;
             f.eth0Ip6Address = eth0Ip6;
             f.mgmtIp6Address = mgmtIp6;
             f.eth0Ip6Prefix = 64;
             c.SetDiscoveredFacts(f);
         },
         {2, 4, 5, 6, 7, 8, 9, 11, 31}, 40 + 19 + 19 + 4},
        {"only one IPv6 record",
         [&](auto& c) {
             kto::ControllerFacts f;
             f.eth0Ip6Address = eth0Ip6;
             c.SetDiscoveredFacts(f);
         },
         {2, 4, 5, 6, 11, 31}, 40},
        {"peer records without a gateway", [](auto& c) { c.SetPeerEth0Ip4(L"10.0.1.6", L"", L"255.255.255.0"); },
         {2, 4, 5, 6, 34, 36, 35, 11, 31}, 40 + 21},
        {"peer address without netmask", [](auto& c) { c.SetPeerEth0Ip4(L"10.0.1.6", L"10.0.1.1", L""); },
         {2, 4, 5, 6, 11, 31}, 40},
        {"names", [](auto& c) { c.setDomainName(L"lab"), c.setZelName(L"array-1"), c.setEmailAddress(L"a@b"); },
         {2, 4, 5, 6, 10, 11, 14, 15, 31}, 40 + 6 + 10 + 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Discovery facts first, then the user's settings, as in real use.
        auto ctl = std::make_shared<CKTOTarnelController>();
        c.set(*ctl);
        ctl->setMgmtIp4Address(L"10.0.0.5");
        ctl->setEth0Ip4Address(L"10.0.0.6");
        ctl->setEth0Ip4Netmask(L"255.255.255.0");
        ctl->setEth0Ip4Gateway(L"10.0.0.1");
        ctl->setPrimaryDns(L"10.0.0.53");
        Request r = build(*ctl);
        Tlvs tlvs = tlvsOf(r);
        EXPECT_EQ(typesOf(tlvs), c.types);
        EXPECT_EQ(tlvAreaLength(r), c.areaLength);
        // The checks from here on run just for cases that contain the type; whether it should be
        // there was settled by the type list above.
        if (auto v = valueOf(tlvs, 9)) {
            EXPECT_EQ(*v, std::vector<uint8_t>{64});
        }
        if (auto v = valueOf(tlvs, 8)) {
            EXPECT_EQ(*v, std::vector<uint8_t>(eth0Ip6.addr.bytes, eth0Ip6.addr.bytes + 16));
        }
        // The peer gateway is missing in this case, yet its TLV is sent with four zero bytes.
        if (auto v = valueOf(tlvs, 36)) {
            EXPECT_EQ(*v, std::vector<uint8_t>(4, 0));
        }
        if (auto v = valueOf(tlvs, 35)) {
            EXPECT_EQ(*v, (std::vector<uint8_t>{255, 255, 255, 0}));
        }
        if (auto v = valueOf(tlvs, 14)) {
            EXPECT_EQ(*v, (std::vector<uint8_t>{'a', 'r', 'r', 'a', 'y', '-', '1'}));
        }
    }
}

// A fault-domain record as discovery makes it.
IktoFaultDomainConfigDataPtr faultDomain(uint8_t id, std::vector<uint8_t> slots, const wchar_t* address) {
    FAULTDomainDataWriter entry;
    entry.fields().faultDomainId = id;
    entry.fields().transportType = 2;
    for (uint8_t slot : slots) {
        auto port = std::make_unique<PORTDataWriter>();
        port->fields().slotNumber = slot;
        port->fields().controllerIndex = 1;
        entry.addChild(std::move(port));
    }
    auto fd = std::make_shared<CktoFaultDomainConfigData>();
    *fd = entry;
    fd->setIpv4Address(address);
    for (auto& p : fd->getPortConfigurationData()) p->setIpv4Address(L"10.1.0." + std::to_wstring(p->getSlotNumber()));
    return fd;
}

TEST(SetupRequest, FaultDomainsSharingAnIdBecomeOneEntry) {
    auto c = minimalController();
    c->addFaultDomain(faultDomain(1, {1, 2}, L"10.1.0.10"));
    // The first peer record shares ID 1 with the controller's own but has another address and
    // other slots; the second brings a new ID and no usable address.
    c->AddPeerFaultDomains({faultDomain(1, {3, 4}, L"10.9.9.9"), faultDomain(2, {5}, L"none")});
    const Tlvs tlvs = tlvsOf(build(*c));
    const std::vector<uint8_t>* value = valueOf(tlvs, 31);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), 194u);

    ZELPortConfigDataReader record;
    ASSERT_TRUE(record.decode(*value));
    ASSERT_EQ(record.controllers().size(), 1u);
    const auto& fds = record.controllers()[0]->faultDomains();
    ASSERT_EQ(fds.size(), 2u);
    EXPECT_EQ(fds[0]->fields().faultDomainId, 1);
    EXPECT_EQ(fds[0]->fields().ipv4Address, htonl(0x0A01000A));  // the first record's header
    EXPECT_EQ(fds[1]->fields().faultDomainId, 2);
    EXPECT_EQ(fds[1]->fields().ipv4Address, 0u);  // "none" goes out as 0.0.0.0
    std::vector<int> slots;
    for (const auto& fd : fds)
        for (const auto& p : fd->ports()) {
            slots.push_back(p->fields().slotNumber);
            EXPECT_EQ(p->fields().ipv4Address, htonl(0x0A010000u + p->fields().slotNumber));
            EXPECT_EQ(p->fields().controllerIndex, 1u);
        }
    // The order matters too: the peer's slots 3 and 4 follow the own slots 1 and 2 within the
    // merged entry.
    EXPECT_EQ(slots, (std::vector<int>{1, 2, 3, 4, 5}));
}

// The four addresses and the DNS entry take 35 bytes and the three names 258 + 257 + 258, which
// makes 808 of the 1456 available. The record for twenty ports does not fit in the remaining 648,
// so it is left out as a whole rather than cut.
TEST(SetupRequest, WhatDoesNotFitIsReportedNotSent) {
    auto c = minimalController();
    c->setDomainName(std::wstring(300, L'd'));           // cut to 255 bytes
    c->setZelName(std::wstring(128, L'\u00E9'));       // 256 bytes: cut to 127 whole characters
    c->setEmailAddress(std::wstring(255, L'e'));
    std::vector<uint8_t> slots(20, 1);
    c->addFaultDomain(faultDomain(1, slots, L"10.1.0.10"));
    kto::SetupRequestReport report;
    Request r = build(*c, &report);
    Tlvs tlvs = tlvsOf(r);
    EXPECT_EQ(typesOf(tlvs), (std::vector<int>{2, 4, 5, 6, 10, 11, 14, 15}));
    EXPECT_EQ(valueOf(tlvs, 10)->size(), 255u);
    EXPECT_EQ(valueOf(tlvs, 14)->size(), 254u);  // whole characters only
    EXPECT_LE(tlvAreaLength(r), 1456);
    EXPECT_EQ(report.droppedTlvs, std::vector<uint8_t>{31});
    // Type 15 is absent because its 255 bytes are exactly the limit and lose nothing.
    EXPECT_EQ(report.cutTlvs, (std::vector<uint8_t>{10, 14}));
    // Having dropped or cut something, the encoder still fills the buffer, so a caller has to
    // consult the report before sending.
    EXPECT_FALSE(report.sendable());
    EXPECT_NE(report.refusalReason().find(L"left out: type 31"), std::wstring::npos);
}

// --- the password -----------------------------------------------------------

std::vector<uint8_t> expectedBlock(std::string_view key, std::string_view password) {
    std::vector<uint8_t> b(245, 0);
    std::copy_n(key.begin(), std::min<size_t>(5, key.size()), b.begin());
    std::copy_n(password.begin(), std::min<size_t>(239, password.size()), b.begin() + 5);
    return b;
}

TEST(SetupRequestPassword, TravelsEncryptedWithTheControllersKey) {
    const KeyPair& kp = keyOf(2048);
    for (const std::string* pem : {&kp.spki, &kp.pkcs1}) {
        auto c = minimalController();
        // Widening character by character is enough because PEM text is plain ASCII.
        c->SetPublicKey(std::wstring(pem->begin(), pem->end()), static_cast<uint32_t>(pem->size()));
        c->setPassword(L"Pa55w0");
        kto::SetupRequestReport report;
        Tlvs tlvs = tlvsOf(build(*c, &report));
        // The encrypted password, type 13, belongs between the DNS entry and the fault-domain
        // record.
        EXPECT_EQ(typesOf(tlvs), (std::vector<int>{2, 4, 5, 6, 11, 13, 31}));
        const std::vector<uint8_t>* cipher = valueOf(tlvs, 13);
        ASSERT_TRUE(cipher);
        ASSERT_EQ(cipher->size(), 256u);
        // The block begins with the key's PEM text as the controller reported it, not with its
        // decoded bytes.
        EXPECT_EQ(decrypt(kp.key.get(), *cipher), expectedBlock(*pem, "Pa55w0"));
        EXPECT_EQ(report.password, kto::PasswordOutcome::Encrypted);
        EXPECT_TRUE(report.sendable());
    }
}

// Except for the case without a password, each row must make the request unsendable and give a
// reason. In the failing key cases type 13 is left out. A 240-byte password is one over the limit:
// it is still encrypted, cut to 239 bytes, so the report alone shows that it must not be sent.
TEST(SetupRequestPassword, APasswordThatCannotTravelWholeIsReported) {
    const std::string key2048 = keyOf(2048).spki;
    const std::string key1024 = keyOf(1024).spki;
    const std::wstring long240(240, L'x');
    struct Case {
        const char* name;
        std::string key;
        std::wstring password;
        kto::PasswordOutcome outcome;
        bool tlv13;
        const wchar_t* traced;  // the one level-1 line it leaves, if any
        const wchar_t* reason;
    } const cases[] = {
        {"no password", key2048, L"", kto::PasswordOutcome::NotGiven, false, nullptr, L""},
        {"no key", "", L"secret", kto::PasswordOutcome::NoPublicKey, false, nullptr, L"reported no public key"},
        {"unreadable key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", L"secret",
         kto::PasswordOutcome::KeyUnreadable, false, L"Failed creating RSA: ", L"could not be read"},
        {"1024-bit key", key1024, L"secret", kto::PasswordOutcome::EncryptFailed, false, L"Encrypt password failed: ",
         L"cannot be encrypted with"},
        {"240-byte password", key2048, long240, kto::PasswordOutcome::TooLong, true, nullptr, L"too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctl = minimalController();
        ctl->SetPublicKey(std::wstring(c.key.begin(), c.key.end()), static_cast<uint32_t>(c.key.size()));
        ctl->setPassword(c.password);
        kto::test::TraceCapture trace;
        kto::SetupRequestReport report;
        Tlvs tlvs = tlvsOf(build(*ctl, &report));
        EXPECT_EQ(report.password, c.outcome);
        // Having no password to send is no obstacle; having one that cannot travel whole is.
        EXPECT_EQ(report.sendable(), c.outcome == kto::PasswordOutcome::NotGiven);
        EXPECT_NE(report.refusalReason().find(c.reason), std::wstring::npos) << report.refusalReason().c_str();
        std::vector<int> types{2, 4, 5, 6, 11, 31};
        // Index 5 is where 31 stands, so 13 is inserted between 11 and 31.
        if (c.tlv13) types.insert(types.begin() + 5, 13);
        EXPECT_EQ(typesOf(tlvs), types);
        const auto errors = trace.messages(1);
        if (c.traced) {
            ASSERT_EQ(errors.size(), 1u);
            // rfind with position 0 tests for a prefix, leaving the rest of the message, such as
            // OpenSSL's own wording, open.
            EXPECT_EQ(errors[0].rfind(c.traced, 0), 0u) << errors[0].c_str();
        } else {
            EXPECT_TRUE(errors.empty());
        }
        if (c.tlv13) {
            // The first 239 bytes are what the block carries.
            std::string pw(c.password.begin(), c.password.end());
            // The one case with type 13 uses the 2048-bit key, so that key decrypts it.
            EXPECT_EQ(decrypt(keyOf(2048).key.get(), *valueOf(tlvs, 13)), expectedBlock(c.key, pw));
        }
    }
}

TEST(SetupRequestPassword, NeverReachesTheTrace) {
    const std::wstring password = L"Zebra-Quartz-91";
    kto::test::TraceCapture trace;
    // The three keys lead down different paths: encryption succeeds, encryption fails because the
    // key is too small, and the key text cannot be read. The failing paths matter most, since they
    // write error lines.
    for (const std::string& key : {keyOf(2048).spki, keyOf(1024).spki, std::string("garbage")}) {
        auto c = minimalController();
        c->setDomainName(L"lab");
        c->addFaultDomain(faultDomain(1, {1}, L"10.1.0.10"));
        c->SetPublicKey(std::wstring(key.begin(), key.end()), static_cast<uint32_t>(key.size()));
        c->setPassword(password);
        build(*c);
    }
    // Without this check the loop below would pass even if nothing had been captured.
    ASSERT_FALSE(trace.lines().empty());
    // Searching for the first part of the password also catches a line that contains it cut short.
    for (const auto& line : trace.lines()) EXPECT_EQ(line.message.find(L"Zebra"), std::wstring::npos) << line.message.c_str();
}

}  // namespace
