#include "platform/linux/IscsiArgs.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "platform/Utf8.h"

namespace kto::platform::iscsi_args {

namespace {

// What kind of address a numeric one is when it cannot be one target's:
// the unspecified address, a multicast or the broadcast address; nullptr otherwise.
const char* noTarget(const std::string& numeric) {
    // Sixteen bytes hold either family; inet_pton fills only the first four for IPv4.
    unsigned char b[16];
    const unsigned char* v4 = nullptr;
    if (::inet_pton(AF_INET, numeric.c_str(), b) == 1) {
        v4 = b;
    } else if (::inet_pton(AF_INET6, numeric.c_str(), b) == 1) {
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::equal(kMapped, kMapped + 12, b)) {
            v4 = b + 12;
        } else {
            if (b[0] == 0xFF) return "a multicast address";
            return std::all_of(b, b + 16, [](unsigned char c) { return c == 0; }) ? "the unspecified address" : nullptr;
        }
    }
    if (!v4) return nullptr;
    // The whole 0.x.x.x range counts as unspecified, not just 0.0.0.0.
    if (v4[0] == 0) return "the unspecified address";
    if (v4[0] >= 224 && v4[0] <= 239) return "a multicast address";
    if (std::all_of(v4, v4 + 4, [](unsigned char c) { return c == 0xFF; })) return "the broadcast address";
    return nullptr;
}

}  // namespace

uint32_t portal(const std::wstring& address, uint32_t port, std::string& host, uint16_t& outPort, std::string& why) {
    if (const uint32_t s = checkPortalAddress(address, port, why); s != 0) return s;
    const std::string narrow = toUtf8(address);
    unsigned char buf[16];
    if (::inet_pton(AF_INET, narrow.c_str(), buf) != 1 && ::inet_pton(AF_INET6, narrow.c_str(), buf) != 1) {
        why = "portal address \"" + narrow + "\" is not an IPv4 or IPv6 address";
        return iscsi::kInvalidArgument;
    }
    if (const char* what = noTarget(narrow)) {
        why = "portal address \"" + narrow + "\" is " + what + ", which names no target";
        return iscsi::kInvalidArgument;
    }
    // Reached only after every check, so on failure `host` and `outPort` keep what the caller had
    // in them.
    host = narrow;
    outPort = static_cast<uint16_t>(port);
    return iscsi::kSuccess;
}

std::string portalArg(const std::string& host, uint16_t port, std::optional<int64_t> tpgt) {
    std::string s = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    s += ":" + std::to_string(port);
    if (tpgt && *tpgt >= 0) s += "," + std::to_string(*tpgt);
    return s;
}

std::optional<libiscsi::Chap> chap(const IscsiLoginOptions* o) {
    if (!o || !(o->informationSpecified & iscsi::kInfoAuthType) || o->authType == iscsi::kAuthNone) return std::nullopt;
    libiscsi::Chap c{std::string(o->username ? o->username : "", o->usernameLength),
                     Secret(o->password ? o->password : "", o->passwordLength), std::string(), Secret()};
    if (o->authType == iscsi::kAuthMutualChap) {
        c.targetUser.assign(o->targetUsername ? o->targetUsername : "", o->targetUsernameLength);
        c.targetSecret = Secret(o->targetPassword ? o->targetPassword : "", o->targetPasswordLength);
    }
    return c;
}

uint32_t recordable(const IscsiLoginOptions* options, std::string& why) {
    const auto c = chap(options);
    if (!c) return iscsi::kSuccess;
    const auto altered = [](const std::string& v) {
        const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f'; };
        return !v.empty() && (blank(v.front()) || blank(v.back()) || v == "<empty>");
    };
    for (const auto& [field, value] : {std::pair<const char*, const std::string*>{"user name", &c->user},
                                       std::pair<const char*, const std::string*>{"secret", &c->secret.utf8()},
                                       std::pair<const char*, const std::string*>{"target user name", &c->targetUser},
                                       std::pair<const char*, const std::string*>{"target secret",
                                                                                  &c->targetSecret.utf8()}}) {
        if (altered(*value)) {
            why = std::string("CHAP ") + field +
                  " begins or ends with a space or tab, or is open-iscsi's mark for no value, which its records do not keep";
            return iscsi::kInvalidArgument;
        }
    }
    return iscsi::kSuccess;
}

uint32_t target(const std::wstring& name, std::string& narrow, std::string& why) {
    if (const uint32_t s = checkIscsiName(name, why); s != 0) return s;
    narrow = toUtf8(name);
    return iscsi::kSuccess;
}

}  // namespace kto::platform::iscsi_args
