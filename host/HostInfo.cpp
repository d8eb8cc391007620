#include <cerrno>
#include <cwctype>

#include "errors/HostErrors.h"
#include "host/HostMgr.h"
#include "host/HostPlatform.h"
#include "host/IscsiMgr.h"
#include "host/component/ComError.h"
#include "host/component/ComRuntime.h"
#include "host/component/Dispatch.h"
#include "host/component/HostProvider.h"
#include "host/component/Registration.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Registry.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

namespace com = kto::com;
namespace pf = kto::platform;
using com::Bstr;
using com::Variant;

namespace {

constexpr const wchar_t* kPingComText = L"COM Exception occurred while checking pingability: %s";
constexpr const char* kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const wchar_t* kArchitectureValue = L"PROCESSOR_ARCHITECTURE";
// A value is read into 260 bytes: 129 UTF-16 units and the terminator.
constexpr size_t kMaxValueUnits = 129;
constexpr int32_t kArchitectureUnreadable = KTO_HOST_ERR_ARCHITECTURE_UNREADABLE;
// With the wait below this gives a new service at most 10 x 2 s = 20 s to come up.
constexpr int kIscsiChecks = 10;
constexpr std::chrono::milliseconds kIscsiCheckWait{2000};

// One component call of a member: a COM error sets the message to its
// text, traces the member's COM text and gives the member's failure result.
template <class R, class Body>
R componentCall(const com::DispatchRef& provider, const char* fn, const wchar_t* comText, std::wstring& message,
                R comErrorResult, Body body) {
    // Without a component object the failure result comes back with no trace, and message keeps
    // its earlier content.
    if (!provider) return comErrorResult;
    try {
        // Only ComError is handled here. Anything else the body throws passes through to the
        // caller's own frame.
        return body(*provider);
    } catch (const com::ComError& e) {
        message = e.ErrorMessage();
        // comText is used as a format string, so it must hold exactly one %s.
        KTO_TRACE(1, fn, comText, message.c_str());
        return comErrorResult;
    }
}

// A flag operation whose only argument is its error text.
bool flagWithError(com::DispatchObject& p, com::DispId id, std::wstring& message) {
    // The component writes its error text into err through the reference, so err must outlive the
    // call.
    Bstr err = L"";
    if (com::invokeFlag(p, id, {Variant::stringRef(err)})) return true;
    // Reached only on a false answer. A true answer does not clear message, so text from an
    // earlier failure can remain beside a success.
    message = com::textOf(err);
    return false;
}

// Length in UTF-16 units, which differs from size() where wchar_t is 32 bits wide: a character
// above 0xFFFF needs a surrogate pair. The letter A followed by U+1F600 has size 2 there but
// counts 1 + 2 = 3.
size_t utf16Units(const std::wstring& s) {
    size_t n = 0;
    for (wchar_t c : s) n += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return n;
}

bool equalNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    // The loop stops at the end of the shorter string, so both must have ended. For "x8" against
    // "x86" it stops at i = 2 with '6' left over, which is not equal; "X86" ends both at 3 and is.
    return i == a.size() && !b[i];
}

// Resolves and creates one component object; throws the failing HRESULT.
com::DispatchRef createComponent(const wchar_t* progId, const com::Guid& iid, const char* what) {
    // A fixed name, because the helper's traces belong to the member that calls it.
    const char* fn = "CHostMgr::Initialize";
    com::Guid clsid;
    if (const com::HRESULT h = com::classFromProgId(progId, clsid); com::failed(h)) {
        KTO_TRACE(1, fn, L"CHostMgr::Initialize > Failed to get the CLSID from ProgID(%s): 0x%x", progId,
                  static_cast<unsigned>(h));
        // Thrown as a plain int32_t and not as a ComError, so a component that cannot be created
        // ends the host call through the frame's catch-all.
        throw static_cast<int32_t>(h);
    }
    com::DispatchRef obj;
    if (const com::HRESULT h = com::createInstance(clsid, com::kInprocServer, iid, obj); com::failed(h)) {
        KTO_TRACE(1, fn, L"CHostMgr::Initialize > Failed CoCreateInstance(%hs): Error:0x%x, ErrorMsg: %s", what,
                  static_cast<unsigned>(h), pf::hresultText(h).c_str());
        throw static_cast<int32_t>(h);
    }
    return obj;
}

}  // namespace

