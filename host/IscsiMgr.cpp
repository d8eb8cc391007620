#include "host/IscsiMgr.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <exception>
#include <new>

#include "host/IscsiLists.h"
#include "platform/Adapters.h"
#include "platform/Clock.h"
#include "platform/ErrorText.h"
#include "platform/Secret.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace iscsi = kto::platform::iscsi;
using kto::platform::IscsiConnectionId;
using kto::platform::IscsiLoginOptions;
using kto::platform::IscsiSessionId;
using kto::platform::IscsiTargetPortal;

namespace {

// Reported where an exception, rather than an initiator status, ended the call.
constexpr uint32_t kFail = 0x80004005u;
// Set by ArvLoginIScsiTarget for a session that has no connection. IsRetryable accepts it, so a
// login loop waits and looks again.
constexpr uint32_t kSessionBusy = 0x80040200u;
constexpr uint32_t kNotFound = 0x490u;  // no session to the target
// The same Win32 code 0x490 in HRESULT form (0x80070000 + 0x490). NormalizeStatus(kNotFound) gives
// 0x80000490 instead, so a caller can tell "no adapter" from "no session".
constexpr uint32_t kNoAdapter = 0x80070490u;

bool equalNoCase(const std::wstring& a, const std::wstring& b) {
    // Equal lengths are what let the loop index b by a's size.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// After a failed attempt of a login loop: a status worth retrying is traced
// and waited out (also after the last attempt), and true says try again.
bool retryAfter(const char* fn, uint32_t status, int attempt, LoginRetries retries) {
    if (!CIscsiMgr::IsRetryable(status) || (retries == LoginRetries::NotRefusals && CIscsiMgr::IsRefusal(status))) {
        KTO_TRACE(1, fn, L"Login failed with error 0x%x on attempt %d, retrying. Not retrying now.", status, attempt);
        return false;
    }
    KTO_TRACE(1, fn, L"Login failed with error 0x%x on attempt %d, retrying.", status, attempt);
    kto::platform::clock().sleepFor(std::chrono::milliseconds(CIscsiMgr::kRetryWaitMs));
    return true;
}

// The record the quick connect's logins name their portal with.
IscsiTargetPortal quickConnectPortal(const std::wstring& address, uint16_t port) {
    IscsiTargetPortal p;
    p.symbolicName = iscsiPortalText(address, port);
    p.address = address;
    p.socket = port;
    return p;
}

// Addresses are compared as text, ignoring case: "FE80::1" matches "fe80::1", but two different
// spellings of one IPv6 address do not match.
bool samePortal(const IscsiTargetPortal& a, const std::wstring& address, uint16_t port) {
    return a.socket == port && equalNoCase(a.address, address);
}

}  // namespace

std::wstring iscsiPortalText(const std::wstring& address, uint16_t port) {
    const bool v6 = address.find(L':') != std::wstring::npos;
    return (v6 ? L"[" + address + L"]" : address) + L":" + std::to_wstring(port);
}

void traceIscsiNotices(kto::platform::Iscsi& initiator, const char* fn) {
    // What the initiator skipped without failing (a refused target name a
    // portal sent, a portal that did not answer) is worth a line each.
    for (const std::string& notice : initiator.takeNotices()) KTO_TRACE(1, fn, L"%hs", notice.c_str());
}

std::wstring iscsiStatusMessage(uint32_t status) {
    std::wstring text = kto::platform::hresultText(static_cast<int32_t>(status));
    // The detail is whatever the initiator reported last, so this has to run before another
    // initiator call. Login failures, which are reported later, go through lastLoginFailure_ and
    // LoginFailureText instead.
    const std::string detail = kto::platform::lastIscsiError();
    if (status != 0 && !detail.empty()) text += L" (" + kto::platform::fromUtf8(detail) + L")";
    return text;
}

// ---- login options ---------------------------------------------------------

IscsiLoginSettings::IscsiLoginSettings(const std::wstring& user, const std::wstring& password)
    : IscsiLoginSettings(user, password, L"", L"") {}

IscsiLoginSettings::IscsiLoginSettings(const std::wstring& user, const std::wstring& password,
                                       const std::wstring& targetUser, const std::wstring& targetPassword)
    : credentials_(user, password), target_(targetUser, targetPassword) {
    options_.version = 0;
    options_.informationSpecified =
        iscsi::kInfoHeaderDigest | iscsi::kInfoDataDigest | iscsi::kInfoMaximumConnections | iscsi::kInfoAuthType;
    options_.loginFlags = 0;
    options_.authType = iscsi::kAuthNone;
    options_.headerDigest = 0;
    options_.dataDigest = 0;
    options_.maximumConnections = 4;
    if (credentials_.use && usable()) {
        options_.informationSpecified |= iscsi::kInfoUsername | iscsi::kInfoPassword;
        options_.authType = iscsi::kAuthChap;
        options_.username = credentials_.userName.data();
        options_.usernameLength = credentials_.userName.length();
        options_.password = credentials_.secret.data();
        options_.passwordLength = credentials_.secret.length();
        if (target_.use && target_.fault == LoginCredentials::Fault::None) {
            options_.authType = iscsi::kAuthMutualChap;
            options_.targetUsername = target_.userName.data();
            options_.targetUsernameLength = target_.userName.length();
            options_.targetPassword = target_.secret.data();
            options_.targetPasswordLength = target_.secret.length();
        }
    }
}

std::wstring IscsiLoginSettings::fault() const {
    switch (credentials_.fault) {
        case LoginCredentials::Fault::UserName:
            return L"the CHAP user name cannot be used: it is longer than 255 bytes as UTF-8, holds a NUL or a "
                   L"character with no UTF-8 form";
        case LoginCredentials::Fault::Secret:
            return L"the CHAP secret cannot be used: it is longer than 255 bytes as UTF-8, holds a NUL or a "
                   L"character with no UTF-8 form";
        case LoginCredentials::Fault::None: break;
    }
    if (target_.fault != LoginCredentials::Fault::None)
        return L"the target's CHAP user name or secret cannot be used: it is longer than 255 bytes as UTF-8, holds a "
               L"NUL or a character with no UTF-8 form";
    if (target_.use && !credentials_.use) return L"mutual CHAP needs this host's own CHAP account too";
    return {};
}

// ---- manager ---------------------------------------------------------------

CIscsiMgr::CIscsiMgr() : iscsi_(kto::platform::iscsiInitiator()) {}
CIscsiMgr::CIscsiMgr(kto::platform::Iscsi& iscsi) : iscsi_(iscsi) {}
CIscsiMgr::~CIscsiMgr() { kto::platform::wipeText(targetPassword_); }

void CIscsiMgr::SetTargetCredentials(const std::wstring& user, const std::wstring& password) {
    kto::platform::wipeText(targetPassword_);
    targetUser_ = user;
    targetPassword_ = password;
}

bool CIscsiMgr::IsRefusal(uint32_t status) {
    return status == iscsi::kAuthenticationFailure || status == iscsi::kAuthorizationFailure ||
           status == iscsi::kTargetNotFound;
}

// Compares exact values. They all lie above 0xFFFF, so NormalizeStatus leaves them alone and the
// answer is the same for a raw status and a normalized one.
bool CIscsiMgr::IsRetryable(uint32_t status) {
    switch (status) {
        case 0xEFFF0008u:
        case 0xEFFF0009u:
        case 0xEFFF000Au:
        case 0xEFFF0013u:
        case 0xEFFF0029u:
        case 0xEFFF004Au:
        case 0xEFFF004Bu:
        case 0xEFFF004Du:
        case kSessionBusy: return true;
        default: return false;
    }
}

uint32_t CIscsiMgr::NormalizeStatus(uint32_t status) {
    // 0x490 becomes 0x80000490. 0 must stay 0 because it means success, and a status such as
    // 0xEFFF0029 is above 0xFFFF and passes through unchanged.
    return (status != 0 && status <= 0xFFFFu) ? 0x80000000u + status : status;
}

uint32_t CIscsiMgr::GetTargetPortals(IktoHostTargetPortalList& portals, std::wstring& message) {
    static const char* const kFn = "CIscsiMgr::GetTargetPortals";
    try {
        // Constructing the list performs the query; its outcome is in list.status. On a failed
        // query portals is left as it was.
        IscsiTargetPortalList list(iscsi_);
        if (list.status != 0) {
            KTO_TRACE(1, kFn, L"ReportIScsiSendTargetPortals returned count %u status 0x%8.8x", list.count,
                      list.status);
            // The caller learns that the list could not be read, not that it is empty.
            message = iscsiStatusMessage(list.status);
            return list.status;
        }
        // An exception part way through leaves the portals appended so far in the caller's list,
        // although the call then returns kFail.
        for (uint32_t i = 0; i < list.count && list.records; ++i)
            portals.push_back(std::make_shared<CktoHostTargetPortal>(list.records[i]));
        return 0;
    } catch (const std::exception&) {
        message = iscsiStatusMessage(kFail);
        KTO_TRACE(1, kFn, L"Failed to get target portals: %s", message.c_str());
        return kFail;
    }
}

uint32_t CIscsiMgr::AddTargetPortal(const std::wstring& address, uint32_t port, std::wstring& message) {
    static const char* const kFn = "CIscsiMgr::AddTargetPortal";
    std::string why;
    // The initiator has not been called yet at this point, so the message below is built from why
    // and not from the initiator's last error.
    uint32_t status = kto::platform::checkPortalAddress(address, port, why);
    if (status != 0) {
        // An address longer than its field or a port past 16 bits is refused
        // whole: a cut one would name another portal.
        message = kto::platform::hresultText(static_cast<int32_t>(status)) + L" (" + kto::platform::fromUtf8(why) + L")";
        KTO_TRACE(1, kFn, L"Failed to add target portal: %s", message.c_str());
        return status;
    }
    IscsiTargetPortal portal;
    portal.address = address;
    // The cast drops no bits: a port above 65535 was refused above.
    portal.socket = static_cast<uint16_t>(port);
    status = iscsi_.addSendTargetPortal(iscsi::kAnyInitiatorPort, portal, nullptr);
    // Taken before the status is looked at, so notices are traced for a failed call as well as a
    // successful one.
    traceIscsiNotices(iscsi_, kFn);
    if (status != 0) {
        message = iscsiStatusMessage(status);
        KTO_TRACE(1, kFn, L"Failed to add target portal: %s", message.c_str());
    }
    return status;
}

uint32_t CIscsiMgr::GetInitiatorName(std::wstring& name, std::wstring& message) {
    static const char* const kFn = "CIscsiMgr::GetInitiatorName";
    uint32_t status = kFail;
    try {
        // One element more than the longest name, all zero, so wcslen below finds a terminator
        // even when the initiator writes nothing.
        std::wstring buffer(iscsi::kMaxNameLength + 1, L'\0');
        status = iscsi_.getInitiatorNodeName(buffer.data());
        buffer.resize(std::wcslen(buffer.c_str()));
        // Assigned whatever the status is, so the caller has to go by the status and not by
        // whether name changed.
        name = buffer;
    } catch (const std::exception&) {
        status = kFail;
    }
    if (status != 0) {
        message = iscsiStatusMessage(status);
        KTO_TRACE(1, kFn, L"Failed to get initiator name: %s", message.c_str());
    }
    return status;
}

// Makes one login and, where the target is unknown or the service unavailable, at most one more
// after a discovery. The status goes back as the initiator gave it, not normalized, because
// callers compare it with the "already logged in" codes. This overload does not wait; the loops in
// Login and DoMPIOLogin do that.
uint32_t CIscsiMgr::ArvLoginIScsiTarget(const std::wstring& target, uint32_t initiatorPort,
                                        const IscsiTargetPortal* portal, const IscsiLoginOptions& options,
                                        bool persistent, IscsiSessionId& session, IscsiConnectionId& connection) {
    static const char* const kFn = "CIscsiMgr::ArvLoginIScsiTarget";
    auto login = [&] {
        const uint32_t answer =
            iscsi_.loginTarget(target, false, initiatorPort, portal, &options, persistent, session, connection);
        // The detail is saved at once because the discovery below makes further initiator calls
        // before anyone reads it. A later success does not clear the pair, so login operations
        // reset it when they start.
        if (answer != 0) lastLoginFailure_ = {answer, kto::platform::lastIscsiError()};
        return answer;
    };
    const uint32_t status = login();
    switch (status) {
        case 0: KTO_TRACE(2, kFn, L"LoginIScsiTarget logged into \"%s\"", target.c_str()); return 0;
        // The two "already" codes are not failures here, but no session was made either. Callers
        // decide: the overload below looks the session up, ArvPersistIScsiTarget counts them as
        // success.
        case iscsi::kTargetAlreadyLoggedIn:
            KTO_TRACE(2, kFn, L"LoginIScsiTarget logged into \"%s\" (ISDSC_TARGET_ALREADY_LOGGED_IN)", target.c_str());
            return status;
        case iscsi::kSessionAlreadyExists:
            KTO_TRACE(2, kFn, L"LoginIScsiTarget logged into \"%s\" (ISDSC_SESSION_ALREADY_EXISTS)", target.c_str());
            return status;
        case iscsi::kTargetNotFound:
        case iscsi::kServiceUnavailable: break;
        default:
            KTO_TRACE(1, kFn, L"LoginIScsiTarget failed to login to \"%s\": status %8.8x", target.c_str(), status);
            return status;
    }

    if (status == iscsi::kTargetNotFound)
        KTO_TRACE(2, kFn, L"LoginIScsiTarget login to \"%s\" returned ISDSC_TARGET_NOT_FOUND -- attempting discovery",
                  target.c_str());
    else
        KTO_TRACE(2, kFn,
                  L"LoginIScsiTarget login to \"%s\" returned ISDSC_SERVICE_UNAVAILABLE -- attempting discovery",
                  target.c_str());
    uint32_t result = status;
    IscsiTargetList list(iscsi_);
    const uint32_t refreshed = list.RefreshTargets();
    if (refreshed != 0) {
        // A failed discovery proves nothing about the target, so the login is tried again anyway.
        KTO_TRACE(1, kFn, L"ReportIScsiTargets returned 0x%8.8x", refreshed);
        result = login();
    } else if (list.IsTargetDiscoverable(target)) {
        result = login();
    }
    if (result == 0)
        KTO_TRACE(2, kFn, L"LoginIScsiTarget (retry) logged into \"%s\"", target.c_str());
    else
        KTO_TRACE(1, kFn, L"LoginIScsiTarget (retry) failed to login to \"%s\": status %8.8x", target.c_str(), result);
    return result;
}

// Adds to the plain login the case of a session that exists already: it finds that session's ids
// and answers 0, so callers need not care who logged in. Other failures come back normalized.
uint32_t CIscsiMgr::ArvLoginIScsiTarget(const std::wstring& target, const IscsiLoginOptions& options,
                                        IscsiSessionId& session, IscsiConnectionId& connection,
                                        const IscsiTargetPortal* portal) {
    static const char* const kFn = "CIscsiMgr::ArvLoginIScsiTarget";
    uint32_t status =
        ArvLoginIScsiTarget(target, iscsi::kAnyInitiatorPort, portal, options, false, session, connection);
    if (status == 0) return 0;
    status = NormalizeStatus(status);
    if (status != iscsi::kSessionAlreadyExists && status != iscsi::kTargetAlreadyLoggedIn) return status;

    // Logged in already: usable only when the session has its connection.
    IscsiSessionList list(iscsi_);
    if (list.status != 0) {
        KTO_TRACE(1, kFn, L"GetIScsiSessionList(%s, ...) returned 0x%8.8x", target.c_str(), list.status);
        return NormalizeStatus(list.status);
    }
    // Stands when no listed session fits: 0x80000490, which is not retryable and so ends the
    // caller's loop.
    uint32_t result = NormalizeStatus(kNotFound);
    for (uint32_t i = 0; i < list.count && list.sessions; ++i) {
        const kto::platform::IscsiSessionInfo& s = list.sessions[i];
        // An exact, case-sensitive comparison of target names.
        if (s.targetName != target) continue;
        session = s.sessionId;
        if (!s.connections.empty()) connection = s.connections.front().connectionId;
        const size_t connections = s.connections.size();
        // The search goes on after a session without connections, since a later one may fit. With
        // two sessions to the target, the first having 0 connections and the second 1, result goes
        // from kSessionBusy to 0, and session and connection hold the second one's ids.
        if (connections == 0) {
            KTO_TRACE(1, kFn, L"Session has no connections, indicate session is busy so caller will retry");
            result = kSessionBusy;
        } else if (connections == 1) {
            result = 0;
            // Stops here so that a later session to the same target cannot overwrite the ids just
            // found.
            break;
        } else {
            KTO_TRACE(1, kFn, L"Error: Found session to %s with %d connections", target.c_str(),
                      static_cast<int>(connections));
        }
    }
    return result;
}

// Repeats the login with the persistent flag set. Login and DoMPIOLogin call it right after a
// plain login to the same target, so an "already logged in" answer is an expected one and becomes
// 0. The session ids are dropped; the caller has its own from the first login.
uint32_t CIscsiMgr::ArvPersistIScsiTarget(const std::wstring& target, uint32_t initiatorPort,
                                          const IscsiLoginOptions& options, const IscsiTargetPortal* portal) {
    static const char* const kFn = "CIscsiMgr::ArvPersistIScsiTarget";
    IscsiSessionId session;
    IscsiConnectionId connection;
    const uint32_t status = ArvLoginIScsiTarget(target, initiatorPort, portal, options, true, session, connection);
    if (status == 0 || status == iscsi::kSessionAlreadyExists || status == iscsi::kTargetAlreadyLoggedIn) {
        KTO_TRACE(2, kFn, L"LoginIScsiTarget persisted login to \"%s\"", target.c_str());
        return 0;
    }
    KTO_TRACE(1, kFn, L"LoginIScsiTarget failed to persist login to \"%s\": status %8.8x", target.c_str(), status);
    return NormalizeStatus(status);
}

uint32_t CIscsiMgr::DoISCSILogin(const std::wstring& target, const std::wstring& user, const std::wstring& password,
                                 std::wstring& message) {
    return Login(target, nullptr, user, password, message);
}

uint32_t CIscsiMgr::DoISCSILogin(const std::wstring& target, const IscsiTargetPortal& portal, const std::wstring& user,
                                 const std::wstring& password, std::wstring& message) {
    static const char* const kFn = "CIscsiMgr::DoISCSILogin";
    // Checked once, before the login loop, so a portal without a record is refused at once,
    // although kTargetNotFound is among the statuses the loop would wait on and retry.
    if (!HasTargetPortal(target, portal)) {
        // Logging in elsewhere than asked would look like success through
        // the portal that was named.
        const uint32_t status = iscsi::kTargetNotFound;
        message = kto::wformat(L"Login target failed: (0x%x) target %s has no record through portal %s", status,
                               target.c_str(), iscsiPortalText(portal.address, portal.socket).c_str());
        KTO_TRACE(1, kFn, L"%s", message.c_str());
        return status;
    }
    return Login(target, &portal, user, password, message);
}

uint32_t CIscsiMgr::Login(const std::wstring& target, const IscsiTargetPortal* portal, const std::wstring& user,
                          const std::wstring& password, std::wstring& message) {
    static const char* const kFn = "CIscsiMgr::DoISCSILogin";
    IscsiLoginSettings settings(user, password, targetUser_, targetPassword_);
    uint32_t status = 0;
    lastLoginFailure_ = {};
    if (!settings.usable()) {
        // Logging in without the CHAP the caller asked for would hand the
        // target to anyone: refuse instead.
        status = iscsi::kInvalidArgument;
        message = kto::wformat(L"Login target failed: %s (0x%x)", settings.fault().c_str(), status);
        KTO_TRACE(1, kFn, L"%s", message.c_str());
        KTO_TRACE(2, kFn, L"status 0x%8.8x", status);
        return status;
    }

    IscsiSessionId session;
    IscsiConnectionId connection;
    for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
        status = ArvLoginIScsiTarget(target, settings.options(), session, connection, portal);
        if (status == 0 || !retryAfter(kFn, status, attempt, retries_)) break;
    }
    if (status == 0) {
        KTO_TRACE(2, kFn, L"Persistent login requested.");
        status = ArvPersistIScsiTarget(target, iscsi::kAnyInitiatorPort, settings.options(), portal);
        if (status == 0) KTO_TRACE(2, kFn, L"login succeeded");
    }
    if (status != 0) {
        wchar_t text[2048];
        kto::wformatInto(text, 2048, L"Login target failed: (0x%x)", status);
        message = text;
        // Where the initiator said what went wrong (iscsid not running, no
        // kernel transport, the target's refusal), the caller learns it too.
        const auto& [failed, detail] = lastLoginFailure_;
        if (!detail.empty() && (status == failed || status == NormalizeStatus(failed)))
            message += L" " + LoginFailureText(status);
    }
    KTO_TRACE(2, kFn, L"status 0x%8.8x", status);
    return status;
}

