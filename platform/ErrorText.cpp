/*
 * Turns numeric error codes into readable wide text through small tables, strerror_r and a
 * formatted fallback. The two result-code functions each run their own chain of lookups, and the
 * first match wins, so the order of the steps decides the wording. Both unwrap 0x8007xxxx to its
 * low 16 bits, but only hresultText asks the iSCSI layer and the Win32 table first. No state is
 * kept between calls.
 */
#include "platform/ErrorText.h"

#include <cstring>
#include <cwchar>
#include <iterator>

#include "platform/Iscsi.h"
#include "platform/Utf8.h"

namespace kto::platform {
namespace {

struct StatusText {
    uint32_t code;
    const wchar_t* text;
};

// Win32 codes the host side returns, bare or wrapped as 0x8007xxxx.
constexpr StatusText kWin32Texts[] = {
    {5, L"Access is denied."},
    {8, L"Not enough memory resources are available to process this command."},
    {14, L"Not enough memory resources are available to complete this operation."},
    {87, L"The parameter is incorrect."},
    {111, L"The file name is too long."},
    {122, L"The data area passed to a system call is too small."},
    {1168, L"Element not found."},
    {1629, L"The data supplied is of the wrong type."},
};

const wchar_t* find(const StatusText* begin, const StatusText* end, uint32_t code) {
    for (const StatusText* t = begin; t != end; ++t)
        if (t->code == code) return t->text;
    return nullptr;
}

// strerror's text for a value it knows, empty for one it does not.
std::wstring knownErrnoText(int e) {
    std::wstring text = errnoText(e);
    // Relies on glibc's wording for a value it does not know, such as "Unknown error 4660"; the
    // empty result lets hresultText go on to its later steps.
    return text.starts_with(L"Unknown error") ? std::wstring() : text;
}

}  // namespace

std::wstring errnoText(int errnum) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be buf.
    const char* s = strerror_r(errnum, buf, sizeof buf);
    // The text may lie in buf, which ends with this call, so it is converted to an owned string
    // before returning.
    return fromUtf8(s ? s : "");
}

std::wstring resultCodeText(uint32_t code) {
    static constexpr StatusText known[] = {
        {0x00000000u, L"The operation completed successfully."},
        {0x80004001u, L"Not implemented."},
        {0x80004005u, L"Unspecified error."},
        {0x80070005u, L"Access is denied."},
        {0x8007000Eu, L"Not enough memory resources are available to complete this operation."},
        {0x80070057u, L"The parameter is incorrect."},
        {0x8007273Bu, L"The requested protocol version is not supported."},
    };
    // The exact table must come before the errno step: 0x80070005 would otherwise unwrap to 5,
    // which is EIO on Linux, and read as an input/output error instead of denied access.
    if (const wchar_t* t = find(std::begin(known), std::end(known), code)) return t;
    if ((code & 0xFFFF0000u) == 0x80070000u) return errnoText(static_cast<int>(code & 0xFFFFu));
    wchar_t buf[32];
    std::swprintf(buf, 32, L"Error 0x%08x", code);
    return buf;
}

std::wstring hresultText(int32_t hr) {
    const uint32_t code = static_cast<uint32_t>(hr);
    if (code == 0) return L"The operation completed successfully.";
    // The initiator's statuses carry the initiator layer's own texts.
    if (std::wstring t = iscsiStatusText(code); !t.empty()) return t;
    if (code <= 0xFFFFu)
        if (const wchar_t* t = find(std::begin(kWin32Texts), std::end(kWin32Texts), code)) return t;
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        // The same table serves wrapped codes: 0x80070057 has the low half 0x57, which is 87, "The
        // parameter is incorrect."
        if (const wchar_t* t = find(std::begin(kWin32Texts), std::end(kWin32Texts), code & 0xFFFFu)) return t;
        // Our backends wrap errno values this way (resultFromError).
        std::wstring text = knownErrnoText(static_cast<int>(code & 0xFFFFu));
        if (!text.empty()) return text;
    }
    switch (code) {
        case 0x80004001u: return L"Not implemented";
        case 0x80004002u: return L"No such interface supported";
        case 0x80004003u: return L"Invalid pointer";
        case 0x80004004u: return L"Operation aborted";
        case 0x80004005u: return L"Unspecified error";
        case 0x8000FFFFu: return L"Catastrophic failure";
        case 0x80020006u: return L"Unknown name.";
        case 0x80020009u: return L"Exception occurred.";
        case 0x800401F3u: return L"Invalid class string";
        default: break;
    }
    wchar_t buf[48];
    // The first 0x200 codes are skipped and numbering starts after them: 0x80040201 gives 0x201 -
    // 0x200, so "#1", while 0x80040200 itself gets the hex text.
    if (code > 0x80040200u && code <= 0x8004FFFFu)
        std::swprintf(buf, 48, L"IDispatch error #%d", static_cast<int>(code & 0xFFFFu) - 0x200);
    else
        std::swprintf(buf, 48, L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
    return buf;
}

}  // namespace kto::platform
