/*
 * Turns the settings held by a controller object into the fixed-size setup request. Addresses,
 * names, the encrypted password and the port configuration record are appended as TLVs to one
 * message, which is then copied to the caller's buffer. A value that is cut, does not fit or
 * cannot be encrypted does not stop the build; it is noted in a report, which can be turned into
 * text for the user. A caller therefore has to look at the report before relying on the message.
 */
#include "model/SetupRequest.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "link/Tlv.h"
#include "model/TarnelController.h"
#include "platform/Utf8.h"
#include "protocol/PortConfigRecord.h"
#include "trace/ArvTrace.h"
#include "trace/Conversions.h"

namespace kto {

void EvpPkeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

namespace {

constexpr const char* kBuilder = "CKTOTarnelController::GetRequestData";

// Setup request TLV types.
enum : uint8_t {
    // These numbers go out as the type bytes, so changing one changes the message. 0 cannot be
    // used, as it ends a TLV list.
    kTlvMgmtIp4 = 2,
    kTlvEth0Ip4 = 4,
    kTlvEth0Netmask = 5,
    kTlvEth0Gateway = 6,
    kTlvMgmtIp6 = 7,
    kTlvEth0Ip6 = 8,
    kTlvEth0Ip6Prefix = 9,
    kTlvDomainName = 10,
    kTlvPrimaryDns = 11,
    kTlvSecondaryDns = 12,
    kTlvPassword = 13,
    kTlvSystemName = 14,
    kTlvEmail = 15,
    kTlvPortConfig = 31,
    kTlvPeerEth0Ip4 = 34,
    kTlvPeerEth0Netmask = 35,
    kTlvPeerEth0Gateway = 36,
};

// Conversion buffers, terminator included.
constexpr size_t kTextBuffer = 256;
constexpr size_t kKeyBuffer = 1024;
// utf8Into holds one byte back for the terminator, so the extra byte lets a password of exactly
// the maximum length pass uncut.
constexpr size_t kPasswordBuffer = kPasswordMaxBytes + 1;

// OpenSSL's text for the last error on the thread's queue, which is then
// cleared so it cannot be mistaken for a later failure's.
std::string lastOpenSslError(const char* fallback) {
    // Peeking returns the newest entry and leaves it queued; 0 means the queue is empty and the
    // fallback is used. The text has to be taken before the queue is cleared.
    unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text = buf;
    } else {
        text = fallback;
    }
    ERR_clear_error();
    return text;
}

// This and the next two deleters let unique_ptr release the OpenSSL objects on every return path.
struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX* d) const noexcept { OSSL_DECODER_CTX_free(d); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};

