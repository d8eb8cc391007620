#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/HostAdapter.h"
#include "host/HostConfig.h"
#include "host/HostTargetPortal.h"
#include "host/LoginCredentials.h"
#include "platform/Iscsi.h"

// The login options of one login operation, with its CHAP credentials
// converted once and cleared when it goes.
class IscsiLoginSettings {
public:
    IscsiLoginSettings(const std::wstring& user, const std::wstring& password);
    // Mutual CHAP when the target's account is given too.
    IscsiLoginSettings(const std::wstring& user, const std::wstring& password, const std::wstring& targetUser,
                       const std::wstring& targetPassword);
    IscsiLoginSettings(const IscsiLoginSettings&) = delete;
    IscsiLoginSettings& operator=(const IscsiLoginSettings&) = delete;

    // False when a credential was given that cannot be passed as it is: the
    // login is then refused instead of made without authentication.
    bool usable() const {
        return credentials_.fault == LoginCredentials::Fault::None && target_.fault == LoginCredentials::Fault::None &&
               (!target_.use || credentials_.use);
    }
    // What was wrong with the credentials (names the field, never its text).
    std::wstring fault() const;
    const kto::platform::IscsiLoginOptions& options() const { return options_; }

private:
    LoginCredentials credentials_;
    LoginCredentials target_;
    kto::platform::IscsiLoginOptions options_;
};

// What a quick connect did for one target of the portal: 0 logged in over
// some adapter, else the last failing status with its text.
struct QuickConnectOutcome {
    std::wstring target;
    uint32_t status = 0;
    std::wstring message;
};

// Drives the host's iSCSI initiator: send-targets portals, the node name,
// logins with their retries, persistent logins and the multipath quick
// connect. Every status is 0 for success, else the initiator's status or a
// Win32 or COM code as each member says.
class CIscsiMgr {
public:
    static constexpr uint32_t kRetryWaitMs = 3000;
    static constexpr int kLoginAttempts = 5;
    static constexpr uint16_t kDefaultPort = 3260;

    CIscsiMgr();                                     // the host's initiator
    explicit CIscsiMgr(kto::platform::Iscsi& iscsi);  // a given one (tests); must outlive this
    virtual ~CIscsiMgr();
    CIscsiMgr(const CIscsiMgr&) = delete;
    CIscsiMgr& operator=(const CIscsiMgr&) = delete;

    // Appends one portal per send-targets portal. 0, or the failing status of
    // the report (message set), or 0x80004005 after an internal error.
    uint32_t GetTargetPortals(IktoHostTargetPortalList& portals, std::wstring& message);
    // Adds a send-targets portal for all initiator ports. The port is taken
    // as 32 bits so a value past 65535 is refused rather than cut.
    uint32_t AddTargetPortal(const std::wstring& address, uint32_t port, std::wstring& message);
    uint32_t GetInitiatorName(std::wstring& name, std::wstring& message);

    // Logs in (up to five attempts, 3 s apart, for the statuses worth
    // retrying), then makes the login persistent.
    uint32_t DoISCSILogin(const std::wstring& target, const std::wstring& user, const std::wstring& password,
                          std::wstring& message);
    // The same through one portal of the target (its node record): a portal
    // the target is not known through is refused with 0xEFFF0029.
    uint32_t DoISCSILogin(const std::wstring& target, const kto::platform::IscsiTargetPortal& portal,
                          const std::wstring& user, const std::wstring& password, std::wstring& message);
    // One session to the target over the first IPv4 adapter that logs in,
    // one more connection over each further IPv4 adapter. 0 when a login
    // succeeded over some adapter, else the last failing status.
    uint32_t DoMPIOLogin(const std::wstring& target, const std::wstring& portalAddress,
                         const IktoHostAdapterList& adapters, const std::wstring& user, const std::wstring& password,
                         uint16_t portalPort = kDefaultPort);
    // Adds the portal (address and port) unless it is listed, discovers its
    // targets and logs in to each one known through it. 0 when some target
    // logged in; 1 the portal cannot be added or no targets can be
    // discovered; else the last failing login status, or 0xEFFF0029 when no
    // target is known through the portal. quickConnectOutcomes() then says
    // how each target fared.
    uint32_t QuickConnectTarget2(const std::wstring& portalAddress, const IktoHostAdapterList& adapters,
                                 std::wstring& message);
    uint32_t QuickConnectTarget2(const std::wstring& portalAddress, uint16_t portalPort,
                                 const IktoHostAdapterList& adapters, std::wstring& message);
    const std::vector<QuickConnectOutcome>& quickConnectOutcomes() const { return outcomes_; }
    // Reads the target names into targets() (appended to), asking the
    // send-targets portals again first.
    uint32_t RefreshTargets();
    // The same from what the initiator holds already, asking no portal.
    uint32_t ListTargets();
    // The target's portal groups through one discovery mechanism (empty:
    // every one), read with the two-call protocol; empty when there are none.
    std::vector<kto::platform::IscsiTargetPortalGroup> TargetPortalGroups(const std::wstring& target,
                                                                          const std::wstring& mechanism = L"");