// Gives the status's text alone when the last refused login had another status, so one failure's
// detail is not attached to another.
std::wstring CIscsiMgr::LoginFailureText(uint32_t status) const {
    std::wstring text = kto::platform::hresultText(static_cast<int32_t>(status));
    const auto& [failed, detail] = lastLoginFailure_;
    if (!detail.empty() && (status == failed || status == NormalizeStatus(failed)))
        text += L" (" + kto::platform::fromUtf8(detail) + L")";
    return text;
}

uint32_t CIscsiMgr::DoMPIOLogin(const std::wstring& target, const std::wstring& portalAddress,
                                const IktoHostAdapterList& adapters, const std::wstring& user,
                                const std::wstring& password, uint16_t portalPort) {
    static const char* const kFn = "CIscsiMgr::DoMPIOLogin";
    lastLoginFailure_ = {};
    IscsiLoginSettings settings(user, password, targetUser_, targetPassword_);
    if (!settings.usable()) {
        const std::wstring fault = settings.fault();
        KTO_TRACE(1, kFn, L"Login to %s refused: %s", target.c_str(), fault.c_str());
        return iscsi::kInvalidArgument;
    }
    const IscsiTargetPortal portal = quickConnectPortal(portalAddress, portalPort);

    uint32_t status = 0;
    bool loggedIn = false;      // some adapter carries a login to the target
    bool haveSession = false;   // this call made the session the connections join
    bool triedAny = false;
    IscsiSessionId session;
    IscsiConnectionId connection;
    for (const IktoHostAdapterPtr& adapter : adapters) {
        if (!adapter || adapter->getAddrFamily() != kto::platform::kFamilyIPv4) continue;
        triedAny = true;
        const std::wstring source = adapter->getAddress();
        const uint32_t port = adapter->getPort();
        for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
            if (!haveSession) {
                KTO_TRACE(2, kFn, L"Logging into %s via %s port(%d)", target.c_str(), source.c_str(),
                          static_cast<int>(port));
                status = ArvLoginIScsiTarget(target, port, &portal, settings.options(), false, session, connection);
                if (status == iscsi::kTargetAlreadyLoggedIn) {
                    KTO_TRACE(1, kFn, L"Connection to [Target:%s] from [Source:%s] via [Port:%d] is already connected.",
                              target.c_str(), source.c_str(), static_cast<int>(port));
                    loggedIn = true;
                    break;
                }
                if (status == 0) {
                    ArvPersistIScsiTarget(target, port, settings.options(), &portal);
                    haveSession = loggedIn = true;
                    break;
                }
            } else {
                KTO_TRACE(2, kFn, L"Adding connection to %s via %s port(%d)", target.c_str(), source.c_str(),
                          static_cast<int>(port));
                status = iscsi_.addConnection(session, port, &portal, &settings.options(), connection);
                if (status == iscsi::kTooManyConnections) {
                    KTO_TRACE(1, kFn,
                              L"Max connection count reached. Connection to [Target:%s] from [Source:%s] via "
                              L"[Port:%d] could not be added.",
                              target.c_str(), source.c_str(), static_cast<int>(port));
                    break;
                }
                if (status == 0) break;
            }
            if (!retryAfter(kFn, status, attempt, retries_)) break;
        }
    }
    KTO_TRACE(2, kFn, L"status 0x%8.8x", status);
    if (loggedIn) return 0;
    if (!triedAny) {
        KTO_TRACE(1, kFn, L"No IPv4 adapter to log in to %s through", target.c_str());
        return kNoAdapter;
    }
    return status;
}