// Returns the key with ownership, or an empty pointer. Null text or a failed BIO allocation
// returns early and leaves why as it was; a decoding failure fills why and is traced.
RsaPublicKey readRsaPublicKey(const char* pemText, std::string& why) {
    if (!pemText) return {};
    // The length -1 makes OpenSSL measure the text up to its terminator. The BIO reads the
    // caller's memory without copying it, so pemText must stay in place until decoding is done.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pemText, -1));
    if (!bio) return {};
    EVP_PKEY* key = nullptr;
    // No input structure named: the decoder takes both the SubjectPublicKeyInfo
    // and the PKCS #1 form of an RSA public key.
    std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dec(
        OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    // The decoder stores its result through &key, so key must be declared before dec and outlive
    // it. Freeing is harmless when key is still null.
    if (!dec || OSSL_DECODER_from_bio(dec.get(), bio.get()) != 1 || !key) {
        EVP_PKEY_free(key);
        why = lastOpenSslError("no RSA public key in the text");
        KTO_TRACE(1, "CKTOTarnelController::CreateRSA", L"Failed creating RSA: %hs", why.c_str());
        return {};
    }
    // A decode that succeeds can still leave entries from attempted formats on the queue, and a
    // later failure would then quote them.
    ERR_clear_error();
    return RsaPublicKey(key);
}

// The UTF-8 form of text in out, at most out.size() - 1 bytes and then a
// terminator, as a fixed-size conversion buffer holds it. Returns the byte
// count; cut tells whether the text did not fit whole. A cut falls inside a
// character only when wholeCharacters is false.
size_t utf8Into(std::wstring_view text, std::span<char> out, bool wholeCharacters, bool& cut) {
    // The buffer must not be empty, or this subtraction wraps. From here on n never exceeds room,
    // which keeps the last byte for the terminator.
    const size_t room = out.size() - 1;
    size_t n = 0;
    cut = false;
    char one[8];
    for (wchar_t ch : text) {
        // Converting one wchar_t at a time shows exactly where a character would cross the limit.
        // One that gives kNoFit counts as zero bytes and is skipped.
        size_t m = platform::toUtf8Into(std::wstring_view(&ch, 1), one, sizeof one);
        if (m == platform::kNoFit) m = 0;
        // With room 4 and the text "ab€", n is 2 and the euro sign needs 3 bytes, so the text is
        // cut. Whole characters give "ab" and 2; otherwise two of the three bytes are copied and
        // the result is 4.
        if (n + m > room) {
            cut = true;
            if (!wholeCharacters) {
                std::memcpy(out.data() + n, one, room - n);
                n = room;
            }
            break;
        }
        std::memcpy(out.data() + n, one, m);
        n += m;
    }
    // The scratch buffer may still hold a character of the password.
    OPENSSL_cleanse(one, sizeof one);
    out[n] = '\0';
    return n;
}

std::span<const uint8_t> bytesOf(const char* s, size_t n) { return {reinterpret_cast<const uint8_t*>(s), n}; }

// A dotted-decimal IPv4 text as its network-order bytes; 0.0.0.0 when the text is none.
uint32_t ipv4Field(const std::wstring& text) {
    in_addr a{};
    // Empty text and "10.0.0" both give 0, so the result does not tell a missing address from a
    // typed 0.0.0.0.
    if (inet_pton(AF_INET, WideToNarrow(text).c_str(), &a) != 1) return 0;
    return a.s_addr;
}

bool isNullRecord(const ARV_IP_ADDRESS_s& r) { return r == static_cast<ARV_IP_ADDRESS_s&>(CArvIpAddress::Null()); }

// This and address16 return views into the record, not copies. The record has to live until
// MessageBuilder::add has copied the bytes.
std::span<const uint8_t> address4(const ARV_IP_ADDRESS_s& r) { return {r.addr.bytes, 4}; }
std::span<const uint8_t> address16(const ARV_IP_ADDRESS_s& r) { return {r.addr.bytes, 16}; }

// Adds one writer per port in list order, skipping null entries. The casts to uint8_t keep only
// the low eight bits, so a slot number of 257 would go out as 1.
void AddPortsToFD(FAULTDomainDataWriter& writer, const IktoPortConfigDataList& ports) {
    constexpr const char* fn = "CKTOTarnelController::AddPortsToFD";
    for (const IktoPortConfigDataPtr& port : ports) {
        if (!port) continue;
        auto w = std::make_unique<PORTDataWriter>();
        PortEntryFields& f = w->fields();
        f.slotNumber = static_cast<uint8_t>(port->getSlotNumber());
        f.ipv4Address = ipv4Field(port->getIpv4Address());
        f.ipv4Netmask = ipv4Field(port->getIpv4NetMask());
        f.ipv4Gateway = ipv4Field(port->getIpv4Gateway());
        f.transportType = static_cast<uint8_t>(port->getTransportType());
        f.portLocation = static_cast<uint8_t>(port->getPortLocation());
        f.slotPortNumber = static_cast<uint8_t>(port->getSlotPortNumber());
        f.configured = port->getConfigured() ? 1 : 0;
        f.embedded = port->getEmbedded() ? 1 : 0;
        f.network = static_cast<uint8_t>(port->getNetwork());
        f.status = static_cast<uint8_t>(port->getStatus());
        f.controllerIndex = static_cast<uint32_t>(port->getControllerIndex());
        f.cardModel = static_cast<uint8_t>(port->getCardModel());
        KTO_TRACE(2, fn, L"SlotPortNumber: %d", port->getSlotPortNumber());
        KTO_TRACE(2, fn, L"SlotNumber: %d", port->getSlotNumber());
        KTO_TRACE(2, fn, L"PortIP: %s", port->getIpv4Address().c_str());
        KTO_TRACE(2, fn, L"PortGateway: %s", port->getIpv4Gateway().c_str());
        KTO_TRACE(2, fn, L"PortNetmask: %s", port->getIpv4NetMask().c_str());
        // The parent takes ownership here, so f must be filled in before this line.
        writer.addChild(std::move(w));
    }
}

// Fault domains sharing an id (as the wire byte) become one entry: the header
// of the first, the ports of all in order.
void AddFDstoFaultDomainDataWriter(std::vector<std::unique_ptr<FAULTDomainDataWriter>>& writers,
                                   const IktoFaultDomainConfigDataList& records) {
    constexpr const char* fn = "CKTOTarnelController::AddFDstoFaultDomainDataWriter";
    for (const IktoFaultDomainConfigDataPtr& fd : records) {
        if (!fd) continue;
        const IktoPortConfigDataList ports = fd->getPortConfigurationData();
        // Matching uses the narrowed id, so ids 1 and 257 share an entry.
        const auto id = static_cast<uint8_t>(fd->getFaultDomainID());
        // The search also covers entries from earlier calls with the same writers. If the own list
        // has ids 1 and 2 and the partner's has 2 and 3, the result is 1, 2, 3, where 2 keeps the
        // own header and lists the own ports before the partner's.
        auto found = std::find_if(writers.begin(), writers.end(),
                                  [id](const auto& w) { return w->fields().faultDomainId == id; });
        if (found != writers.end()) {
            AddPortsToFD(**found, ports);
            continue;
        }
        auto w = std::make_unique<FAULTDomainDataWriter>();
        FaultDomainHeaderFields& h = w->fields();
        h.faultDomainId = id;
        h.ipv4Address = ipv4Field(fd->getIpv4Address());
        h.ipv4Netmask = ipv4Field(fd->getIpv4NetMask());
        h.ipv4Gateway = ipv4Field(fd->getIpv4Gateway());
        h.transportType = static_cast<uint8_t>(fd->getTransportType());
        h.embedded = fd->getEmbedded() ? 1 : 0;
        KTO_TRACE(2, fn, L"FaultDomainId: %d", fd->getFaultDomainID());
        KTO_TRACE(2, fn, L"FdIP: %s", fd->getIpv4Address().c_str());
        KTO_TRACE(1, fn, L"FdGateway: %s", fd->getIpv4Gateway().c_str());
        KTO_TRACE(1, fn, L"FdNetmask: %s", fd->getIpv4NetMask().c_str());
        AddPortsToFD(*w, ports);
        writers.push_back(std::move(w));
    }
}

// Appends TLV 13 when the password can be carried; says what became of it.
void addPassword(link::MessageBuilder& msg, const CKTOTarnelController& c, SetupRequestReport& report) {
    const std::wstring& password = c.GetPassword();
    const std::wstring key = c.getPublicKey();
    // An empty password returns before the key is looked at, so a missing key is reported only
    // when there is something to encrypt.
    if (password.empty()) return;
    if (key.empty()) {
        report.password = PasswordOutcome::NoPublicKey;
        return;
    }
    std::array<char, kKeyBuffer> keyText{};
    std::array<char, kPasswordBuffer> pw{};
    std::array<uint8_t, kPasswordBlockSize> block{};
    std::array<uint8_t, kPasswordCipherCapacity> cipher{};
    bool keyCut = false, pwCut = false;
    // The terminator that utf8Into writes is needed later, when the same buffer is parsed as PEM
    // text.
    size_t keyLen = utf8Into(key, keyText, true, keyCut);
    // The password may be cut inside a character, since pwCut then marks it as too long.
    size_t pwLen = utf8Into(password, pw, false, pwCut);
    buildPasswordBlock(block, bytesOf(keyText.data(), keyLen), bytesOf(pw.data(), pwLen));
    // The block now holds the password, so this copy is wiped before the key parsing and
    // encryption that may fail.
    OPENSSL_cleanse(pw.data(), pw.size());

    std::string why;
    RsaPublicKey rsa = readRsaPublicKey(keyText.data(), why);
    if (!rsa) {
        report.password = PasswordOutcome::KeyUnreadable;
        report.passwordError = why;
    } else {
        int n = encryptPasswordBlock(rsa.get(), block, cipher, why);
        if (n < 0) {
            KTO_TRACE(1, kBuilder, L"Encrypt password failed: %hs", why.c_str());
            report.password = PasswordOutcome::EncryptFailed;
            report.passwordError = why;
        } else {
            // A password that is too long is still encrypted and added in its shortened form. Only
            // the TooLong outcome tells the caller that the message does not carry what the user
            // typed.
            report.password = pwCut ? PasswordOutcome::TooLong : PasswordOutcome::Encrypted;
            if (!msg.add(kTlvPassword, std::span<const uint8_t>(cipher.data(), static_cast<size_t>(n))))
                report.droppedTlvs.push_back(kTlvPassword);
        }
    }
    // Both branches above fall through to here, so the plain block is wiped after a failure as
    // well.
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(cipher.data(), cipher.size());
}

}  // namespace