    uint32_t ArvLoginIScsiTarget(const std::wstring& target, uint32_t initiatorPort,
                                 const kto::platform::IscsiTargetPortal* portal,
                                 const kto::platform::IscsiLoginOptions& options, bool persistent,
                                 kto::platform::IscsiSessionId& session, kto::platform::IscsiConnectionId& connection);
    uint32_t ArvLoginIScsiTarget(const std::wstring& target, const kto::platform::IscsiLoginOptions& options,
                                 kto::platform::IscsiSessionId& session, kto::platform::IscsiConnectionId& connection,
                                 const kto::platform::IscsiTargetPortal* portal = nullptr);
    uint32_t ArvPersistIScsiTarget(const std::wstring& target, uint32_t initiatorPort,
                                   const kto::platform::IscsiLoginOptions& options,
                                   const kto::platform::IscsiTargetPortal* portal = nullptr);

    // The address of the first portal the initiator knows the target through;
    // address is left as it was when there is none.
    void GetTargetPortalAddress(const std::wstring& target, std::wstring& address);
    // The first portal (address and port); false when there is none.
    bool GetTargetPortal(const std::wstring& target, kto::platform::IscsiTargetPortal& portal);
    // Whether the target has a node record through this portal (any mechanism).
    bool HasTargetPortal(const std::wstring& target, const kto::platform::IscsiTargetPortal& portal);

    const std::vector<std::wstring>& targets() const { return targets_; }

    // Mutual CHAP for the logins this manager makes from now on: the
    // target's own account, which it must prove in turn (kept until the
    // manager goes, then wiped).
    void SetTargetCredentials(const std::wstring& user, const std::wstring& password);

    // The statuses a login loop tries again after.
    static bool IsRetryable(uint32_t status);
    // The target's own refusals among them (see LoginRetries).
    static bool IsRefusal(uint32_t status);
    void setLoginRetries(LoginRetries retries) { retries_ = retries; }
    // A bare Win32 code c becomes 0x80000000 + c; anything else is kept.
    static uint32_t NormalizeStatus(uint32_t status);

private:
    uint32_t Login(const std::wstring& target, const kto::platform::IscsiTargetPortal* portal, const std::wstring& user,
                   const std::wstring& password, std::wstring& message);
    // The status's text, with what the initiator said of the last refused
    // login where that is the status.
    std::wstring LoginFailureText(uint32_t status) const;
    uint32_t ReadTargets(bool refresh);

    kto::platform::Iscsi& iscsi_;
    std::unique_ptr<wchar_t[]> targetNames_;
    uint32_t targetNamesSize_ = 0;
    std::vector<std::wstring> targets_;
    std::vector<QuickConnectOutcome> outcomes_;
    // The initiator's last refused login and what it said of it.
    std::pair<uint32_t, std::string> lastLoginFailure_{0, {}};
    LoginRetries retries_ = LoginRetries::EveryRetryable;
    std::wstring targetUser_;
    std::wstring targetPassword_;
};

// "ADDRESS:PORT", or "[ADDRESS]:PORT" for an IPv6 address.
std::wstring iscsiPortalText(const std::wstring& address, uint16_t port);

// Traces, one line each, what the initiator's calls since the last look
// skipped without failing.
void traceIscsiNotices(kto::platform::Iscsi& initiator, const char* fn);

// The message a reported status carries: its text, and what the initiator
// said went wrong where it said so.
std::wstring iscsiStatusMessage(uint32_t status);
