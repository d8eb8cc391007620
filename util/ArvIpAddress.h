#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/Export.h"

// The 20-byte IP address record: family code (0 empty, 2 IPv4, 24 IPv6),
// three zero bytes, then the address in network byte order (4 or 16 bytes,
// the rest zero). Two records are equal when all 20 bytes are.
struct alignas(4) ARV_IP_ADDRESS_s {
    uint8_t family;
    uint8_t reserved[3];
    union {
        uint8_t bytes[16];
        uint32_t v4;  // IPv4 address as stored, network order
    } addr;
};
static_assert(sizeof(ARV_IP_ADDRESS_s) == 20, "the address record is 20 bytes");

inline constexpr uint8_t kArvFamilyNone = 0;
inline constexpr uint8_t kArvFamilyIPv4 = 2;
inline constexpr uint8_t kArvFamilyIPv6 = 24;

bool operator==(const ARV_IP_ADDRESS_s& a, const ARV_IP_ADDRESS_s& b);

// The address value class. Its interface numbers families 1 = IPv4,
// 2 = IPv6, 0 = neither.
class KTO_EXPORT CArvIpAddress {
public:
    CArvIpAddress();
    CArvIpAddress(int family, const char* bytes);
    CArvIpAddress(const ARV_IP_ADDRESS_s& a);
    CArvIpAddress(const CArvIpAddress& other) = default;
    CArvIpAddress& operator=(const ARV_IP_ADDRESS_s& a);
    CArvIpAddress& operator=(const CArvIpAddress& other);

    operator ARV_IP_ADDRESS_s&() const;
    operator ARV_IP_ADDRESS_s*() const;

    static CArvIpAddress& Null();

    void set(int family, const char* bytes);
    void set_IPv4(unsigned int networkOrder);
    void set_IPv4(in_addr a);
    void set_IPv6(const unsigned char* bytes);
    // Clears 255 bytes at `out` first: the caller's buffer must hold 255.
    void get(int& family, char* out) const;
    const in_addr& get_IPv4() const;

    bool is_IPv4() const;
    bool is_IPv6() const;
    bool isNull() const;
    bool isAnyAddr() const;
    bool isLoopback() const;
    bool valid() const;
    void zero();
    // Kept for callers of the old interface: parses nothing, returns 0.
    int inet_pton(const char* text);

private:
    ARV_IP_ADDRESS_s a_;
};

// Buffer size ipAddrToString expects, in wide characters.
inline constexpr size_t kIpTextChars = 128;

// Text of an address into `buffer` (kIpTextChars wide characters): dotted
// IPv4, standard IPv6 text, or the "invalid" text for anything else.
// Returns buffer, or null when buffer is null.
wchar_t* ipAddrToString(const ARV_IP_ADDRESS_s* address, wchar_t* buffer);

// Parses an IPv4 literal, an IPv6 literal (any text with a colon) or a host
// name (resolved, first answer) into `address`, which is zeroed first.
// Returns 0 or an error code:
inline constexpr int32_t kIpErrNullText = static_cast<int32_t>(0x80070057);  // null text
inline constexpr int32_t kIpErrUnsupported = -1;     // unknown family / no memory
inline constexpr int32_t kIpErrInvalid = 10022;      // malformed literal or name
inline constexpr int32_t kIpErrHostNotFound = 11001; // no such host (also empty text)
inline constexpr int32_t kIpErrTryAgain = 11002;
inline constexpr int32_t kIpErrNoRecovery = 11003;
inline constexpr int32_t kIpErrNoData = 11004;
int32_t ipStringToAddr(ARV_IP_ADDRESS_s* address, const wchar_t* text);

// True only when `text` names a valid (non-zero) IPv4 address; `address` is
// written only then.
bool ipv4StringToAddr(const std::wstring& text, ARV_IP_ADDRESS_s* address);

// Socket library start-up: nothing to start on this platform, returns 0.
int32_t InitWinsock();

// The texts of the invalid-address and IPv6-not-supported resources.
inline constexpr unsigned kIdsInvalid = 1501;
inline constexpr unsigned kIdsIpv6NotSupported = 1502;

// Localised resources of the IP utilities: "res/arvutil.<LANG>.txt" beside
// the library, lines "<id>\t<text>" in UTF-8. <LANG> is the three-letter
// abbreviation of the user's language (for example "ENU" for en_US).
struct ArvStringResources {
    std::map<unsigned, std::wstring> texts;
};
std::unique_ptr<ArvStringResources> GetLocalizedResourcesForFileName();
// Copies resource `id` into buffer (cap wide characters); false when absent.
bool loadArvString(const ArvStringResources* module, unsigned id, wchar_t* buffer, size_t cap);
