#pragma once
#include <string>

#include "util/ArvIpAddress.h"

namespace kto {
// Equality of two texts ignoring letter case.
bool equalNoCase(const std::wstring& a, const std::wstring& b);
}  // namespace kto

// printf-style formatting of a wide format with wide-text arguments (%s);
// the result is cut at 1023 characters.
std::wstring FormatText(const wchar_t* format, ...);

// The address rules of controller validation. Each returns true when the
// rule holds; on failure it appends its detail to `detail` and returns false.

// A usable host address: not 0.x, not loopback, not class D/E, and a last
// octet neither 0 nor 255 (the netmask is not consulted).
bool CheckHostAddress(const ARV_IP_ADDRESS_s& address, std::wstring& detail);
// A contiguous mask with a non-zero first byte; all ones is accepted.
bool CheckSubnetMask(const ARV_IP_ADDRESS_s& mask, std::wstring& detail);
// The management address differs from the controller address and the
// gateway and lies on the controller's subnet.
bool CheckManagementAddress(const ARV_IP_ADDRESS_s& eth0, const ARV_IP_ADDRESS_s& management,
                            const ARV_IP_ADDRESS_s& netmask, const ARV_IP_ADDRESS_s& gateway,
                            std::wstring& detail);
