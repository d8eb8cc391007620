#include <cwctype>

#include "platform/Iscsi.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {
uint32_t refuse(std::string& why, std::string text) {
    why = std::move(text);
    return iscsi::kInvalidArgument;
}

bool hasControlOrSpace(std::wstring_view s) {
    for (wchar_t c : s)
        if (c < 0x21 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return true;
    return false;
}

bool hasPrefix(std::wstring_view s, std::wstring_view p) {
    if (s.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (std::towlower(static_cast<wint_t>(s[i])) != static_cast<wint_t>(p[i])) return false;
    return true;
}

bool lineSafe(const char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] == '\0' || p[i] == '\n' || p[i] == '\r') return false;
    return true;
}
}  // namespace

uint32_t checkIscsiName(std::wstring_view name, std::string& why) {
    if (name.empty()) return refuse(why, "iSCSI name is empty");
    if (hasControlOrSpace(name)) return refuse(why, "iSCSI name holds a space or a control character");
    const std::string text = toUtf8(name);
    if (text.size() > iscsi::kMaxNameLength)
        return refuse(why, "iSCSI name \"" + text + "\" is longer than 223 bytes");
    if (name.find(L'/') != std::wstring_view::npos)
        return refuse(why, "iSCSI name \"" + text + "\" holds a '/'");
    if (!hasPrefix(name, L"iqn.") && !hasPrefix(name, L"eui.") && !hasPrefix(name, L"naa."))
        return refuse(why, "iSCSI name \"" + text + "\" does not start with iqn., eui. or naa.");
    if (name.size() == 4) return refuse(why, "iSCSI name \"" + text + "\" has nothing after its type");
    return iscsi::kSuccess;
}

uint32_t checkPortalAddress(std::wstring_view address, uint32_t port, std::string& why) {
    if (address.empty()) return refuse(why, "portal address is empty");
    if (address.size() > iscsi::kMaxAddressLength)
        return refuse(why, "portal address is longer than 256 characters");
    if (hasControlOrSpace(address)) return refuse(why, "portal address holds a space or a control character");
    if (address[0] == L'-') return refuse(why, "portal address \"" + toUtf8(address) + "\" starts with '-'");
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
    return iscsi::kSuccess;
}

}  // namespace kto::platform
