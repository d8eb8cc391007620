#pragma once
#include <cstdint>
#include <string>

// Human texts for the error codes the library meets: errno values and the
// 32-bit result codes (0x8007xxxx and friends) it reports.
namespace kto::platform {

// strerror text of an errno value ("Unknown error N" for anything else).
std::wstring errnoText(int errnum);

// Text of a 32-bit result code: the known codes by name, a wrapped system
// error (0x8007xxxx) by the errno text of its low 16 bits, else the hex value.
std::wstring resultCodeText(uint32_t code);

// The message a status carries when it is reported to a caller: the text we
// know for it (the iSCSI initiator's statuses, the Win32 and COM codes the
// host side returns, a wrapped errno), else "IDispatch error #N" for an interface code
// above 0x80040200 up to 0x8004FFFF, else "Unknown error 0x…".
std::wstring hresultText(int32_t hr);

// 0x80070000 | (e & 0xFFFF) for a positive e, e itself otherwise.
inline int32_t resultFromError(int e) {
    return e > 0 ? static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(e) & 0xFFFFu)) : e;
}

}  // namespace kto::platform
