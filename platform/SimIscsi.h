#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/Iscsi.h"

// An in-memory initiator for tests and demos, built from a host profile's
// "initiator" section (format in tests/host/profiles/README.md). Every call
// can be scripted: each call of an operation takes the next scripted entry —
// a status returned without any effect, or null for the normal behaviour —
// and behaves normally once the script is used up.
namespace kto::platform {

// Operation names, as scripts and the call record use them.
namespace sim_iscsi {
inline constexpr const char* kReportSendTargetPortals = "reportSendTargetPortals";
inline constexpr const char* kAddSendTargetPortal = "addSendTargetPortal";
inline constexpr const char* kGetInitiatorNodeName = "getInitiatorNodeName";
inline constexpr const char* kReportTargets = "reportTargets";
inline constexpr const char* kGetTargetDiscoveryMechanisms = "getTargetDiscoveryMechanisms";
inline constexpr const char* kGetTargetPortalGroups = "getTargetPortalGroups";
inline constexpr const char* kLogin = "login";                      // a login that is not persistent
inline constexpr const char* kPersistentLogin = "persistentLogin";  // loginTarget with persistent set
inline constexpr const char* kGetSessionList = "getSessionList";
inline constexpr const char* kAddConnection = "addConnection";
inline constexpr const char* kReportInitiatorPortals = "reportInitiatorPortals";
}  // namespace sim_iscsi

struct SimIscsiCall {
    std::string operation;        // one of sim_iscsi::k*
    std::wstring target;          // target name, when the call has one
    uint32_t initiatorPort = iscsi::kAnyInitiatorPort;
    std::wstring portalAddress;   // the portal given, when one was
    uint16_t portalSocket = 0;
    bool forceUpdate = false;     // reportTargets
    bool hadBuffer = false;       // the report calls: a buffer was given
    bool persistent = false;
    bool hadOptions = false;
    IscsiLoginOptions options;    // copied; username/password point nowhere after the call
    std::string username;         // the user name given (CHAP)
    size_t secretLength = 0;      // the secret itself is never kept
    uint32_t status = 0;          // what the call answered
};

class SimIscsi final : public Iscsi {
public:
    SimIscsi() = default;
    // Throws std::invalid_argument naming the field when the section is malformed.
    explicit SimIscsi(const nlohmann::json& initiatorSection);

    uint32_t reportSendTargetPortals(uint32_t& count, IscsiTargetPortalInfo* portals) override;
    uint32_t addSendTargetPortal(uint32_t initiatorPortNumber, const IscsiTargetPortal& portal,
                                 const IscsiLoginOptions* options) override;
    uint32_t getInitiatorNodeName(wchar_t* buffer) override;
    uint32_t reportTargets(bool forceUpdate, uint32_t& size, wchar_t* buffer) override;
    uint32_t getTargetDiscoveryMechanisms(const std::wstring& targetName, uint32_t& size,
                                          wchar_t* buffer) override;
    uint32_t getTargetPortalGroups(const std::wstring& targetName, const std::wstring& mechanism,
                                   uint32_t& count, IscsiTargetPortalGroup* groups) override;
    uint32_t loginTarget(const std::wstring& targetName, bool isInformational, uint32_t initiatorPortNumber,
                         const IscsiTargetPortal* portal, const IscsiLoginOptions* options, bool persistent,
                         IscsiSessionId& session, IscsiConnectionId& connection) override;
    uint32_t getSessionList(uint32_t& size, uint32_t& count, IscsiSessionInfo* sessions) override;
    uint32_t addConnection(const IscsiSessionId& session, uint32_t initiatorPortNumber,
                           const IscsiTargetPortal* portal, const IscsiLoginOptions* options,
                           IscsiConnectionId& connection) override;
    uint32_t reportInitiatorPortals(std::vector<IscsiInitiatorPortal>& portals) override;

    // Scripting and state, for tests.
    struct Target {
        std::wstring name;
        std::wstring portalAddress;  // reported once a send-targets portal with this address is added
        uint16_t portalSocket = 3260;
        bool discovered = false;     // reported from the start
        std::optional<std::string> chapUser, chapSecret;  // CHAP the target demands
    };
    // Keeps what later calls change (added portals, sessions, persistent
    // logins) in this file, so the next process of the same simulated host
    // finds them: loaded now when it exists, rewritten whole after each
    // change. Throws std::invalid_argument when the file cannot be read.
    void keepStateIn(const std::string& path);

    // Appends statuses (nullopt: behave normally) for the next calls of `operation`.
    void script(const std::string& operation, std::vector<std::optional<uint32_t>> statuses);
    void setNodeName(std::wstring name) { nodeName_ = std::move(name); }
    void addTarget(Target t);
    void addSession(const std::wstring& target, size_t connections);
    void setInitiatorPortals(std::vector<IscsiInitiatorPortal> portals) { initiatorPortals_ = std::move(portals); }

    std::vector<SimIscsiCall> calls() const;
    size_t callCount(const std::string& operation) const;
    std::vector<IscsiTargetPortalInfo> sendTargetPortals() const;
    std::vector<IscsiSessionInfo> sessions() const;
    // Targets logged in persistently, in the order they were.
    std::vector<std::wstring> persistentTargets() const;
    // Queues a notice for the next takeNotices(), as a call that skipped
    // something without failing would.
    void addNotice(std::string text);
    std::vector<std::string> takeNotices() override;

private:
    void saveState();  // under m_
    bool portalAnswers(const IscsiTargetPortal& portal) const;
    std::optional<uint32_t> nextScripted(const std::string& operation);
    uint32_t record(SimIscsiCall call);
    // Records the call as answered with `status` and keeps `why` as the last error.
    uint32_t refused(SimIscsiCall call, uint32_t status, std::string why);
    // Refuses the call for its target, which the sim does not report.
    uint32_t unknownTarget(SimIscsiCall call);
    std::vector<std::wstring> reportedTargets() const;
    const Target* findTarget(const std::wstring& name) const;
    IscsiUniqueId nextId();

    mutable std::mutex m_;
    std::wstring nodeName_ = L"iqn.2000-01.test.sim:initiator";
    std::vector<IscsiTargetPortalInfo> portals_;
    std::vector<Target> targets_;
    std::vector<IscsiSessionInfo> sessions_;
    std::vector<std::wstring> persistent_;
    std::vector<IscsiInitiatorPortal> initiatorPortals_;
    std::map<std::string, std::deque<std::optional<uint32_t>>> scripts_;
    std::vector<SimIscsiCall> calls_;
    std::vector<std::string> notices_;
    uint64_t ids_ = 0;
    std::string statePath_;
    // A send-targets portal answers only where a target of the profile is
    // behind it (the profile's "onlyTargetsAnswer"); else every one does.
    bool onlyTargetsAnswer_ = false;
};

}  // namespace kto::platform
