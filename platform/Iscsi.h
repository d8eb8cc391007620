#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The host's iSCSI initiator: send-targets portals, targets, logins, sessions
// and the initiator's own portals. The report calls keep the two-call buffer
// protocol: call with a size (or count) and no buffer, get 122 with the size
// needed, allocate that and call again. Sizes are in the unit each call names.
//
// Backends: the Linux initiator (SendTargets with libiscsi, the node and
// discovery databases, logins and sessions through open-iscsi's iscsiadm) and
// a scriptable in-memory sim initiator. A host profile (KTO_HOST_PROFILE)
// selects the sim one, built from its "initiator" section; KTO_PLATFORM does not.
namespace kto::platform {

// Statuses. Every failure this layer reports has bit 31 set and a text from
// iscsiStatusText(); lastIscsiError() says what exactly went wrong.
namespace iscsi {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kNotEnoughMemory = 14;         // the caller's allocation failed
inline constexpr uint32_t kInsufficientBuffer = 122;     // two-call protocol: size updated
inline constexpr uint32_t kFail = 0x80004005;            // unspecified failure
inline constexpr uint32_t kInvalidArgument = 0x80070057; // a name, address, port or option was refused
inline constexpr uint32_t kServiceNotActive = 0x80070426; // no kernel transport, no iscsid, no libiscsi: not retryable
inline constexpr uint32_t kAccessDenied = 0x80070005;    // not permitted to manage the initiator
inline constexpr uint32_t kOutOfMemory = 0x8007000E;
inline constexpr uint32_t kNonSpecificError = 0xEFFF0001;
inline constexpr uint32_t kLoginFailed = 0xEFFF0002;
inline constexpr uint32_t kConnectionFailed = 0xEFFF0003;  // portal not reachable (closed port, no route)
inline constexpr uint32_t kTargetMovedTemporarily = 0xEFFF0006;
inline constexpr uint32_t kTargetMovedPermanently = 0xEFFF0007;
inline constexpr uint32_t kInitiatorError = 0xEFFF0008;
inline constexpr uint32_t kAuthenticationFailure = 0xEFFF0009;
inline constexpr uint32_t kAuthorizationFailure = 0xEFFF000A;
inline constexpr uint32_t kTooManyConnections = 0xEFFF000E;
inline constexpr uint32_t kTargetError = 0xEFFF0012;
inline constexpr uint32_t kServiceUnavailable = 0xEFFF0013;  // the target's service, temporarily
inline constexpr uint32_t kOutOfResources = 0xEFFF0014;
inline constexpr uint32_t kSessionAlreadyExists = 0xEFFF0016;
inline constexpr uint32_t kInvalidSessionId = 0xEFFF001C;
inline constexpr uint32_t kTargetNotFound = 0xEFFF0029;
inline constexpr uint32_t kTargetAlreadyLoggedIn = 0xEFFF003F;

// Any initiator port (adapter) will do.
inline constexpr uint32_t kAnyInitiatorPort = 0xFFFFFFFF;
inline constexpr size_t kMaxNameLength = 223;     // an iSCSI name, without its terminator
inline constexpr size_t kMaxAddressLength = 256;  // a portal address field
inline constexpr size_t kMaxSecretLength = 256;   // a CHAP user name or secret, in bytes

// Login option bits: which fields of LoginOptions are given.
inline constexpr uint32_t kInfoHeaderDigest = 0x01;
inline constexpr uint32_t kInfoDataDigest = 0x02;
inline constexpr uint32_t kInfoMaximumConnections = 0x04;
inline constexpr uint32_t kInfoDefaultTime2Wait = 0x08;
inline constexpr uint32_t kInfoDefaultTime2Retain = 0x10;
inline constexpr uint32_t kInfoUsername = 0x20;
inline constexpr uint32_t kInfoPassword = 0x40;
inline constexpr uint32_t kInfoAuthType = 0x80;

inline constexpr uint32_t kAuthNone = 0;
inline constexpr uint32_t kAuthChap = 1;
inline constexpr uint32_t kAuthMutualChap = 2;
}  // namespace iscsi

// The fixed text of a status this layer reports (empty for other values).
std::wstring iscsiStatusText(uint32_t status);
// What went wrong in this thread's last failing call, naming the program, file
// or peer involved; empty after a success. Never holds a CHAP secret.
std::string lastIscsiError();

struct IscsiLoginOptions {
    uint32_t version = 0;
    uint32_t informationSpecified = 0;  // iscsi::kInfo* bits
    uint32_t loginFlags = 0;
    uint32_t authType = iscsi::kAuthNone;
    uint32_t headerDigest = 0;
    uint32_t dataDigest = 0;
    uint32_t maximumConnections = 0;
    uint32_t defaultTime2Wait = 0;
    uint32_t defaultTime2Retain = 0;
    // Multibyte text, not terminated; the caller keeps the buffers alive for the call.
    const char* username = nullptr;
    uint32_t usernameLength = 0;
    const char* password = nullptr;
    uint32_t passwordLength = 0;
    // Mutual CHAP (authType kAuthMutualChap): the account the target proves
    // itself with in turn.
    const char* targetUsername = nullptr;
    uint32_t targetUsernameLength = 0;
    const char* targetPassword = nullptr;
    uint32_t targetPasswordLength = 0;
};

// A portal as a login or an added send-targets portal names it.
struct IscsiTargetPortal {
    std::wstring symbolicName;
    std::wstring address;  // at most kMaxAddressLength characters
    uint16_t socket = 3260;
};

// One send-targets portal the initiator knows.
struct IscsiTargetPortalInfo {
    std::wstring initiatorName;
    uint32_t initiatorPortNumber = iscsi::kAnyInitiatorPort;
    std::wstring symbolicName;
    std::wstring address;
    uint16_t socket = 3260;
};

struct IscsiTargetPortalGroup {
    std::vector<IscsiTargetPortal> portals;
};

// Opaque identifiers the initiator hands out.
struct IscsiUniqueId {
    uint64_t adapterUnique = 0;
    uint64_t adapterSpecific = 0;
    bool operator==(const IscsiUniqueId&) const = default;
};
using IscsiSessionId = IscsiUniqueId;
using IscsiConnectionId = IscsiUniqueId;

struct IscsiConnectionInfo {
    IscsiConnectionId connectionId;
    std::wstring initiatorAddress;
    std::wstring targetAddress;
    uint16_t initiatorSocket = 0;
    uint16_t targetSocket = 0;
};

struct IscsiSessionInfo {
    IscsiSessionId sessionId;
    std::wstring initiatorName;
    std::wstring targetNodeName;
    std::wstring targetName;
    std::vector<IscsiConnectionInfo> connections;  // its connection count is connections.size()
};

// One address the initiator can use (a local address with its initiator port).
struct IscsiInitiatorPortal {
    std::wstring instanceName;
    uint32_t port = iscsi::kAnyInitiatorPort;  // initiator port number; 0xFFFFFFFF when unknown
    uint32_t addressType = 0;                  // 1 = IPv4, 2 = IPv6, anything else: no usable address
    std::vector<uint8_t> address;              // 4 or 16 bytes in network order (may be wrong-sized)
};

class Iscsi {
public:
    virtual ~Iscsi() = default;

