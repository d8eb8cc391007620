/*
 * Converts IP addresses between text and a fixed 20-byte record, with a value class around that
 * record and localised text for addresses that cannot be shown. Parsing in ipStringToAddr tries
 * the literal forms first and turns to the system resolver only for text that could be a host
 * name, while ipAddrToString goes the other way. Code that fills a record zeroes it first, because
 * equality and the null test compare all 20 bytes. The localised texts are loaded once per process
 * and then shared by all threads; a built-in English word stands in when they are absent.
 */
#include "util/ArvIpAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <string>

#include "platform/Module.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace {

const ARV_IP_ADDRESS_s kNullAddress{};

// Host names longer than this are not names (the DNS limit is 253).
constexpr size_t kMaxHostName = 255;

// Clears the reserved bytes and the unused address bytes too. Without that, two records of the
// same IPv4 address could differ in the twelve bytes after it and compare unequal.
void zeroRecord(ARV_IP_ADDRESS_s& a) { std::memset(&a, 0, sizeof a); }

// What is refused before name resolution, because it could not be a name at
// all: whitespace and control characters (no host name holds them; the hosts
// file uses them as separators), and text the resolver would take as a
// shorthand number ("10.1.2", "0x7f.1", "1") or that is made of digits and
// dots only ("300.1.1.1"), since a top-level label is never all digits: such
// text is meant as an address and is held to the dotted-quad form.
bool cannotBeName(wchar_t c) { return c <= L' ' || (c >= 0x7F && c <= 0x9F); }

bool isAddressLiteral(const std::wstring& t, const std::string& narrow) {
    in_addr shorthand{};
    if (::inet_aton(narrow.c_str(), &shorthand) != 0) return true;
    return std::all_of(t.begin(), t.end(), [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'.'; });
}

// Maps getaddrinfo codes to the error numbers ipStringToAddr returns. Codes without a case, such
// as EAI_SYSTEM, come out as kIpErrNoRecovery, so a resolver failure never turns into 0.
int32_t resolverError(int gai) {
    switch (gai) {
        case EAI_NONAME: return kIpErrHostNotFound;
        case EAI_AGAIN: return kIpErrTryAgain;
        case EAI_FAIL: return kIpErrNoRecovery;
#ifdef EAI_NODATA
        case EAI_NODATA: return kIpErrNoData;
#endif
        case EAI_MEMORY: return 8;        // not enough memory
        case EAI_FAMILY: return 10047;    // address family not supported
        case EAI_SERVICE: return 10109;   // class type not found
        default: return kIpErrNoRecovery;
    }
}

// Looked up once, on first use, by whichever thread gets there first.
const ArvStringResources* resources() {
    // A null result is kept as well: when no resource file is found on first use, later calls do
    // not search again, and a later change of the locale variables has no effect.
    static const std::unique_ptr<ArvStringResources> loaded = GetLocalizedResourcesForFileName();
    return loaded.get();
}

void writeResource(unsigned id, const wchar_t* idName, const wchar_t* fallback, wchar_t* buffer) {
    if (loadArvString(resources(), id, buffer, kIpTextChars)) return;
    KTO_TRACE(1, "ipAddrToString", L"LoadString failed for %s", idName);
    // wcsncpy adds no terminator when the source fills the count, hence the explicit one in the
    // last slot. The buffer must hold kIpTextChars characters, as the unused part is filled with
    // zeros.
    std::wcsncpy(buffer, fallback, kIpTextChars - 1);
    buffer[kIpTextChars - 1] = L'\0';
}

void writeInvalid(wchar_t* buffer) { writeResource(kIdsInvalid, L"IDS_INVALID", L"Invalid", buffer); }

}  // namespace