uint32_t CIscsiMgr::RefreshTargets() { return ReadTargets(true); }

uint32_t CIscsiMgr::ListTargets() { return ReadTargets(false); }

uint32_t CIscsiMgr::ReadTargets(bool refresh) {
    const char* const kFn = refresh ? "CIscsiMgr::RefreshTargets" : "CIscsiMgr::ListTargets";
    targetNames_.reset();
    targetNamesSize_ = 0;
    uint32_t status = iscsi_.reportTargets(refresh, targetNamesSize_, nullptr);
    if (status == iscsi::kInsufficientBuffer) {
        const uint32_t first = targetNamesSize_;
        targetNames_.reset(new (std::nothrow) wchar_t[first]);
        if (!targetNames_) return iscsi::kNotEnoughMemory;
        status = iscsi_.reportTargets(false, targetNamesSize_, targetNames_.get());
        if (status == iscsi::kInsufficientBuffer)
            KTO_TRACE(2, kFn, L"ReportIScsiTargets first required 0x%x bytes, now requires 0x%x bytes", first,
                      targetNamesSize_);
        if (status != 0) targetNames_.reset();
        else if (targetNamesSize_ > first) targetNamesSize_ = first;
    }
    traceIscsiNotices(iscsi_, kFn);
    if (targetNames_) {
        const bool ended = walkNames(targetNames_.get(), targetNamesSize_, [&](const std::wstring& name) {
            targets_.push_back(name);
            return true;
        });
        if (!ended) KTO_TRACE(1, kFn, L"Exceeded target buffer size");
    }
    return status;
}