// Lays out the start of the key text, then the password at the fixed offset kPasswordKeyHeadSize,
// with zeros in the rest. A key text shorter than its part leaves zeros in the gap and does not
// move the password.
void buildPasswordBlock(std::span<uint8_t, kPasswordBlockSize> block, std::span<const uint8_t> keyText,
                        std::span<const uint8_t> passwordUtf8) {
    std::memset(block.data(), 0, block.size());
    size_t head = std::min(keyText.size(), kPasswordKeyHeadSize);
    // An empty span may have a null data pointer, which memcpy does not allow even for zero bytes.
    if (head) std::memcpy(block.data(), keyText.data(), head);
    size_t pw = std::min(passwordUtf8.size(), kPasswordMaxBytes);
    if (pw) std::memcpy(block.data() + kPasswordKeyHeadSize, passwordUtf8.data(), pw);
}

// Returns the ciphertext length, or -1 with error filled in. A 2048-bit key gives 256 bytes, which
// just fits; a 3072-bit key would give 384 and is refused before encryption.
int encryptPasswordBlock(EVP_PKEY* key, std::span<const uint8_t, kPasswordBlockSize> block,
                         std::span<uint8_t, kPasswordCipherCapacity> out, std::string& error) {
    if (!key) {
        error = "no key";
        return -1;
    }
    // A modulus above 2048 bits gives a ciphertext the 256-byte buffer cannot hold.
    if (EVP_PKEY_get_size(key) > static_cast<int>(out.size())) {
        error = "RSA key longer than 2048 bits";
        return -1;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // On entry this is the capacity of out; EVP_PKEY_encrypt replaces it with the number of bytes
    // written.
    size_t outLen = out.size();
    // The order matters, because padding can be set only after the init call. This padding takes
    // at least 11 bytes, so a 2048-bit key encrypts up to 245 bytes. A 1024-bit key stops at 117
    // and fails here, as the block is always passed whole and has room for 239 password bytes.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, block.data(), block.size()) <= 0) {
        error = lastOpenSslError("RSA encryption failed");
        return -1;
    }
    return static_cast<int>(outLen);
}

