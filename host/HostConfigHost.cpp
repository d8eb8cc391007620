// Host API functions answered by the host manager alone: reachability,
// rights, host facts, iSCSI and multipath set-up, bitness, setup support.
#include "host/HostAdapter.h"
#include "errors/HostErrors.h"
#include "host/HostConfig.h"
#include "host/HostConfigFrame.h"
#include "trace/WFormat.h"

using kto::wformat;
using kto::host::withHostManager;
using kto::host::yesNo;

namespace {
// Compared with what getAddrFamily() gives; _IsPingableFrom passes over adapters of any other
// family.
constexpr int32_t kAddressFamilyIpv4 = 2;
}  // namespace

int32_t _IsPingable(const std::wstring& target, std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_PING, message, wformat(L"Attempting to ping: %s", target.c_str()),
                           [&](CHostMgr& mgr, const char*) { return yesNo(mgr.IsPingable(target, message)); });
}

int32_t _IsPingableFrom(HostAdapterList& adapters, const std::wstring& target, std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_PING, message, wformat(L"Attempting to ping: %s", target.c_str()),
                           [&](CHostMgr& mgr, const char* fn) {
                               for (const auto& adapter : kto::host::presentAdapters(adapters, fn)) {
                                   if (adapter->getAddrFamily() != kAddressFamilyIpv4) continue;
                                   const bool pingable = mgr.IsPingableFrom(adapter, target, message);
                                   // The flag lives on the adapters the library made.
                                   if (auto* own = dynamic_cast<CktoHostAdapter*>(adapter.get()))
                                       own->setPingable(pingable);
                               }
                               return 0;
                           });
}

int32_t _IsAdminRightsAvailable(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_ADMIN_RIGHTS, message, L"Checking if Admin access is available.",
                           [&](CHostMgr& mgr, const char*) { return yesNo(mgr.IsAdminPrivilegesAvailable(message)); });
}

int32_t _GetHostInfo(const std::shared_ptr<IktoHostInfo>& info, std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_HOST_INFO, message, L"Fetching HostInfo",
                           [&](CHostMgr& mgr, const char* fn) {
        // Only an object the host factory made can be filled in place.
        const auto target = std::dynamic_pointer_cast<CKTOHostInfo>(info);
        if (!target) {
            KTO_TRACE(1, fn, L"The host information object is empty.");
            message = hostErrorText(KTO_HOST_ERR_HOST_INFO);
            return int32_t{KTO_HOST_ERR_HOST_INFO};
        }
        return mgr.GetHostInfo(target, message);
    });
}

int32_t _IsISCSIConfigured(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_ISCSI_CHECK, message, L"Checking if iSCSI is installed.",
                           [&](CHostMgr& mgr, const char*) { return yesNo(mgr.IsISCSIConfigured(message)); });
}

int32_t _InstalliSCSI(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_ISCSI_INSTALL, message, L"Installing iSCSI.",
                           [&](CHostMgr& mgr, const char*) { return mgr.InstalliSCSI(message); });
}

int32_t _IsMSMPIOInstalled(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_MPIO_CHECK, message, L"Checking if MPIO is installed.",
                           [&](CHostMgr& mgr, const char*) { return yesNo(mgr.IsMSMPIOInstalled(message)); });
}

// Installing is possible once the component can be had at all.
int32_t _SupportsInstallingMPIO(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_MPIO_INSTALLABLE, message, L"Checking if MPIO can be installed.",
                           [](CHostMgr&, const char*) { return 1; });
}

int32_t _InstallMPIO(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_MPIO_INSTALL, message, L"Installing MPIO.",
                           [&](CHostMgr& mgr, const char*) { return mgr.InstallMPIO(message); });
}

int32_t _ConfigureMPIO(const std::wstring& target, int32_t policy, std::wstring& message) {
    return withHostManager(
        __func__, KTO_HOST_ERR_MPIO_CONFIGURE, message,
        wformat(L"Attempting to configure MPIO for Target: %s with Policy: %d", target.c_str(), policy),
        [&](CHostMgr& mgr, const char*) { return mgr.ConfigureMPIO(target, policy, message); });
}

int32_t _Is32BitOs(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_ARCHITECTURE_CHECK, message, L"Checking OS Bitness.",
                           [&](CHostMgr& mgr, const char*) { return mgr.Is32BitOs(message); });
}

int32_t _IsSetupSupported(std::wstring& message) {
    return withHostManager(__func__, KTO_HOST_ERR_SETUP_SUPPORTED, message, L"Checking if Host Setup is supported.",
                           [&](CHostMgr& mgr, const char*) { return yesNo(mgr.IsSetupSupported(message)); });
}
