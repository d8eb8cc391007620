#pragma once
#include <string>

// Puts the capture driver in place around a configuration-manager operation.
// When no "NPF" service is registered, one is registered for the driver file
// beside the library and removed again afterwards; when one is (another
// installation), it is pointed at our driver for the operation and its own
// driver path is restored afterwards.
class CKTOUtilities {
public:
    static constexpr const char* kServiceName = "NPF";
    static constexpr const wchar_t* kDisplayName = L"Netgroup Packet Filter";
    static constexpr const wchar_t* kDriverFileName = L"npf.sys";

    // installPath: the library's folder with its trailing separator. 1 when
    // the driver is in place and its service runs, 0 otherwise with
    // errorText saying why. A failure leaves nothing changed: a service it
    // registered is removed, a path it replaced is restored.
    static int InstallWinPCap(const std::wstring& installPath, std::wstring& errorText);
    // Undoes what the last successful install did. Failures are traced only.
    static void UninstallWinPCap();
};
