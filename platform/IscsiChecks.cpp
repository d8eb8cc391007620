#include <cctype>
#include <cstdio>
#include <cwctype>
#include <utility>

#include "platform/Iscsi.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {
uint32_t refuse(std::string& why, std::string text) {
    why = std::move(text);
    return iscsi::kInvalidArgument;
}

// Refuses the space and the controls below it (under 0x21), DEL (0x7F) and the C1 controls 0x80 to
// 0x9F.
bool hasControlOrSpace(std::wstring_view s) {
    for (wchar_t c : s)
        if (c < 0x21 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return true;
    return false;
}

// Unicode's format characters (Cf: direction overrides, zero-width marks, tag
// characters), its line and paragraph separators and its other spaces: each
// makes a name show as something other than it is.
bool invisibleOrFormat(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
        {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const auto& [from, to] : kRanges)
        if (c >= from && c <= to) return true;
    return false;
}

// Folds the case of `s` only, so `p` must be given in lower case: "IQN." matches the prefix
// "iqn.".
bool hasPrefix(std::wstring_view s, std::wstring_view p) {
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (std::towlower(static_cast<wint_t>(s[i])) != static_cast<wint_t>(p[i])) return false;
    return true;
}

// Pads to four digits but does not cut: 0xAD gives "00AD" and 0xE0001 gives "E0001". Sixteen bytes
// hold the longest 32-bit value.
std::string hex4(wchar_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
    return buf;
}

// Goes by the length `n`, as the bytes need not end in NUL; with `n` 0 the pointer is never read.
bool lineSafe(const char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] == '\0' || p[i] == '\n' || p[i] == '\r') return false;
    return true;
}
}  // namespace

// Needs exactly four decimal parts of 0 to 255, with nothing before or after. On failure `out` may
// hold the parts read so far.
bool parseIpv4(const std::string& s, std::vector<uint8_t>& out) {
    out.clear();
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        // Each part but the first must follow a dot, which this test also consumes.
        if (part && (i >= s.size() || s[i++] != '.')) return false;
        size_t digits = 0;
        unsigned v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) v = v * 10 + unsigned(s[i++] - '0'), ++digits;
        // At most three digits are taken, so `v` cannot pass 999 before this test. A fourth digit
        // is left over and fails as a missing dot or as trailing text.
        if (!digits || v > 255) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return i == s.size();
}

bool parseIpv6(const std::string& text, std::vector<uint8_t>& out) {
    // An embedded IPv4 address ("::ffff:198.51.100.1") stands for the last two groups.
    std::string s = text;
    if (const size_t dot = s.find('.'); dot != std::string::npos) {
        const size_t colon = s.rfind(':');
        std::vector<uint8_t> v4;
        // The dotted part must come after the last colon, so "1.2:3" is refused.
        if (colon == std::string::npos || colon > dot || !parseIpv4(s.substr(colon + 1), v4)) return false;
        char groups[16];
        std::snprintf(groups, sizeof groups, "%x:%x", (v4[0] << 8) | v4[1], (v4[2] << 8) | v4[3]);
        s = s.substr(0, colon + 1) + groups;
    }
    // Groups before "::" go to `head`, those after it to `tail`; `gap` tells that "::" was seen.
    // `out` is written only once the whole text has passed.
    std::vector<uint16_t> head, tail;
    bool gap = false;
    size_t i = 0;
    if (s.rfind("::", 0) == 0) gap = true, i = 2;
    while (i < s.size()) {
        size_t digits = 0;
        unsigned v = 0;
        while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) && digits < 4) {
            // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both
            // give 15.
            v = v * 16 + unsigned(std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
            ++i, ++digits;
        }
        // An empty group fails here, as in ":1" or ":::1".
        if (!digits) return false;
        (gap ? tail : head).push_back(static_cast<uint16_t>(v));
        if (i == s.size()) break;
        if (s[i] != ':') return false;
        if (i + 1 < s.size() && s[i + 1] == ':') {
            // A second "::" would leave the size of both gaps open.
            if (gap) return false;
            gap = true;
            i += 2;
        } else {
            ++i;
            // A single colon at the end is refused; "1::" is fine, as its "::" was taken in the
            // branch above.
            if (i == s.size()) return false;
        }
    }
    const size_t groups = head.size() + tail.size();
    // Without "::" there must be eight groups; with it at most seven, so that it stands for at
    // least one. This also keeps the subtraction below from wrapping.
    if (groups > 8 || (!gap && groups != 8) || (gap && groups == 8)) return false;
    // Zeros fill the gap: "fe80::1" has one group on each side, so `head` grows to seven groups
    // and the tail makes eight. "::" alone gives sixteen zero bytes.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    out.clear();
    for (uint16_t g : head) out.push_back(uint8_t(g >> 8)), out.push_back(uint8_t(g & 0xFF));
    return true;
}