    // Send-targets portals. count: records the caller's buffer holds / needed.
    virtual uint32_t reportSendTargetPortals(uint32_t& count, IscsiTargetPortalInfo* portals) = 0;
    // Adds a send-targets portal and discovers its targets.
    virtual uint32_t addSendTargetPortal(uint32_t initiatorPortNumber, const IscsiTargetPortal& portal,
                                         const IscsiLoginOptions* options) = 0;

    // The node name into buffer (iscsi::kMaxNameLength + 1 characters, terminated).
    virtual uint32_t getInitiatorNodeName(wchar_t* buffer) = 0;

    // Target names: null-terminated names followed by an empty one. size: in
    // characters. forceUpdate asks every send-targets portal again first.
    virtual uint32_t reportTargets(bool forceUpdate, uint32_t& size, wchar_t* buffer) = 0;

    // How the initiator learnt of the target: null-terminated mechanism texts,
    // ended by an empty one ("SendTargets:ADDR:PORT", or "Static" for a portal
    // given directly). size: in characters.
    virtual uint32_t getTargetDiscoveryMechanisms(const std::wstring& targetName, uint32_t& size,
                                                  wchar_t* buffer) = 0;
    // The target's portal groups as found through that mechanism. count: groups.
    virtual uint32_t getTargetPortalGroups(const std::wstring& targetName, const std::wstring& mechanism,
                                           uint32_t& count, IscsiTargetPortalGroup* groups) = 0;

