#include "discovery/KTOUtility.h"

#include <cerrno>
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

// Another process's install or release holds the records' lock for a few
// operations on the tree, or about 100 ms when it re-points a service; a
// few of them may queue up before this one.
constexpr std::chrono::milliseconds kRecordsWait{5000};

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

// Our driver file cannot be read: traced, reported, the install given back.
int driverMissing(kto::DiscoveryState& st, const char* fn, const std::wstring& driverPath, std::wstring& errorText) {
    std::string detail;
    const int e = pf::checkDriverFile(driverPath, detail);
    if (e == 0) return 0;
    errorText = kto::wformat(kDriverMissing, driverPath.c_str());
    KTO_TRACE(1, fn, L"NPF Service cannot start: %hs", detail.c_str());
    undoFailedInstall(st);
    return e;
}

// Holds the lock of the processes sharing the settings tree for one install
// or release, so neither sees the other's half-done record. When it cannot
// be had, the process goes on alone, as it would with records of its own.
class RecordsLock {
public:
    RecordsLock(kto::DiscoveryState& st, const char* fn) : st_(st) {
        if (!st_.npfSharing) return;
        if (const int e = st_.npfSharing->lock(kRecordsWait)) {
            KTO_TRACE(1, fn, L"Service records not locked against other processes (error %d): going on alone", e);
            st_.npfSharing.reset();
        }
    }
    ~RecordsLock() {
        if (st_.npfSharing) st_.npfSharing->unlock();
    }
    RecordsLock(const RecordsLock&) = delete;
    RecordsLock& operator=(const RecordsLock&) = delete;

private:
    kto::DiscoveryState& st_;
};

// Another process's use of the service is in progress: the record is in
// place (created, or pointed at a driver) and stays as it is; this process
// only starts it for itself. -1 when that use's service is gone (its user
// ended without releasing and the record was removed since): install afresh.
int joinUse(kto::DiscoveryState& st, const char* fn, const std::wstring& driverPath, std::wstring& errorText) {
    // Our own driver must be there all the same: without it this
    // installation cannot run on its own.
    if (driverMissing(st, fn, driverPath, errorText)) return 0;
    if (const int e = st.serviceManager->openService(CKTOUtilities::kServiceName, st.npfService)) {
        KTO_TRACE(1, fn, L"NPF service of another process's use cannot be opened (error %d): installing afresh", e);
        st.npfSharing->forget();
        return -1;
    }
    KTO_TRACE(2, fn, L"NPF service in place for another process: using it as it is");
    std::string detail;
    // Already running is what this use needs (this process may have
    // restarted it with its own path when an earlier use of its ended).
    const int e = st.npfService->start(detail);
    if (e != 0 && e != EALREADY) return startFailed(st, fn, L"Failed to start NPF Service", e, detail, errorText);
    if (const int j = st.npfSharing->join(nullptr)) {
        KTO_TRACE(1, fn, L"Use of the NPF service not shared with other processes (error %d)", j);
        st.npfSharing.reset();
    }
    KTO_TRACE(2, fn, L"NPF Service Started Successfully.");
    return 1;
}

// The install put the service in place: other processes may now use it too,
// and the last of the users undoes what this one changed.
void startUse(kto::DiscoveryState& st, const char* fn) {
    pf::ServiceUse use;
    if (st.pathChanged) {
        use.change = pf::ServiceUse::Change::PathChanged;
        use.savedImagePath = st.savedImagePath;
    } else if (st.npfCreated) {
        use.change = pf::ServiceUse::Change::Created;
    }
    if (const int e = st.npfSharing->join(&use)) {
        KTO_TRACE(1, fn, L"Use of the NPF service not shared with other processes (error %d)", e);
        st.npfSharing->forget();
        st.npfSharing.reset();
    }
}

// This process's use ends. False when other processes still use the
// service: it stays as it is. True when this was the last use: the state
// then says what the use's first process changed, for the release to undo.
bool endUse(kto::DiscoveryState& st, const char* fn) {
    if (!st.npfSharing || !st.npfSharing->joined()) return true;
    pf::ServiceUse use;
    const bool known = st.npfSharing->current(use) == 0;
    if (!st.npfSharing->leave()) {
        if (st.npfService) {
            pf::ServiceStatus status;
            st.npfService->stop(status);
        }
        KTO_TRACE(2, fn, L"NPF service left in place for another process");
        return false;
    }
    if (known) {
        st.npfCreated = use.change == pf::ServiceUse::Change::Created;
        st.pathChanged = use.change == pf::ServiceUse::Change::PathChanged;
        st.savedImagePath = use.savedImagePath;
    }
    return true;
}

int putInPlace(kto::DiscoveryState& st, const std::wstring& driverPath, std::wstring& errorText);
void release(kto::DiscoveryState& st);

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

    st.npfSharing = st.serviceManager->sharing(kServiceName);
    int result = -1;
    {
        RecordsLock lock(st, fn);
        pf::ServiceUse inProgress;
        if (st.npfSharing && st.npfSharing->current(inProgress) == 0) result = joinUse(st, fn, driverPath, errorText);
        if (result < 0) {
            result = putInPlace(st, driverPath, errorText);
            if (result == 1 && st.npfSharing) startUse(st, fn);
        }
    }
    // A failed install is never released: it shares nothing.
    if (result != 1) st.npfSharing.reset();
    return result;
}

namespace {

// Registers the service for our driver, or points the existing one at it.
int putInPlace(kto::DiscoveryState& st, const std::wstring& driverPath, std::wstring& errorText) {
    constexpr const char* fn = "CKTOUtilities::InstallWinPCap";
    pf::ServiceConfig config;
    config.name = CKTOUtilities::kServiceName;
    config.displayName = CKTOUtilities::kDisplayName;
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
    if (driverMissing(st, fn, driverPath, errorText)) return 0;
    std::string detail;
    if (const int e = st.serviceManager->openService(CKTOUtilities::kServiceName, st.npfService)) {
        errorText = kServiceNotOpened;
        KTO_TRACE(1, fn, L"%s Error %d", errorText.c_str(), e);
        undoFailedInstall(st);
        return 0;
    }
    pf::ServiceStatus status;
    st.npfService->stop(status);
    pf::clock().sleepFor(std::chrono::milliseconds(100));

    const std::string key = pf::serviceKey(CKTOUtilities::kServiceName);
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

}  // namespace

void CKTOUtilities::UninstallWinPCap() {
    kto::DiscoveryState& st = state();
    {
        RecordsLock lock(st, "CKTOUtilities::UninstallWinPCap");
        if (endUse(st, "CKTOUtilities::UninstallWinPCap")) release(st);
    }
    st.npfService.reset();
    st.serviceManager.reset();
    st.npfCreated = false;
    st.pathChanged = false;
    st.savedImagePath.clear();
    st.npfSharing.reset();
}

namespace {

// Undoes what the use's first process changed: the record it registered
// goes, the path it replaced comes back.
void release(kto::DiscoveryState& st) {
    if (st.pathChanged) restoreOriginalPath(st, "CKTOUtilities::UninstallWinPCap");
    else if (st.npfService && st.npfCreated) removeCreatedService(st);
}

}  // namespace