bool operator==(const ARV_IP_ADDRESS_s& a, const ARV_IP_ADDRESS_s& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- CArvIpAddress ---------------------------------------------------------

CArvIpAddress::CArvIpAddress() { zeroRecord(a_); }
// a_ needs no initialiser because set zeroes it before anything else, even when bytes is null.
CArvIpAddress::CArvIpAddress(int family, const char* bytes) { set(family, bytes); }
CArvIpAddress::CArvIpAddress(const ARV_IP_ADDRESS_s& a) : a_(a) {}

CArvIpAddress& CArvIpAddress::operator=(const ARV_IP_ADDRESS_s& a) {
    // memmove keeps this correct when the source is this object's own record, which the conversion
    // operators below can hand out.
    std::memmove(&a_, &a, sizeof a_);
    return *this;
}

CArvIpAddress& CArvIpAddress::operator=(const CArvIpAddress& other) {
    std::memmove(&a_, &other.a_, sizeof a_);
    return *this;
}

// The reference and the pointer below lead straight to a_, so a write through either changes this
// object and is valid only as long as it lives.
CArvIpAddress::operator ARV_IP_ADDRESS_s&() const { return const_cast<ARV_IP_ADDRESS_s&>(a_); }
CArvIpAddress::operator ARV_IP_ADDRESS_s*() const { return const_cast<ARV_IP_ADDRESS_s*>(&a_); }

CArvIpAddress& CArvIpAddress::Null() {
    // Handed out by reference: a fresh copy each time so no caller can
    // change the null address for everyone.
    thread_local CArvIpAddress null;
    // There is one object per thread, so a reference obtained earlier on the same thread is reset
    // by this call too.
    null.zero();
    return null;
}

void CArvIpAddress::set(int family, const char* bytes) {
    zeroRecord(a_);
    if (!bytes) return;
    // The interface numbers are not the stored codes: 2 means IPv6 here, while a stored 2 means
    // IPv4. Any other number, like null bytes, leaves the null address.
    if (family == 1) {
        a_.family = kArvFamilyIPv4;
        std::memcpy(a_.addr.bytes, bytes, 4);
    } else if (family == 2) {
        a_.family = kArvFamilyIPv6;
        std::memcpy(a_.addr.bytes, bytes, 16);
    }
}

void CArvIpAddress::set_IPv4(unsigned int networkOrder) {
    zeroRecord(a_);
    a_.family = kArvFamilyIPv4;
    // Stored without swapping, so the first octet must already be first in memory: isLoopback and
    // ipAddrToString read bytes[0] as the leading octet.
    a_.addr.v4 = networkOrder;
}

void CArvIpAddress::set_IPv4(in_addr a) { set_IPv4(a.s_addr); }

void CArvIpAddress::set_IPv6(const unsigned char* bytes) {
    zeroRecord(a_);
    if (!bytes) return;
    a_.family = kArvFamilyIPv6;
    std::memcpy(a_.addr.bytes, bytes, 16);
}

void CArvIpAddress::get(int& family, char* out) const {
    if (!out) {
        family = 0;
        return;
    }
    std::memset(out, 0, 255);
    if (a_.family == kArvFamilyIPv4) {
        family = 1;
        std::memcpy(out, a_.addr.bytes, 4);
    } else if (a_.family == kArvFamilyIPv6) {
        family = 2;
        std::memcpy(out, a_.addr.bytes, 16);
    } else {
        family = 0;
    }
}

// Refers into a_, so it follows later changes to this object. The family is not checked; for an
// IPv6 record it shows the first four of the 16 bytes.
const in_addr& CArvIpAddress::get_IPv4() const { return *reinterpret_cast<const in_addr*>(&a_.addr.v4); }

bool CArvIpAddress::is_IPv4() const { return a_.family == kArvFamilyIPv4; }
bool CArvIpAddress::is_IPv6() const { return a_.family == kArvFamilyIPv6; }
bool CArvIpAddress::isNull() const { return a_ == kNullAddress; }

bool CArvIpAddress::isAnyAddr() const {
    if (a_.family == kArvFamilyNone) return true;
    if (a_.family != kArvFamilyIPv4 && a_.family != kArvFamilyIPv6) return false;
    ARV_IP_ADDRESS_s any{};
    any.family = a_.family;
    return a_ == any;
}

bool CArvIpAddress::isLoopback() const {
    if (a_.family == kArvFamilyIPv4) return a_.addr.bytes[0] == 127;
    if (a_.family == kArvFamilyIPv6) {
        static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(a_.addr.bytes, loop, 16) == 0;
    }
    return false;
}

bool CArvIpAddress::valid() const {
    if (a_.family == kArvFamilyIPv4) return a_.addr.v4 != 0;
    if (a_.family == kArvFamilyIPv6) {
        for (uint8_t b : a_.addr.bytes)
            if (b) return true;
    }
    return false;
}

void CArvIpAddress::zero() { zeroRecord(a_); }

int CArvIpAddress::inet_pton(const char*) { return 0; }

// ---- conversions -----------------------------------------------------------

int32_t InitWinsock() { return 0; }

wchar_t* ipAddrToString(const ARV_IP_ADDRESS_s* address, wchar_t* buffer) {
    // Starts the one-time load before any branch, so the first call looks for the resource file
    // even if the address turns out to be printable.
    resources();
    if (!buffer) {
        KTO_TRACE(1, "ipAddrToString", L"Invalid destination string");
        return nullptr;
    }
    if (!address) {
        writeInvalid(buffer);
        return buffer;
    }
    if (address->family == kArvFamilyIPv4) {
        const uint8_t* b = address->addr.bytes;
        kto::wformatInto(buffer, kIpTextChars, L"%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    } else if (address->family == kArvFamilyIPv6) {
        char text[INET6_ADDRSTRLEN];
        if (::inet_ntop(AF_INET6, address->addr.bytes, text, sizeof text)) {
            kto::wformatInto(buffer, kIpTextChars, L"%hs", text);
        } else {
            KTO_TRACE(1, "ipAddrToString", L"WSAAddrToString IPv6 returned %d (Last Error %d)", -1, errno);
            writeInvalid(buffer);
        }
    } else {
        writeInvalid(buffer);
    }
    return buffer;
}

int32_t ipStringToAddr(ARV_IP_ADDRESS_s* address, const wchar_t* text) {
    const char* fn = "ipStringToAddr";
    if (!address) {
        KTO_TRACE(1, fn, L"NULL output address");
        return kIpErrNullText;
    }
    // Done before the text is checked, so null text also leaves a null record, and the successful
    // branches need to write only the family and the address bytes.
    zeroRecord(*address);
    if (!text) {
        KTO_TRACE(1, fn, L"NULL input string");
        return kIpErrNullText;
    }
    int32_t result = 0;
    const std::wstring t(text);
    if (t.find(L':') != std::wstring::npos) {
        // Any colon means an IPv6 literal; it never goes to name resolution.
        in6_addr a6{};
        const std::string narrow = kto::platform::toUtf8(t);
        // inet_pton takes no scope suffix, so "fe80::1%eth0" ends as kIpErrInvalid.
        if (::inet_pton(AF_INET6, narrow.c_str(), &a6) == 1) {
            address->family = kArvFamilyIPv6;
            std::memcpy(address->addr.bytes, &a6, 16);
            return 0;
        }
        result = kIpErrInvalid;
        KTO_TRACE(1, fn, L"Error 0x%x when converting IPv6 address", result);
    } else if (t.empty()) {
        result = kIpErrHostNotFound;
    } else if (std::any_of(t.begin(), t.end(), cannotBeName)) {
        result = kIpErrInvalid;
    } else if (const std::string narrow = kto::platform::toUtf8(t); narrow.size() > kMaxHostName) {
        // The limit counts UTF-8 bytes, so a name with non-ASCII letters reaches it with fewer
        // characters. The string declared in this condition stays in scope for the branch below.
        result = kIpErrInvalid;
    } else {
        in_addr a4{};
        if (::inet_pton(AF_INET, narrow.c_str(), &a4) == 1) {
            address->family = kArvFamilyIPv4;
            std::memcpy(address->addr.bytes, &a4, 4);
            return 0;
        }
        // Has to come before getaddrinfo, which accepts the inet_aton shorthands itself and would
        // turn "10.1.2" into 10.1.0.2.
        if (isAddressLiteral(t, narrow)) {
            result = kIpErrInvalid;
        } else {
            addrinfo* list = nullptr;
            // Null hints allow either family, and only the first entry of the list is used, so the
            // resolver's ordering decides between IPv4 and IPv6. The call may block while a name
            // server is asked.
            const int gai = ::getaddrinfo(narrow.c_str(), nullptr, nullptr, &list);
            if (gai != 0) {
                result = resolverError(gai);
            } else if (!list) {
                result = kIpErrNoData;
            } else if (list->ai_family == AF_INET && list->ai_addrlen >= sizeof(sockaddr_in)) {
                const auto* sa = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
                address->family = kArvFamilyIPv4;
                std::memcpy(address->addr.bytes, &sa->sin_addr, 4);
            } else if (list->ai_family == AF_INET6 && list->ai_addrlen >= sizeof(sockaddr_in6)) {
                const auto* sa = reinterpret_cast<const sockaddr_in6*>(list->ai_addr);
                address->family = kArvFamilyIPv6;
                std::memcpy(address->addr.bytes, &sa->sin6_addr, 16);
            } else {
                KTO_TRACE(1, fn, L"Unknown address family: %d", list->ai_family);
                result = kIpErrUnsupported;
            }
            // The address bytes were copied out above, since sa points into this list. After a
            // failed lookup the list is still null and there is nothing to free.
            if (list) ::freeaddrinfo(list);
        }
    }
    if (result != 0) {
        zeroRecord(*address);
        // The code is traced in hexadecimal: kIpErrInvalid, 10022, appears as 0x2726.
        KTO_TRACE(1, fn, L"Returning error 0x%x", result);
    }
    return result;
}

bool ipv4StringToAddr(const std::wstring& text, ARV_IP_ADDRESS_s* address) {
    ARV_IP_ADDRESS_s scratch{};
    if (ipStringToAddr(&scratch, text.c_str()) != 0) return false;
    if (!CArvIpAddress(scratch).is_IPv4() || !CArvIpAddress(scratch).valid()) return false;
    if (address) *address = scratch;
    return true;
}

// ---- string resources ------------------------------------------------------

namespace {
// "ENU" for en_US: the language's two letters and the territory's first,
// upper case. Empty for the C/POSIX locale or an unset one.
std::string languageAbbreviation() {
    const char* lang = nullptr;
    // The first variable that is set and not empty wins, so LC_ALL overrides the other two; an
    // empty value counts as unset.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            lang = v;
            break;
        }
    }
    if (!lang) return {};
    const std::string l = lang;
    if (l == "C" || l == "POSIX" || l.starts_with("C.")) return {};
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
    if (l.size() < 2 || !alpha(l[0]) || !alpha(l[1])) return {};
    std::string abbr{upper(l[0]), upper(l[1])};
    // "en_US.UTF-8" gives "ENU". Without a territory the second letter is repeated, so "fr" gives
    // "FRR". The size test guards the read of l[3].
    if (l.size() >= 4 && l[2] == '_' && alpha(l[3])) abbr += upper(l[3]);
    else abbr += upper(l[1]);
    return abbr;
}
}  // namespace