// The objects are released by hand because members are destroyed only after this body, which would
// be after COM had been closed on the thread.
CHostMgr::~CHostMgr() {
    m_bestPractices.reset();
    m_hostProvider.reset();
    // Balances only a successful initialise made by this object; otherwise it would undo one that
    // belongs to the thread's other code.
    if (m_comInitialized) com::uninitialize();
}

// Each step is skipped if already done, so a call after a partial failure creates only what is
// missing. When a creation throws, the manager already exists, and its destructor still releases
// the first object and closes COM.
void CHostMgr::Initialize() {
    // A thread already initialised in another model still gets its objects;
    // only the uninitialise at the end depends on this.
    if (!m_comInitialized) m_comInitialized = com::succeeded(com::initialize(com::Apartment::multiThreaded));
    if (!m_hostProvider) m_hostProvider = createComponent(com::kHostProviderProgId, com::kHostProviderIid, "HostProvider");
    if (!m_bestPractices)
        m_bestPractices = createComponent(com::kBestPracticesProgId, com::kBestPracticesIid, "HostBestPractices");
}

// The component's text becomes the message only when the ping fails; on success it is dropped and
// message stays as it was.
bool CHostMgr::IsPingable(const std::wstring& target, std::wstring& message) {
    return componentCall(m_hostProvider, "CHostMgr::IsPingable", kPingComText, message, false,
                         [&](com::DispatchObject& p) {
                             Bstr info = L"";
                             if (com::invokeFlag(p, com::op::ping, {Variant::string(target), Variant::stringRef(info)}))
                                 return true;
                             message = com::textOf(info);
                             return false;
                         });
}

bool CHostMgr::IsPingableFrom(const std::shared_ptr<IktoHostAdapter>& adapter, const std::wstring& target,
                              std::wstring& message) {
    const char* fn = "CHostMgr::IsPingableFrom";
    if (!adapter) {
        message = L"No source adapter was given.";
        KTO_TRACE(1, fn, L"%s", message.c_str());
        return false;
    }
    // Read once, so the traces and the component call all use the same source address.
    const std::wstring source = adapter->getAddress();
    KTO_TRACE(2, fn, L"Attempting to ping target: %s from source: %s", target.c_str(), source.c_str());
    return componentCall(m_hostProvider, fn, kPingComText, message, false, [&](com::DispatchObject& p) {
        Bstr info = L"";
        // Source comes before target; both are plain strings, so swapping them would compile and
        // ping the wrong way round.
        if (com::invokeFlag(p, com::op::pingFrom,
                            {Variant::string(source), Variant::string(target), Variant::stringRef(info)})) {
            KTO_TRACE(2, fn, L"Successfully able to ping target: %s from source: %s with info: %s", target.c_str(),
                      source.c_str(), com::textOf(info).c_str());
            return true;
        }
        message = com::textOf(info);
        KTO_TRACE(2, fn, L"Failed to ping target: %s from source: %s with error: %s", target.c_str(), source.c_str(),
                  message.c_str());
        return false;
    });
}

bool CHostMgr::IsAdminPrivilegesAvailable(std::wstring& message) {
    return componentCall(m_hostProvider, "CHostMgr::IsAdminPrivilegesAvailable",
                         L"COM Exception occurred while fetching Adminprivileges: %s", message, false,
                         [&](com::DispatchObject& p) { return flagWithError(p, com::op::adminRights, message); });
}

// Asks whether the service is running, which is also the test InstalliSCSI repeats while it waits.
bool CHostMgr::IsISCSIConfigured(std::wstring& message) {
    return componentCall(m_hostProvider, "CHostMgr::IsISCSIConfigured",
                         L"COM Exception occurred while checking iSCSI configuration: %s", message, false,
                         [&](com::DispatchObject& p) { return flagWithError(p, com::op::iscsiRunning, message); });
}