// Joins one sentence per problem with spaces. The result is empty when nothing was cut or dropped
// and the password was either not given or encrypted.
std::wstring SetupRequestReport::refusalReason() const {
    std::wstring why;
    auto add = [&why](const std::wstring& s) {
        if (!why.empty()) why += L" ";
        why += s;
    };
    // Gives the types as decimal numbers, so 10 and 14 become "10, 14".
    auto typeList = [](const std::vector<uint8_t>& types) {
        std::wstring s;
        for (uint8_t t : types) s += (s.empty() ? L"" : L", ") + std::to_wstring(t);
        return s;
    };
    const std::wstring detail = platform::fromUtf8(passwordError);
    switch (password) {
        case PasswordOutcome::NotGiven:
        case PasswordOutcome::Encrypted:
            break;
        case PasswordOutcome::NoPublicKey:
            add(L"The password cannot be encrypted: the controller reported no public key.");
            break;
        case PasswordOutcome::KeyUnreadable:
            add(L"The password cannot be encrypted: the controller's public key could not be read (" + detail +
                L").");
            break;
        case PasswordOutcome::EncryptFailed:
            add(L"The password cannot be encrypted with the controller's public key (" + detail + L").");
            break;
        case PasswordOutcome::TooLong:
            add(L"The password is too long: at most 239 bytes in UTF-8.");
            break;
    }
    // A name that was cut and then did not fit either is listed here and in the sentence on
    // dropped settings.
    if (!cutTlvs.empty()) add(L"A name is too long: at most 255 bytes in UTF-8 (type " + typeList(cutTlvs) + L").");
    if (!droppedTlvs.empty())
        add(L"The settings do not fit the setup request (left out: type " + typeList(droppedTlvs) + L").");
    return why;
}

