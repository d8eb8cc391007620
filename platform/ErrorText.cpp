#include "platform/ErrorText.h"

#include <cstring>
#include <cwchar>

#include "platform/Utf8.h"

namespace kto::platform {

std::wstring errnoText(int errnum) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be buf.
    const char* s = strerror_r(errnum, buf, sizeof buf);
    return fromUtf8(s ? s : "");
}

std::wstring resultCodeText(uint32_t code) {
    struct Known {
        uint32_t code;
        const wchar_t* text;
    };
    static const Known known[] = {
        {0x00000000u, L"The operation completed successfully."},
        {0x80004001u, L"Not implemented."},
        {0x80004005u, L"Unspecified error."},
        {0x80070005u, L"Access is denied."},
        {0x8007000Eu, L"Not enough memory resources are available to complete this operation."},
        {0x80070057u, L"The parameter is incorrect."},
        {0x8007273Bu, L"The requested protocol version is not supported."},
    };
    for (const Known& k : known)
        if (k.code == code) return k.text;
    if ((code & 0xFFFF0000u) == 0x80070000u) return errnoText(static_cast<int>(code & 0xFFFFu));
    wchar_t buf[32];
    std::swprintf(buf, 32, L"Error 0x%08x", code);
    return buf;
}

}  // namespace kto::platform
