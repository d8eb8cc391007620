// Host API functions over the best-practice document: hot fixes, blacklisted
// drivers, the analysis and its application.
#include "host/HostConfig.h"
#include "errors/HostErrors.h"
#include "host/HostConfigFrame.h"
#include "trace/WFormat.h"

using kto::wformat;
using kto::host::withHostManager;

namespace {

constexpr int32_t kNoAdministrator = KTO_HOST_ERR_NO_ADMINISTRATOR;

// Analysis and application change the host: without administrator rights
// the rights check's own text gives way to the table's.
bool administrator(CHostMgr& mgr, std::wstring& message, const char* fn) {
    // On success the message stays as the rights check left it; on refusal the next line replaces
    // it.
    if (mgr.IsAdminPrivilegesAvailable(message)) return true;
    kto::host::refuse(fn, kNoAdministrator, message);
    return false;
}

}  // namespace

int32_t _GetHotFixes(HostHotFixList& hotFixes, const std::wstring& documentPath, std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_HOT_FIXES, message, L"Fetching hot fixes.",
                           [&](CHostMgr& mgr, const char*) {
        return mgr.GetHotFixes(hotFixes, documentPath, message);
    });
}

int32_t _GetBlackListedDrivers(HostDriverList& drivers, const std::wstring& documentPath, std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_BLACKLISTED_DRIVERS, message,
                           wformat(L"Fetching black listed drivers from XML: %s", documentPath.c_str()),
                           [&](CHostMgr& mgr, const char*) { return mgr.GetBlackListedDrivers(drivers, documentPath, message); });
}

int32_t _GetBestPracticeRunResults(BestPracticeList& bestPractices, const std::wstring& documentPath,
                                   std::wstring& message, bool run) {
    return withHostManager(__func__, KTO_HOST_ERR_ANALYZER_FETCH, message,
                           wformat(L"Running BestPractices from file: %s", documentPath.c_str()),
                           [&](CHostMgr& mgr, const char* fn) -> int32_t {
                               if (!administrator(mgr, message, fn)) return kNoAdministrator;
                               return mgr.GetBestPracticeRunResults(bestPractices, documentPath, message, run);
                           });
}

int32_t _ApplyHostBestPractices(BestPracticeList& bestPractices, std::wstring& message, bool selective) {
    return withHostManager(__func__, KTO_HOST_ERR_APPLY, message,
                           wformat(L"Applying Host BestPractices. Count: %d", static_cast<int>(bestPractices.size())),
                           [&](CHostMgr& mgr, const char* fn) -> int32_t {
                               if (!administrator(mgr, message, fn)) return kNoAdministrator;
                               return mgr.ApplyHostBestPractices(bestPractices, message, selective);
                           });
}
