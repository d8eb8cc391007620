#include "discovery/KTOUtility.h"

#include <chrono>
#include <stdexcept>

#include "discovery/DiscoveryState.h"
#include "platform/Clock.h"
#include "platform/ServiceManager.h"
#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace pf = kto::platform;

namespace {

constexpr const char* kImagePath = "ImagePath";
// The value is read into 260 wide characters: a longer path cannot be read.
constexpr size_t kMaxImagePath = 259;

// Texts of the four failures the install reports to its caller.
constexpr const wchar_t* kNoServiceManager = L"The service control manager is not available.";
constexpr const wchar_t* kDriverMissing = L"The capture driver file %s cannot be read.";
constexpr const wchar_t* kServiceNotOpened = L"The NPF service cannot be opened.";
constexpr const wchar_t* kServiceNotStarted = L"The NPF service cannot be started (error %d).";

kto::DiscoveryState& state() {
    kto::DiscoveryState* s = kto::discoveryState();
    if (!s) throw std::runtime_error("no discovery state");
    return *s;
}

// Writes the saved path back and starts the service with it again.
void restoreOriginalPath(kto::DiscoveryState& st, const char* fn) {
    if (st.npfService) {
        pf::ServiceStatus status;
        st.npfService->stop(status);
        KTO_TRACE(2, fn, L"Our service stopped. (%d)", static_cast<int>(status.controlsAccepted));
    }
    const std::string key = pf::serviceKey(CKTOUtilities::kServiceName);
    if (st.serviceManager && pf::writeString(st.serviceManager->records(), key, kImagePath, st.savedImagePath) == 0)
        KTO_TRACE(2, fn, L"Driver path restored to \"%s\"", st.savedImagePath.c_str());
    else
        KTO_TRACE(1, fn, L"Failed to reset path to %s", st.savedImagePath.c_str());
    if (st.npfService) {
        std::string detail;
        const int e = st.npfService->start(detail);
        if (e == 0) KTO_TRACE(2, fn, L"Service restarted with original path");
        else KTO_TRACE(1, fn, L"FAILED to re-start service with original path, Last Error = %d", e);
        st.npfService.reset();
    }
    st.pathChanged = false;
}

// Drops a service this install registered (stop, delete, close).
void removeCreatedService(kto::DiscoveryState& st) {
    if (!st.npfService) return;
    pf::ServiceStatus status;
    st.npfService->stop(status);
    if (const int e = st.npfService->remove())
        KTO_TRACE(1, "CKTOUtilities::UninstallWinPCap", L"Failed to delete the NPF service, error %d", e);
    st.npfService.reset();
    st.npfCreated = false;
}

// Gives back everything a failed install took, so it leaves nothing changed.
void undoFailedInstall(kto::DiscoveryState& st) {
    if (st.pathChanged) restoreOriginalPath(st, "CKTOUtilities::InstallWinPCap");
    else if (st.npfCreated) removeCreatedService(st);
    st.npfService.reset();
    st.serviceManager.reset();
    st.savedImagePath.clear();
}

// The driver service would not start: trace why, report it, give back.
int startFailed(kto::DiscoveryState& st, const char* fn, const wchar_t* what, int error, const std::string& detail,
                std::wstring& errorText) {
    KTO_TRACE(1, fn, L"%s, Last Error = %d", what, error);
    KTO_TRACE(1, fn, L"NPF Service cannot start: %hs", detail.c_str());
    errorText = kto::wformat(kServiceNotStarted, error);
    undoFailedInstall(st);
    return 0;
}

}  // namespace

int CKTOUtilities::InstallWinPCap(const std::wstring& installPath, std::wstring& errorText) {
    constexpr const char* fn = "CKTOUtilities::InstallWinPCap";
    kto::DiscoveryState& st = state();
    errorText.clear();
    st.serviceManager.reset();
    st.npfService.reset();
    st.npfCreated = false;
    st.pathChanged = false;
    st.savedImagePath.clear();

    const std::wstring driverPath = installPath + kDriverFileName;
    KTO_TRACE(2, fn, L"Looking for driver at %s", driverPath.c_str());

    if (const int e = pf::serviceManager().open(st.serviceManager)) {
        errorText = kNoServiceManager;
        KTO_TRACE(1, fn, L"%s Error %d", errorText.c_str(), e);
        st.serviceManager.reset();
        return 0;
    }
    if (const std::string note = st.serviceManager->recordsNote(); !note.empty())
        KTO_TRACE(2, fn, L"Service records %hs", note.c_str());

    pf::ServiceConfig config;
    config.name = kServiceName;
    config.displayName = kDisplayName;
    config.type = pf::kServiceKernelDriver;
    config.startType = pf::kServiceDemandStart;
    config.errorControl = pf::kServiceErrorNormal;
    config.imagePath = driverPath;

    const int created = st.serviceManager->createService(config, st.npfService);
    if (created == 0) {
        st.npfCreated = true;
        std::string detail;
        const int e = st.npfService->start(detail);
        if (e == 0) {
            KTO_TRACE(2, fn, L"NPF Service Started Successfully.");
            return 1;
        }
        return startFailed(st, fn, L"Failed to start NPF Service", e, detail, errorText);
    }

    KTO_TRACE(2, fn, L"CreateService call failed = %d", created);
    std::string detail;
    if (pf::checkDriverFile(driverPath, detail) != 0) {
        errorText = kto::wformat(kDriverMissing, driverPath.c_str());
        KTO_TRACE(1, fn, L"NPF Service cannot start: %hs", detail.c_str());
        undoFailedInstall(st);
        return 0;
    }
    if (const int e = st.serviceManager->openService(kServiceName, st.npfService)) {
        errorText = kServiceNotOpened;
        KTO_TRACE(1, fn, L"%s Error %d", errorText.c_str(), e);
        undoFailedInstall(st);
        return 0;
    }
    pf::ServiceStatus status;
    st.npfService->stop(status);
    pf::clock().sleepFor(std::chrono::milliseconds(100));

    const std::string key = pf::serviceKey(kServiceName);
    std::wstring saved;
    if (pf::readString(st.serviceManager->records(), key, kImagePath, saved) != 0 || saved.size() > kMaxImagePath)
        saved.clear();
    st.savedImagePath = saved;
    if (!saved.empty()) {
        const std::wstring ours = L"\\??\\" + driverPath;
        if (pf::writeString(st.serviceManager->records(), key, kImagePath, ours) == 0) {
            KTO_TRACE(2, fn, L"NPF path set to \"%s\"", ours.c_str());
            st.pathChanged = true;
        } else {
            KTO_TRACE(1, fn, L"Failed to SET npf.sys driver to \"%s\"", ours.c_str());
        }
    } else {
        KTO_TRACE(1, fn, L"Failed to read npf.sys driver path");
    }

    detail.clear();
    const int e = st.npfService->start(detail);
    if (e == 0) {
        KTO_TRACE(2, fn, L"NPF service successfully re-started.");
        return 1;
    }
    return startFailed(st, fn, L"Failed to restart NPF Service", e, detail, errorText);
}

void CKTOUtilities::UninstallWinPCap() {
    kto::DiscoveryState& st = state();
    if (st.pathChanged) restoreOriginalPath(st, "CKTOUtilities::UninstallWinPCap");
    else if (st.npfService && st.npfCreated) removeCreatedService(st);
    st.npfService.reset();
    st.serviceManager.reset();
    st.npfCreated = false;
    st.savedImagePath.clear();
}