// Asks the component to install the service, then polls until it runs. A COM error in any round
// ends the wait at once with 1.
int32_t CHostMgr::InstalliSCSI(std::wstring& message) {
    const char* fn = "CHostMgr::InstalliSCSI";
    return componentCall(m_hostProvider, fn, L"COM Exception occurred while installing iSCSI: %s", message, 1,
                         [&](com::DispatchObject& p) {
                             if (!flagWithError(p, com::op::installIscsi, message)) {
                                 KTO_TRACE(1, fn, L"Failed to install iSCSI service: %s", message.c_str());
                                 return 1;
                             }
                             for (int i = 0; i < kIscsiChecks; ++i) {
                                 KTO_TRACE(2, fn, L"Entering the iSCSI service check retry loop index: %d", i);
                                 // Sleeps before checking, so even a service that starts
                                 // immediately costs 2 s. One that is up by the third check gives
                                 // 0 after about 6 s, with message still holding the second
                                 // check's text.
                                 pf::clock().sleepFor(kIscsiCheckWait);
                                 if (flagWithError(p, com::op::iscsiRunning, message)) {
                                     KTO_TRACE(2, fn, L"iSCSI service started successfully");
                                     return 0;
                                 }
                                 KTO_TRACE(1, fn, L"iSCSI service check failed with: %s", message.c_str());
                             }
                             // All checks failed; message holds the text of the last one.
                             return 1;
                         });
}

bool CHostMgr::IsMSMPIOInstalled(std::wstring& message) {
    return componentCall(m_hostProvider, "CHostMgr::IsMSMPIOInstalled",
                         L"COM Exception occurred while checking MPIO installed: %s", message, false,
                         [&](com::DispatchObject& p) { return flagWithError(p, com::op::mpioInstalled, message); });
}

int32_t CHostMgr::InstallMPIO(std::wstring& message) {
    return componentCall(m_hostProvider, "CHostMgr::InstallMPIO", L"COM Exception occurred while installing MPIO: %s",
                         message, 1, [&](com::DispatchObject& p) {
                             // The component's true means success, which this member reports as 0.
                             return flagWithError(p, com::op::installMpio, message) ? 0 : 1;
                         });
}

int32_t CHostMgr::ConfigureMPIO(const std::wstring& target, int32_t policy, std::wstring& message) {
    return componentCall(m_hostProvider, "CHostMgr::ConfigureMPIO",
                         L"COM Exception occurred while configuring MPIO: %s", message, 1, [&](com::DispatchObject& p) {
                             Bstr err = L"";
                             // Called directly because flagWithError passes only the error text,
                             // and this operation takes the target and policy before it.
                             if (com::invokeFlag(p, com::op::configureMpio,
                                                 {Variant::string(target), Variant::int32(policy),
                                                  Variant::stringRef(err)}))
                                 return 0;
                             message = com::textOf(err);
                             return 1;
                         });
}

