#pragma once
// The host API functions: one host task each. Every function makes the
// worker it needs, calls it, destroys it, and turns any exception into its
// own code with the host error table's text. The result is the worker's
// code, an argument-check code, or the exception code; the yes/no questions
// answer exactly 1 (yes) or 0 (no). The message is the last parameter.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IktoHostInfo;
class IktoHostAdapter;
class IktoHostHba;
class IktoHostTargetPortal;
class IktoHostHotFixes;
class IktoHostDrivers;
class IktoBestPractices;
struct QuickConnectOutcome;

// Which refused logins are tried again: every status the login loops count
// as worth retrying, or not the target's own refusals (CHAP refused or
// required, the initiator not allowed, the target unknown), which come
// back the same however often they are asked, so the first ends the login.
enum class LoginRetries { EveryRetryable, NotRefusals };

using HostAdapterList = std::vector<std::shared_ptr<IktoHostAdapter>>;
using HostHbaList = std::vector<std::shared_ptr<IktoHostHba>>;
using HostTargetPortalList = std::vector<std::shared_ptr<IktoHostTargetPortal>>;
using HostHotFixList = std::vector<std::shared_ptr<IktoHostHotFixes>>;
using HostDriverList = std::vector<std::shared_ptr<IktoHostDrivers>>;
using BestPracticeList = std::vector<std::shared_ptr<IktoBestPractices>>;

// Reachability.
int32_t _IsPingable(const std::wstring& target, std::wstring& message);
// Pings from each IPv4 adapter, storing each answer in its pingable flag; 0.
int32_t _IsPingableFrom(HostAdapterList& adapters, const std::wstring& target, std::wstring& message);

// iSCSI initiator.
int32_t _AddIscsiTargetPortal(const std::wstring& address, uint16_t port, std::wstring& message);
int32_t _GetInitiatorName(std::wstring& initiatorName, std::wstring& message);
int32_t _QuickConnectTarget(const std::wstring& address, std::wstring& message);
// The same for a portal on any port, saying how each of its targets fared.
int32_t _QuickConnectTarget(const std::wstring& address, uint16_t port, std::vector<QuickConnectOutcome>& outcomes,
                            std::wstring& message, LoginRetries retries = LoginRetries::EveryRetryable);
int32_t _ConnectTarget(HostAdapterList& adapters, const std::wstring& address, std::wstring& message);
// The portal address is only traced; the password never is.
int32_t _LoginTarget(const std::wstring& target, const std::wstring& portalAddress, const std::wstring& userName,
                     const std::wstring& password, std::wstring& message,
                     LoginRetries retries = LoginRetries::EveryRetryable);
// Through that one portal of the target (its node record); a portal the
// target has no record for is refused with 0xEFFF0029.
int32_t _LoginTarget(const std::wstring& target, const std::wstring& portalAddress, uint16_t port,
                     const std::wstring& userName, const std::wstring& password, std::wstring& message,
                     LoginRetries retries = LoginRetries::EveryRetryable);
int32_t _GetTargetPortals(HostTargetPortalList& portals, std::wstring& message);
int32_t _GetHostAdapters(HostAdapterList& adapters, std::wstring& message);
int32_t _GetHostHBAs(HostHbaList& hbas, std::wstring& message);

// Host facts and set-up.
int32_t _IsAdminRightsAvailable(std::wstring& message);
int32_t _GetHotFixes(HostHotFixList& hotFixes, const std::wstring& documentPath, std::wstring& message);
int32_t _GetBlackListedDrivers(HostDriverList& drivers, const std::wstring& documentPath, std::wstring& message);
// Fills `info` in place; it must hold a host information object made by the
// host factory.
int32_t _GetHostInfo(const std::shared_ptr<IktoHostInfo>& info, std::wstring& message);
int32_t _IsISCSIConfigured(std::wstring& message);
int32_t _InstalliSCSI(std::wstring& message);
int32_t _IsMSMPIOInstalled(std::wstring& message);
int32_t _SupportsInstallingMPIO(std::wstring& message);
int32_t _InstallMPIO(std::wstring& message);
int32_t _ConfigureMPIO(const std::wstring& target, int32_t policy, std::wstring& message);
int32_t _GetBestPracticeRunResults(BestPracticeList& bestPractices, const std::wstring& documentPath,
                                   std::wstring& message, bool run);
int32_t _ApplyHostBestPractices(BestPracticeList& bestPractices, std::wstring& message, bool selective);
// 0 once the restart was requested, else the errno value with its text.
int32_t _RestartHost(std::wstring& message);
int32_t _Is32BitOs(std::wstring& message);
int32_t _IsSetupSupported(std::wstring& message);
// Leaves the component's thread initialisation in place for the caller's thread.
int32_t _Dummy();