SetupRequestReport buildSetupRequest(const CKTOTarnelController& c, std::span<uint8_t, kSetupRequestSize> request) {
    SetupRequestReport report;
    link::MessageBuilder msg(link::Opcode::SetupRequest);
    // A TLV that does not fit is recorded and the build goes on, so a later, smaller one may still
    // go in.
    auto add = [&](uint8_t type, std::span<const uint8_t> value) {
        if (!msg.add(type, value)) report.droppedTlvs.push_back(type);
    };
    auto addText = [&](uint8_t type, const std::wstring& text) {
        if (text.empty()) return;
        std::array<char, kTextBuffer> buf{};
        bool cut = false;
        size_t n = utf8Into(text, buf, true, cut);
        // The shortened text is still sent; the report is what shows that it was cut.
        if (cut) report.cutTlvs.push_back(type);
        add(type, bytesOf(buf.data(), n));
    };

    add(kTlvMgmtIp4, address4(c.GetMgmtIp4Record()));
    add(kTlvEth0Ip4, address4(c.GetEth0Ip4Record()));
    add(kTlvEth0Netmask, address4(c.GetEth0NetmaskRecord()));
    add(kTlvEth0Gateway, address4(c.GetEth0GatewayRecord()));
    // Types 7, 8 and 9 go together: if either IPv6 address is invalid, none of them is sent.
    if (CArvIpAddress(c.GetEth0Ip6Record()).valid() && CArvIpAddress(c.GetMgmtIp6Record()).valid()) {
        add(kTlvMgmtIp6, address16(c.GetMgmtIp6Record()));
        add(kTlvEth0Ip6, address16(c.GetEth0Ip6Record()));
        const uint8_t prefix = static_cast<uint8_t>(c.GetEth0Ip6Prefix());
        add(kTlvEth0Ip6Prefix, std::span<const uint8_t>(&prefix, 1));
    }
    // The partner's address and netmask decide for all three, so its gateway is sent even when
    // unset. They go out in the order 34, 36, 35.
    if (!isNullRecord(c.GetPeerEth0Ip4Record()) && !isNullRecord(c.GetPeerEth0NetmaskRecord())) {
        add(kTlvPeerEth0Ip4, address4(c.GetPeerEth0Ip4Record()));
        add(kTlvPeerEth0Gateway, address4(c.GetPeerEth0GatewayRecord()));
        add(kTlvPeerEth0Netmask, address4(c.GetPeerEth0NetmaskRecord()));
    }
    addText(kTlvDomainName, c.getDomainName());
    // Sent even when unset, like the four IPv4 fields at the top; the secondary server is left out
    // instead.
    add(kTlvPrimaryDns, address4(c.GetPrimaryDnsRecord()));
    if (!isNullRecord(c.GetSecondaryDnsRecord())) add(kTlvSecondaryDns, address4(c.GetSecondaryDnsRecord()));
    addPassword(msg, c, report);
    addText(kTlvSystemName, c.getZelName());
    addText(kTlvEmail, c.getEmailAddress());

    // The port configuration record: one controller entry holding the own
    // fault domains, then the partner's, merged by id.
    std::vector<std::unique_ptr<FAULTDomainDataWriter>> faultDomains;
    // The own fault domains must go in first: for an id both controllers have, the first record
    // supplies the header.
    AddFDstoFaultDomainDataWriter(faultDomains, c.GetFaultDomains());
    AddFDstoFaultDomainDataWriter(faultDomains, c.GetPeerFaultDomains());
    CONTROLLERPortDataWriter controller;
    // Only plain pointers are handed over. faultDomains keeps ownership and has to live until
    // encode() has run.
    for (const auto& fd : faultDomains) controller.addChild(fd.get());
    ZELPortConfigDataWriter record;
    record.addChild(&controller);
    add(kTlvPortConfig, record.encode());

    report.tlvAreaLength = msg.tlvAreaLength();
    // Copies the whole message, including the zeros after the last TLV, so its size must not
    // exceed kSetupRequestSize.
    std::copy(msg.bytes().begin(), msg.bytes().end(), request.begin());
    return report;
}

}  // namespace kto

// Uses the same reader as the password path but drops the reason, so a caller sees only an empty
// pointer when the text is null or unreadable.
kto::RsaPublicKey CreateRSA(const char* pemText) {
    std::string why;
    return kto::readRsaPublicKey(pemText, why);
}

void CKTOTarnelController::GetRequestData(std::span<uint8_t> request) const {
    // A buffer that is too small is left untouched, with no sign to the caller. In a larger one,
    // only the first kSetupRequestSize bytes are written.
    if (request.size() < kto::kSetupRequestSize) return;
    // The report is dropped here; a caller that needs to know about cut or missing settings uses
    // buildSetupRequest directly.
    kto::buildSetupRequest(*this, request.first<kto::kSetupRequestSize>());
}