// The component's fields decide the result. Once they are read, trouble with iSCSI or the
// initiator name no longer makes the call fail.
int32_t CHostMgr::GetHostInfo(const std::shared_ptr<CKTOHostInfo>& info, std::wstring& message) {
    const char* fn = "CHostMgr::GetHostInfo";
    if (!info) {
        message = L"No host information object was given to fill.";
        KTO_TRACE(1, fn, L"%s", message.c_str());
        return 1;
    }
    const std::shared_ptr<CKTOHostInfo> held = info;  // kept for the whole call
    // Pairs a component operation with the member that receives its text, so another text field
    // needs only another table row.
    struct Field {
        com::DispId id;  // 0: the operating-system family
        std::wstring CKTOHostInfo::*field;
    };
    static const Field fields[] = {
        {com::op::hostName, &CKTOHostInfo::m_hostName},      {com::op::osVersion, &CKTOHostInfo::m_osVersion},
        {com::op::domain, &CKTOHostInfo::m_hostDomain},      {com::op::osName, &CKTOHostInfo::m_osName},
        {0, &CKTOHostInfo::m_osFamily},                      {com::op::servicePack, &CKTOHostInfo::m_servicePack},
        {com::op::productType, &CKTOHostInfo::m_productType}, {com::op::architecture, &CKTOHostInfo::m_archType},
        {com::op::ipv4Addresses, &CKTOHostInfo::m_ipV4Addresses},
        {com::op::ipv6Addresses, &CKTOHostInfo::m_ipV6Addresses},
    };
    // If a COM error stops the loop, the fields read before it keep their new values and the call
    // returns 1.
    const int32_t read = componentCall(m_hostProvider, fn, L"COM Exception occurred while fetching hostInfo: %s",
                                       message, 1, [&](com::DispatchObject& p) {
                                           for (const Field& f : fields) {
                                               // 0 is this table's own marker and is not sent to
                                               // the component; that row takes a constant.
                                               if (f.id == 0) {
                                                   (*held).*f.field = kHostOsFamily;
                                                   continue;
                                               }
                                               Bstr text = L"";
                                               com::invokeMethod(p, f.id, {Variant::stringRef(text)});
                                               // An empty answer leaves the field's earlier value
                                               // in place instead of erasing it.
                                               if (!com::textOf(text).empty()) (*held).*f.field = *text;
                                           }
                                           return 0;
                                       });
    if (read != 0) return read;
    // The service is started here because the initiator name is read last; note that asking for
    // host information can therefore change the host and take some 20 s.
    if (!IsISCSIConfigured(message)) {
        KTO_TRACE(2, fn, L"iSCSI service not started. Start it.");
        if (InstalliSCSI(message) != 0) {
            KTO_TRACE(1, fn, L"Failed to start iSCSI service: %s", message.c_str());
            // Still a success, since the other fields are filled; the initiator name is left as it
            // was and message says why.
            return 0;
        }
    }
    // A separate message, so that a failure to read the name is traced but does not reach the
    // caller's message.
    std::wstring name, initiatorMessage;
    CIscsiMgr iscsi;
    // The returned code is not used; an empty name is what counts as failure.
    iscsi.GetInitiatorName(name, initiatorMessage);
    if (!name.empty()) held->m_initiatorName = name;
    else if (!initiatorMessage.empty())
        KTO_TRACE(1, fn, L"The initiator name cannot be read: %s", initiatorMessage.c_str());
    return 0;
}

int32_t CHostMgr::Is32BitOs(std::wstring& message) {
    std::wstring value;
    // Any registry error becomes 10026; the specific cause is not passed on to the caller.
    if (GetStringRegKey(pf::fromUtf8(kEnvironmentKey), kArchitectureValue, value) != 0) {
        KTO_TRACE(1, "CHostMgr::Is32BitOs", L"Failed to read processor architecture from registry.");
        message = hostErrorText(kArchitectureUnreadable);
        return kArchitectureUnreadable;
    }
    // Only x86 in any letter case counts as 32-bit; a value such as AMD64 gives 0.
    return equalNoCase(value, L"x86") ? 1 : 0;
}

int32_t CHostMgr::GetStringRegKey(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text) {
    pf::Registry& reg = pf::registry();
    const std::string key = pf::toUtf8(keyPath);
    // An error from this check is returned without a trace, whereas one from reading the value is
    // traced below.
    if (const int e = reg.keyExists(key)) return e;
    std::wstring value;
    int e = pf::readString(reg, key, pf::toUtf8(valueName), value);
    // Exactly 129 units still fit and 130 do not. For example, 100 letters and 15 characters above
    // 0xFFFF make 100 + 30 = 130 units and are refused, although they are only 115 characters.
    if (e == 0 && utf16Units(value) > kMaxValueUnits) e = EOVERFLOW;  // does not fit the value buffer
    if (e != 0) {
        KTO_TRACE(1, "CHostMgr::GetStringRegKey", L"Failed to read registry key: %s. Error::0x%08x: %s.",
                  valueName.c_str(), static_cast<unsigned>(e), pf::errnoText(e).c_str());
        return e;
    }
    // Assigned only after every check, so text is unchanged on any error.
    text = value;
    return 0;
}

// This operation has no error text argument, so a plain false leaves message untouched and only a
// COM error sets it.
bool CHostMgr::IsSetupSupported(std::wstring& message) {
    return componentCall(m_hostProvider, "CHostMgr::IsSetupSupported",
                         L"COM Exception occurred while checking if setup supported: %s", message, false,
                         [&](com::DispatchObject& p) { return com::invokeFlag(p, com::op::setupSupported, {}); });
}