    // Logs in to a target. initiatorPortNumber: the adapter (kAnyInitiatorPort:
    // any); portal may be null (any portal the target is known through). A
    // persistent login is also made again at every start of the host.
    virtual uint32_t loginTarget(const std::wstring& targetName, bool isInformational,
                                 uint32_t initiatorPortNumber, const IscsiTargetPortal* portal,
                                 const IscsiLoginOptions* options, bool persistent, IscsiSessionId& session,
                                 IscsiConnectionId& connection) = 0;

    // Sessions. size: in bytes, count * sizeof(IscsiSessionInfo); the buffer
    // holds size / sizeof(IscsiSessionInfo) records.
    virtual uint32_t getSessionList(uint32_t& size, uint32_t& count, IscsiSessionInfo* sessions) = 0;

    // A further connection of a session, through another adapter.
    virtual uint32_t addConnection(const IscsiSessionId& session, uint32_t initiatorPortNumber,
                                   const IscsiTargetPortal* portal, const IscsiLoginOptions* options,
                                   IscsiConnectionId& connection) = 0;

    // The initiator's own portals, in the initiator's order. 0 or a failing status.
    virtual uint32_t reportInitiatorPortals(std::vector<IscsiInitiatorPortal>& portals) = 0;

    // The portals SendTargets answers may point node records at from now on
    // (an empty list lifts the limit). Without it an answer may name only
    // the initiator's send-targets portals. Any other address a portal
    // names is refused with a notice: anyone on the storage LAN could name
    // one, and the logins there would carry the CHAP answers.
    virtual void limitTargetAddresses(std::vector<IscsiTargetPortal> portals) { (void)portals; }

    // What calls since the last take skipped without failing (a target name a
    // portal sent that was refused, a portal that did not answer a refresh),
    // for the caller to trace.
    virtual std::vector<std::string> takeNotices() { return {}; }
};

Iscsi& iscsiInitiator();      // the profile's sim initiator, else the Linux one
Iscsi* setIscsiInitiator(Iscsi* i);  // test install (nullptr restores); returns the previous one

std::unique_ptr<Iscsi> makeLinuxIscsi();
// A new backend as the host profile chooses it (what iscsiInitiator() holds):
// the sim one from the profile's "initiator" section, one that fails every call
// with the reason when the profile or its section is unusable, else Linux.
std::unique_ptr<Iscsi> makeIscsiFromHostProfile();

// Checks shared by every backend and caller. Each returns 0 or kInvalidArgument
// with `why` naming what was refused (never echoing a secret).
// An iSCSI name: "iqn.", "eui." or "naa." form, at most kMaxNameLength bytes,
// no '/', no space or control characters.
uint32_t checkIscsiName(std::wstring_view name, std::string& why);
// A portal address and port: not empty, not starting with '-', at most
// kMaxAddressLength characters, printable without spaces, a valid IPv4
// address when it is only digits and dots, a valid IPv6 address when it
// holds a ':'; port 1..65535.
uint32_t checkPortalAddress(std::wstring_view address, uint32_t port, std::string& why);
// Credentials are never dropped: CHAP needs a user name and a secret, a user
// name or secret needs CHAP, each within kMaxSecretLength bytes, without NUL
// or line breaks.
uint32_t checkLoginOptions(const IscsiLoginOptions* options, std::string& why);
// Dotted-quad IPv4 and RFC 4291 IPv6 text (no zone) into network-order bytes.
bool parseIpv4(const std::string& text, std::vector<uint8_t>& bytes);
bool parseIpv6(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace kto::platform
