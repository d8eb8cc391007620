#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "bestpractices/BestPractice.h"
#include "bestpractices/HostDrivers.h"
#include "bestpractices/HostHotFixes.h"
#include "host/HostAdapter.h"
#include "host/IktoHostInfo.h"
#include "host/component/ComTypes.h"

class BestPracticesXML;

// The library's side of the host configuration component: one member per
// component operation, each answering with a flag or a code and a message.
// Lives for one host call on one thread.
class CHostMgr {
public:
    CHostMgr() = default;
    virtual ~CHostMgr();
    CHostMgr(const CHostMgr&) = delete;
    CHostMgr& operator=(const CHostMgr&) = delete;

    // Creates whichever component object is still missing; throws the
    // failing HRESULT (int32_t). May be called again.
    void Initialize();

    bool IsPingable(const std::wstring& target, std::wstring& message);
    bool IsPingableFrom(const std::shared_ptr<IktoHostAdapter>& adapter, const std::wstring& target,
                        std::wstring& message);
    bool IsAdminPrivilegesAvailable(std::wstring& message);
    bool IsISCSIConfigured(std::wstring& message);
    int32_t InstalliSCSI(std::wstring& message);  // 0 installed and running, 1 failure
    bool IsMSMPIOInstalled(std::wstring& message);
    int32_t InstallMPIO(std::wstring& message);
    int32_t ConfigureMPIO(const std::wstring& target, int32_t policy, std::wstring& message);
    // 0 done (also when iSCSI cannot be started), 1 a component failure.
    int32_t GetHostInfo(const std::shared_ptr<CKTOHostInfo>& info, std::wstring& message);
    // 1 a 32-bit host, 0 not, 10026 the architecture cannot be read.
    int32_t Is32BitOs(std::wstring& message);
    // One string value under the local-machine hive; 0 or the registry's error.
    int32_t GetStringRegKey(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text);
    bool IsSetupSupported(std::wstring& message);

    // Best practices, hot fixes and the driver blacklist
    // (HostMgrBestPractices.cpp). An empty document path means the one the
    // settings tree names.
    bool IsBestPracticeForCurrentHost(const BestPractice& record, const std::wstring& osVersion);
    // Hands the record's fields to the component; false (message set) when
    // a call failed, and then the component holds no whole entry.
    bool LoadBestPracticeInCOM(const BestPractice& record, std::wstring& message);
    // True when the component analysed the record (its result is then in the
    // record and in the document's current element).
    bool ProcessBestPractice(BestPracticesXML& document, BestPractice& record, std::wstring& message);
    // 0, 1 (a component failure or a failed save), 10020, 10021 or 10022.
    int32_t GetBestPracticeRunResults(IktoBestPracticesList& list, std::wstring path, std::wstring& message,
                                      bool run);
    // 0, 10028 (one failed; each failed record says why), 10024, or a COM error's code.
    int32_t ApplyHostBestPractices(IktoBestPracticesList& list, std::wstring& message, bool selective);
    int32_t GetHotFixes(IktoHostHotFixesList& list, std::wstring path, std::wstring& message);
    int32_t GetBlackListedDrivers(IktoHostDriversList& list, std::wstring path, std::wstring& message);

protected:
    kto::com::DispatchRef m_hostProvider;
    kto::com::DispatchRef m_bestPractices;

private:
    int32_t ResolveBestPracticesPath(std::wstring& path, std::wstring& message, const char* function);
    int32_t LoadBestPracticesDocument(BestPracticesXML& document, const std::wstring& path, std::wstring& message,
                                      const char* function);

    bool m_comInitialized = false;
};
