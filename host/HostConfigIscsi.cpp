// Host API functions of the iSCSI initiator: portals, initiator name, quick
// connect, logins, host adapters and HBAs.
#include "host/HBAMgr.h"
#include "errors/HostErrors.h"
#include "host/HostConfig.h"
#include "host/HostConfigFrame.h"
#include "host/IscsiMgr.h"
#include "host/IscsiPortalList.h"
#include "host/component/ComRuntime.h"

using kto::host::hostCall;
using kto::host::presentAdapters;
using kto::host::refuse;

namespace {

constexpr int32_t kAddressEmpty = KTO_HOST_ERR_PORTAL_ADDRESS_EMPTY;
constexpr int32_t kTargetNameEmpty = KTO_HOST_ERR_TARGET_NAME_EMPTY;
constexpr int32_t kIscsiNotStarted = KTO_HOST_ERR_ISCSI_INSTALL;

// The iSCSI service must run before adapters or HBAs are listed: 0 to go
// on, else 10012 with its text.
int32_t iscsiPrecondition(std::wstring& message, const char* fn) {
    if (_IsISCSIConfigured(message) != 0) return 0;
    KTO_TRACE(2, fn, L"iSCSI service not started. Start it.");
    // This may block while the manager polls the service. Both calls here make and destroy a host
    // manager of their own, so no COM state carries over to the code that follows.
    if (_InstalliSCSI(message) == 0) return 0;
    // Traced before message is overwritten: the specific reason survives only in the trace, and
    // the caller gets the table's general text.
    KTO_TRACE(1, fn, L"Failed to start iSCSI service: %s", message.c_str());
    message = hostErrorText(kIscsiNotStarted);
    return kIscsiNotStarted;
}

}  // namespace

int32_t _AddIscsiTargetPortal(const std::wstring& address, uint16_t port, std::wstring& message) {
    return hostCall(__func__, KTO_HOST_ERR_ADD_PORTAL, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Adding iSCSI Target portal: %s, Port: %d", address.c_str(), static_cast<int>(port));
        CIscsiMgr iscsi;
        return static_cast<int32_t>(iscsi.AddTargetPortal(address, port, message));
    });
}

int32_t _GetInitiatorName(std::wstring& initiatorName, std::wstring& message) {
    return hostCall(__func__, KTO_HOST_ERR_INITIATOR_NAME, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Fetching iSCSI InitiatorName.");
        CIscsiMgr iscsi;
        return static_cast<int32_t>(iscsi.GetInitiatorName(initiatorName, message));
    });
}

// Shorthand for callers that need neither a port nor the outcomes: it uses the default port and
// drops the list.
int32_t _QuickConnectTarget(const std::wstring& address, std::wstring& message) {
    std::vector<QuickConnectOutcome> outcomes;
    return _QuickConnectTarget(address, CIscsiMgr::kDefaultPort, outcomes, message);
}

int32_t _QuickConnectTarget(const std::wstring& address, uint16_t port, std::vector<QuickConnectOutcome>& outcomes,
                            std::wstring& message, LoginRetries retries) {
    return hostCall("_QuickConnectTarget", KTO_HOST_ERR_QUICK_CONNECT, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Attempting connect to the TargetPortal: %s", address.c_str());
        if (address.empty()) return refuse(fn, kAddressEmpty, message);
        // Whatever could be gathered is used; the list's status is not.
        HostAdapterList adapters;
        CIscsiPortalList().GetHostAdapters(adapters);
        CIscsiMgr iscsi;
        iscsi.setLoginRetries(retries);
        const auto code = static_cast<int32_t>(iscsi.QuickConnectTarget2(address, port, adapters, message));
        outcomes = iscsi.quickConnectOutcomes();
        return code;
    });
}

int32_t _ConnectTarget(HostAdapterList& adapters, const std::wstring& address, std::wstring& message) {
    return hostCall(__func__, KTO_HOST_ERR_QUICK_CONNECT, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Attempting connect to the TargetPortal: %s", address.c_str());
        if (address.empty()) return refuse(fn, kAddressEmpty, message);
        HostAdapterList present = presentAdapters(adapters, fn);
        CIscsiMgr iscsi;
        return static_cast<int32_t>(iscsi.QuickConnectTarget2(address, present, message));
    });
}

int32_t _LoginTarget(const std::wstring& target, const std::wstring& portalAddress, const std::wstring& userName,
                     const std::wstring& password, std::wstring& message, LoginRetries retries) {
    return hostCall(__func__, KTO_HOST_ERR_LOGIN, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Attempting to login to the Target: %s, Address: %s, UserName: %s", target.c_str(),
                  portalAddress.c_str(), userName.c_str());
        if (target.empty()) return refuse(fn, kTargetNameEmpty, message);
        CIscsiMgr iscsi;
        iscsi.setLoginRetries(retries);
        return static_cast<int32_t>(iscsi.DoISCSILogin(target, userName, password, message));
    });
}

int32_t _LoginTarget(const std::wstring& target, const std::wstring& portalAddress, uint16_t port,
                     const std::wstring& userName, const std::wstring& password, std::wstring& message,
                     LoginRetries retries) {
    return hostCall("_LoginTarget", KTO_HOST_ERR_LOGIN, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Attempting to login to the Target: %s, Address: %s, UserName: %s", target.c_str(),
                  iscsiPortalText(portalAddress, port).c_str(), userName.c_str());
        if (target.empty()) return refuse(fn, kTargetNameEmpty, message);
        if (portalAddress.empty()) return refuse(fn, kAddressEmpty, message);
        CIscsiMgr iscsi;
        iscsi.setLoginRetries(retries);
        kto::platform::IscsiTargetPortal portal;
        portal.address = portalAddress;
        portal.socket = port;
        return static_cast<int32_t>(iscsi.DoISCSILogin(target, portal, userName, password, message));
    });
}

int32_t _GetTargetPortals(HostTargetPortalList& portals, std::wstring& message) {
    return hostCall(__func__, KTO_HOST_ERR_TARGET_PORTALS, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Fetching TargetPortals for this host.");
        CIscsiMgr iscsi;
        return static_cast<int32_t>(iscsi.GetTargetPortals(portals, message));
    });
}

int32_t _GetHostAdapters(HostAdapterList& adapters, std::wstring& message) {
    return hostCall(
        __func__, KTO_HOST_ERR_HOST_ADAPTERS, message,
        [&](const char* fn) {
            KTO_TRACE(2, fn, L"Fetching host adapter information");
            if (const int32_t refused = iscsiPrecondition(message, fn)) return refused;
            return static_cast<int32_t>(CIscsiPortalList().GetHostAdapters(adapters));
        },
        L"Exception occurred while fetching the host adapters");
}

int32_t _GetHostHBAs(HostHbaList& hbas, std::wstring& message) {
    return hostCall(__func__, KTO_HOST_ERR_HBAS, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"Fetching Host HBAs.");
        if (const int32_t refused = iscsiPrecondition(message, fn)) return refused;
        kto::com::ScopedInitialize com;
        CHBAMgr hba;
        return static_cast<int32_t>(hba.GetHostHBAs(hbas, message));
    });
}
