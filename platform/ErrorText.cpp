#include "platform/ErrorText.h"

#include <cstring>
#include <cwchar>
#include <iterator>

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

namespace kto::platform {
namespace {

struct StatusText {
    uint32_t code;
    const wchar_t* text;
};

// Statuses of the iSCSI initiator (0xEFFFxxxx): each one the host side can
// meet is given a text, so a failed login or portal call never reaches the
// user as a bare number.
constexpr StatusText kIscsiTexts[] = {
    {0xEFFF0001u, L"A non-specific error occurred in the iSCSI initiator."},
    {0xEFFF0002u, L"The login to the iSCSI target failed."},
    {0xEFFF0003u, L"The connection to the iSCSI target failed."},
    {0xEFFF0005u, L"The iSCSI initiator node was not found."},
    {0xEFFF0006u, L"The iSCSI target has moved temporarily."},
    {0xEFFF0007u, L"The iSCSI target has moved permanently."},
    {0xEFFF0008u, L"The iSCSI target reported an initiator error."},
    {0xEFFF0009u, L"Authentication with the iSCSI target failed."},
    {0xEFFF000Au, L"The initiator is not authorised to use the iSCSI target."},
    {0xEFFF000Bu, L"The iSCSI target was not found."},
    {0xEFFF000Cu, L"The iSCSI target has been removed."},
    {0xEFFF000Eu, L"The iSCSI session has no room for another connection."},
    {0xEFFF000Fu, L"A parameter is missing from the iSCSI request."},
    {0xEFFF0012u, L"The iSCSI target reported an error."},
    {0xEFFF0013u, L"The iSCSI target's service is unavailable."},
    {0xEFFF0014u, L"The iSCSI target is out of resources."},
    {0xEFFF0015u, L"The connection to the iSCSI target already exists."},
    {0xEFFF0016u, L"A session to the iSCSI target already exists."},
    {0xEFFF0017u, L"The iSCSI initiator instance was not found."},
    {0xEFFF001Cu, L"The iSCSI session id is not valid."},
    {0xEFFF0022u, L"The iSCSI login could not be completed."},
    {0xEFFF0024u, L"The iSCSI transport reported an error."},
    {0xEFFF0029u, L"The iSCSI target was not found by the initiator."},
    {0xEFFF002Au, L"The login user name or secret is not valid."},
    {0xEFFF002Du, L"The initiator port number is not valid."},
    {0xEFFF0032u, L"The target portal already exists."},
    {0xEFFF0037u, L"The iSCSI initiator does not support this request."},
    {0xEFFF0039u, L"The iSCSI initiator service did not respond."},
    {0xEFFF003Eu, L"The iSCSI initiator service is not running."},
    {0xEFFF003Fu, L"The iSCSI target is already logged in."},
    {0xEFFF0043u, L"The target portal was not found."},
    {0xEFFF0045u, L"The discovery mechanism was not found."},
    {0xEFFF004Au, L"The CHAP secret is not valid."},
    {0xEFFF004Du, L"The CHAP user name is not valid."},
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
    return text.starts_with(L"Unknown error") ? std::wstring() : text;
}

}  // namespace

std::wstring hresultText(int32_t hr) {
    const uint32_t code = static_cast<uint32_t>(hr);
    if (code == 0) return L"The operation completed successfully.";
    if (const wchar_t* t = find(std::begin(kIscsiTexts), std::end(kIscsiTexts), code)) return t;
    if (code <= 0xFFFFu)
        if (const wchar_t* t = find(std::begin(kWin32Texts), std::end(kWin32Texts), code)) return t;
    if ((code & 0xFFFF0000u) == 0x80070000u) {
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
    if (code > 0x80040200u && code <= 0x8004FFFFu)
        std::swprintf(buf, 48, L"IDispatch error #%d", static_cast<int>(code & 0xFFFFu) - 0x200);
    else
        std::swprintf(buf, 48, L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
    return buf;
}

}  // namespace kto::platform