std::unique_ptr<ArvStringResources> GetLocalizedResourcesForFileName() {
    const std::string abbr = languageAbbreviation();
    if (abbr.empty()) {
        KTO_TRACE(2, "GetLocalizedResourcesForFileName",
                  L"Could not read abbreviated language name, defaulting to English");
        return nullptr;
    }
    // Looked up beside the library only, never relative to the current folder.
    const std::string folder = kto::platform::module().ownFolder();
    // With an empty folder the path below would begin at "/res", outside the library's own folder.
    if (folder.empty()) return nullptr;
    std::ifstream in(folder + "/res/arvutil." + abbr + ".txt");
    if (!in) return nullptr;
    auto res = std::make_unique<ArvStringResources>();
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        char* end = nullptr;
        const unsigned long id = std::strtoul(line.c_str(), &end, 10);
        // The number must end exactly at the tab: in "1501\tInvalid" the tab is at offset 4 and
        // strtoul stops there, while "1501x\tInvalid" is skipped.
        if (end != line.c_str() + tab) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A repeated id overwrites the earlier text, so the last line wins.
        res->texts[static_cast<unsigned>(id)] = kto::platform::fromUtf8(line.substr(tab + 1));
    }
    return res;
}

bool loadArvString(const ArvStringResources* module, unsigned id, wchar_t* buffer, size_t cap) {
    // The zero test also protects cap - 1 below, which would wrap to a huge value.
    if (!module || !buffer || cap == 0) return false;
    auto it = module->texts.find(id);
    // An empty text counts as absent, so writeResource falls back to its built-in word instead of
    // showing nothing.
    if (it == module->texts.end() || it->second.empty()) return false;
    // Longer text is cut to leave room for the terminator: with cap 128 at most 127 characters are
    // copied, and the result is still true.
    const size_t n = std::min(it->second.size(), cap - 1);
    std::wmemcpy(buffer, it->second.data(), n);
    buffer[n] = L'\0';
    return true;
}