void CIscsiMgr::GetTargetPortalAddress(const std::wstring& target, std::wstring& address) {
    IscsiTargetPortal portal;
    if (GetTargetPortal(target, portal)) address = portal.address;
}

std::vector<kto::platform::IscsiTargetPortalGroup> CIscsiMgr::TargetPortalGroups(const std::wstring& target,
                                                                                 const std::wstring& mechanism) {
    uint32_t count = 1;
    std::vector<kto::platform::IscsiTargetPortalGroup> groups(count);
    uint32_t status = iscsi_.getTargetPortalGroups(target, mechanism, count, groups.data());
    if (status == iscsi::kInsufficientBuffer) {
        groups.resize(count);
        status = iscsi_.getTargetPortalGroups(target, mechanism, count, groups.data());
    }
    if (status != 0) return {};
    groups.resize(std::min<size_t>(count, groups.size()));
    return groups;
}

bool CIscsiMgr::HasTargetPortal(const std::wstring& target, const IscsiTargetPortal& portal) {
    for (const auto& g : TargetPortalGroups(target))
        for (const auto& p : g.portals)
            if (samePortal(p, portal.address, portal.socket)) return true;
    return false;
}

bool CIscsiMgr::GetTargetPortal(const std::wstring& target, IscsiTargetPortal& portal) {
    uint32_t size = 256;
    std::unique_ptr<wchar_t[]> mechanisms(new (std::nothrow) wchar_t[size]());
    if (!mechanisms || iscsi_.getTargetDiscoveryMechanisms(target, size, mechanisms.get()) != 0) return false;
    std::wstring mechanism;
    walkNames(mechanisms.get(), size, [&](const std::wstring& m) {
        mechanism = m;
        return false;  // the first one
    });

    const auto groups = TargetPortalGroups(target, mechanism);
    if (groups.empty() || groups[0].portals.empty()) return false;
    portal = groups[0].portals.front();
    return true;
}

