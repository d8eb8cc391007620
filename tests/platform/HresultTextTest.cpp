// The texts statuses carry when they are reported to a caller.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/ErrorText.h"

namespace kto::platform {
namespace {

TEST(HresultText, Table) {
    struct Case {
        uint32_t hr;
        std::wstring text;
    };
    const Case cases[] = {
        {0, L"The operation completed successfully."},
        {0x80004005u, L"Unspecified error"},
        // The initiator's statuses read as the initiator layer says them.
        {0xEFFF0009u, L"Authentication failure."},
        {0xEFFF003Fu, L"The target has already been logged in via an iSCSI session."},
        {0x80070426u, L"The iSCSI initiator service is not available on this host."},
        // Win32 codes bare and wrapped give the same text.
        {14, L"Not enough memory resources are available to complete this operation."},
        {0x8007000Eu, L"Not enough memory resources are available to complete this operation."},
        {0x8007065Du, L"The data supplied is of the wrong type."},
        // A wrapped errno value reads as the system's text for it.
        {0x80070000u | ENOENT, L"No such file or directory"},
        // Interface codes: the first one above the base is #1, the last #65023.
        {0x80040201u, L"IDispatch error #1"},
        {0x80040300u, L"IDispatch error #256"},
        {0x8004FFFFu, L"IDispatch error #65023"},
        // The base itself and everything outside the range are unknown, in
        // upper-case hexadecimal without padding.
        {0x80040200u, L"Unknown error 0x80040200"},
        {0x80050000u, L"Unknown error 0x80050000"},
        {0xEFFF7777u, L"Unknown error 0xEFFF7777"},
        {0x8007FFF0u, L"Unknown error 0x8007FFF0"},
        {0x1234u, L"Unknown error 0x1234"},
        {0x7FFFFFFFu, L"Unknown error 0x7FFFFFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hresultText(static_cast<int32_t>(c.hr)), c.text) << std::hex << c.hr;
}

}  // namespace
}  // namespace kto::platform