uint32_t checkIscsiName(std::wstring_view name, std::string& why) {
    if (name.empty()) return refuse(why, "iSCSI name is empty");
    // Comes before the messages that quote the name, as does the next test, so a quoted name holds
    // none of these characters.
    if (hasControlOrSpace(name)) return refuse(why, "iSCSI name holds a space or a control character");
    for (wchar_t c : name)
        if (invisibleOrFormat(static_cast<char32_t>(c)))
            return refuse(why, "iSCSI name holds an invisible or format character (U+" + hex4(c) +
                                   "), which would show it as another name");
    const std::string text = toUtf8(name);
    // The limit counts UTF-8 bytes, so a name with non-ASCII letters reaches it with fewer
    // characters.
    if (text.size() > iscsi::kMaxNameLength)
        return refuse(why, "iSCSI name \"" + text + "\" is longer than 223 bytes");
    if (name.find(L'/') != std::wstring_view::npos)
        return refuse(why, "iSCSI name \"" + text + "\" holds a '/'");
    if (!hasPrefix(name, L"iqn.") && !hasPrefix(name, L"eui.") && !hasPrefix(name, L"naa."))
        return refuse(why, "iSCSI name \"" + text + "\" does not start with iqn., eui. or naa.");
    // All three accepted prefixes are four characters long, so this size means the prefix stands
    // alone.
    if (name.size() == 4) return refuse(why, "iSCSI name \"" + text + "\" has nothing after its type");
    return iscsi::kSuccess;
}

uint32_t checkPortalAddress(std::wstring_view address, uint32_t port, std::string& why) {
    if (address.empty()) return refuse(why, "portal address is empty");
    if (address.size() > iscsi::kMaxAddressLength)
        return refuse(why, "portal address is longer than 256 characters");
    if (hasControlOrSpace(address)) return refuse(why, "portal address holds a space or a control character");
    if (address[0] == L'-') return refuse(why, "portal address \"" + toUtf8(address) + "\" starts with '-'");
    // Text that can only be meant as a numeric address must be one: a
    // resolver would take "300.1.1.1" as a name and fail much later.
    const std::string text = toUtf8(address);
    // Only the parsers' verdict counts here; the bytes are dropped.
    std::vector<uint8_t> bytes;
    if (text.find_first_not_of("0123456789.") == std::string::npos && !parseIpv4(text, bytes))
        return refuse(why, "portal address \"" + text + "\" is not an IPv4 address");
    // An IPv6 address may name its zone ("fe80::1%eth0").
    const size_t zone = text.find('%');
    const bool zoneGood = zone == std::string::npos ||
                          (zone + 1 < text.size() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-", zone + 1) == std::string::npos);
    // A colon marks the text as IPv6, so "host:3260" and "[::1]" are refused. The zone is cut off
    // before parsing; without one, substr takes the whole text. An empty zone, as in "fe80::1%",
    // fails.
    if (text.find(':') != std::string::npos && (!zoneGood || !parseIpv6(text.substr(0, zone), bytes)))
        return refuse(why, "portal address \"" + text + "\" is not an IPv6 address");
    if (port == 0 || port > 65535)
        return refuse(why, "portal port " + std::to_string(port) + " is not between 1 and 65535");
    return iscsi::kSuccess;
}

uint32_t checkLoginOptions(const IscsiLoginOptions* o, std::string& why) {
    if (!o) return iscsi::kSuccess;
    const bool authGiven = (o->informationSpecified & iscsi::kInfoAuthType) != 0;
    const bool chap = authGiven && (o->authType == iscsi::kAuthChap || o->authType == iscsi::kAuthMutualChap);
    const bool user = (o->informationSpecified & iscsi::kInfoUsername) != 0;
    const bool secret = (o->informationSpecified & iscsi::kInfoPassword) != 0;
    if (authGiven && o->authType > iscsi::kAuthMutualChap)
        return refuse(why, "authentication type " + std::to_string(o->authType) + " is not known");
    if (chap && (!user || !secret)) return refuse(why, "CHAP asked for without both a user name and a secret");
    if (!chap && (user || secret)) return refuse(why, "a CHAP user name or secret given without CHAP");
    if (user && (o->usernameLength > iscsi::kMaxSecretLength || (o->usernameLength && !o->username)))
        return refuse(why, "CHAP user name does not fit 256 bytes");
    if (secret && (o->passwordLength > iscsi::kMaxSecretLength || (o->passwordLength && !o->password)))
        return refuse(why, "CHAP secret does not fit 256 bytes");
    if (user && !lineSafe(o->username, o->usernameLength))
        return refuse(why, "CHAP user name holds a NUL or a line break");
    if (secret && !lineSafe(o->password, o->passwordLength))
        return refuse(why, "CHAP secret holds a NUL or a line break");
    const bool mutual = authGiven && o->authType == iscsi::kAuthMutualChap;
    const bool targetGiven = o->targetUsernameLength > 0 || o->targetPasswordLength > 0;
    if (!mutual && targetGiven) return refuse(why, "a target CHAP account given without mutual CHAP");
    if (mutual) {
        if (o->targetUsernameLength == 0 || o->targetPasswordLength == 0 || !o->targetUsername || !o->targetPassword)
            return refuse(why, "mutual CHAP asked for without both the target's user name and secret");
        if (o->targetUsernameLength > iscsi::kMaxSecretLength || o->targetPasswordLength > iscsi::kMaxSecretLength)
            return refuse(why, "the target's CHAP user name or secret does not fit 256 bytes");
        if (!lineSafe(o->targetUsername, o->targetUsernameLength) ||
            !lineSafe(o->targetPassword, o->targetPasswordLength))
            return refuse(why, "the target's CHAP user name or secret holds a NUL or a line break");
    }
    return iscsi::kSuccess;
}

}  // namespace kto::platform