uint32_t CIscsiMgr::QuickConnectTarget2(const std::wstring& portalAddress, const IktoHostAdapterList& adapters,
                                        std::wstring& message) {
    return QuickConnectTarget2(portalAddress, kDefaultPort, adapters, message);
}

uint32_t CIscsiMgr::QuickConnectTarget2(const std::wstring& portalAddress, uint16_t portalPort,
                                        const IktoHostAdapterList& adapters, std::wstring& message) {
    static const char* const kFn = "CIscsiMgr::QuickConnectTarget2";
    // Cleared first, so that after an early return quickConnectOutcomes() is empty rather than
    // showing the previous call's targets.
    outcomes_.clear();
    const std::wstring where = iscsiPortalText(portalAddress, portalPort);
    IktoHostTargetPortalList listed;
    std::wstring listMessage;  // a failed listing is not this call's failure: discovery still runs
    if (GetTargetPortals(listed, listMessage) == 0) {
        // Another port of the same address is another portal.
        bool known = false;
        for (const auto& p : listed)
            if (p && p->getSocket() == portalPort && equalNoCase(p->getAddress(), portalAddress)) known = true;
        std::wstring why;
        // Reached only when the list could be read. After a failed listing the portal is not
        // added, and discovery works with the portals the initiator already has.
        if (!known && AddTargetPortal(portalAddress, portalPort, why) != 0) {
            message = L"Failed to add the Target Portal";
            KTO_TRACE(2, kFn, L"%s", message.c_str());
            // Why it could not be added is what the caller can act on.
            if (!why.empty()) message += L" " + where + L": " + why;
            return 1;
        }
    }
    if (RefreshTargets() != 0) {
        message = L"Failed to discover the iSCSI Target Names";
        KTO_TRACE(2, kFn, L"%s", message.c_str());
        return 1;
    }
    // Walk a copy: a later refresh may append to targets_.
    const std::vector<std::wstring> names = targets_;
    uint32_t lastFailure = 0;
    bool anyLoggedIn = false;
    for (const std::wstring& name : names) {
        IscsiTargetPortal through;
        // Compares the first portal of the target only. A target that lists another portal first
        // is passed over, even if it is also known through this one.
        if (!GetTargetPortal(name, through) || !samePortal(through, portalAddress, portalPort)) continue;
        // targets_ can name a target more than once, so a name that already has an outcome is
        // skipped. Each target is thus logged in to once per call.
        if (std::any_of(outcomes_.begin(), outcomes_.end(), [&](const auto& o) { return o.target == name; })) continue;
        QuickConnectOutcome outcome{name, DoMPIOLogin(name, portalAddress, adapters, L"", L"", portalPort), L""};
        if (outcome.status != 0) {
            KTO_TRACE(2, kFn, L"QuickConnectTarget failed to login to %s", name.c_str());
            // Has to come before the next round, because DoMPIOLogin clears the saved failure this
            // text is built from.
            outcome.message = LoginFailureText(outcome.status);
            lastFailure = outcome.status;
        } else {
            anyLoggedIn = true;
        }
        outcomes_.push_back(std::move(outcome));
    }
    // One success is enough: if the first target fails and the second logs in, the result is 0,
    // message is left untouched and the failure shows only in outcomes_.
    if (anyLoggedIn) return 0;
    if (outcomes_.empty()) {
        message = L"No target was discovered through portal " + where;
        KTO_TRACE(1, kFn, L"%s", message.c_str());
        return iscsi::kTargetNotFound;
    }
    // With no login made, every outcome is a failure, so the last one's message and lastFailure
    // describe the same target.
    message = L"No target of portal " + where + L" could be logged in to: " + outcomes_.back().message;
    KTO_TRACE(1, kFn, L"%s", message.c_str());
    return lastFailure;
}
