// Restarting the host, and the call that leaves the component's thread
// initialisation in place.
#include <cerrno>
#include <string>

#include "host/HostConfig.h"
#include "host/component/ComRuntime.h"
#include "platform/ErrorText.h"
#include "platform/Power.h"
#include "trace/ArvTrace.h"

namespace {

// The system's text for the error, with what exactly failed on its own line.
int32_t restartFailed(const char* fn, const wchar_t* step, int error, const std::string& detail,
                      std::wstring& message) {
    message = kto::platform::errnoText(error);
    KTO_TRACE(1, fn, L"%s: ErrorCode: %d, ErrorMsg: %s", step, error, message.c_str());
    if (!detail.empty()) KTO_TRACE(1, fn, L"%hs", detail.c_str());
    return error;
}

}  // namespace

int32_t _RestartHost(std::wstring& message) {
    const char* fn = __func__;
    try {
        KTO_TRACE(2, fn, L"Restarting the host.");
        kto::platform::Power& power = kto::platform::power();
        std::string detail;
        if (const int e = power.restartRight(detail)) return restartFailed(fn, L"AdjustTokenPrivileges", e, detail, message);
        if (const int e = power.restart(detail)) return restartFailed(fn, L"ExitWindowsEx", e, detail, message);
        return 0;
    } catch (...) {
        const int e = errno;
        message = kto::platform::errnoText(e);
        KTO_TRACE(1, fn, L"Exception occurred while restarting the host: ErrorCode: %d, ErrorMsg: %s", e,
                  message.c_str());
        return -1;
    }
}

int32_t _Dummy() {
    const char* fn = __func__;
    try {
        KTO_TRACE(2, fn, L"Fetching Host HBAs.");
        // Stays initialised: the caller's thread keeps it for later calls.
        kto::com::initialize(kto::com::Apartment::multiThreaded);
        return 0;
    } catch (...) {
        KTO_TRACE(1, fn, L"Exception occurred while fetching the Host HBAs.");
        return 1;
    }
}
