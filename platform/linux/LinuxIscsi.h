#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Iscsi.h"

// The Linux initiator: SendTargets discovery with libiscsi (userspace, so it
// works without the kernel's iSCSI transport), open-iscsi's discovery and node
// databases, logins and sessions through iscsiadm.
namespace kto::platform {

namespace open_iscsi {
struct NodeEntry;
}

struct LinuxIscsiConfig {
    std::string configDir = "/etc/iscsi";           // initiatorname.iscsi, nodes/, send_targets/, ifaces/
    std::string iscsiadm = "/usr/sbin/iscsiadm";
    std::string transportDir = "/sys/class/iscsi_transport";  // present when the kernel can log in
    std::string lockDir = "/run/lock/iscsi";        // open-iscsi's database lock
    std::chrono::milliseconds discoveryLimit{10000};  // one SendTargets exchange
    std::chrono::milliseconds loginLimit{30000};      // one login (check or iscsiadm)
    std::chrono::milliseconds commandLimit{15000};    // any other iscsiadm run
    std::chrono::milliseconds recordsLimit{120000};   // all node records one refresh or added portal writes
};

class LinuxIscsi final : public Iscsi {
public:
    explicit LinuxIscsi(LinuxIscsiConfig config);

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

    void limitTargetAddresses(std::vector<IscsiTargetPortal> portals) override;
    std::vector<std::string> takeNotices() override;

private:
    uint32_t nodeName(std::string& name);
    uint32_t run(std::vector<std::string> args, std::string& out, bool noneIsEmpty = false);
    uint32_t nodes(std::vector<open_iscsi::NodeEntry>& rows);
    // `allowed`: the addresses its answer may name (see limitTargetAddresses).
    uint32_t rediscover(const std::string& address, uint16_t port, const IscsiLoginOptions* options, bool addPortal,
                        std::chrono::steady_clock::time_point recordsBy,
                        const std::vector<std::pair<std::string, uint16_t>>& allowed);
    // The addresses answers may name: the limit, else the send-targets
    // portals (`discovery`) and the portal asked.
    std::vector<std::pair<std::string, uint16_t>> allowedAddresses(const std::vector<std::pair<std::string, uint16_t>>& discovery,
                                                                  const std::string& address, uint16_t port);
    uint32_t recordTarget(const std::string& name, const std::string& address, uint16_t port, int64_t tpgt,
                          const std::string& discoveryAddress, uint16_t discoveryPort, const std::string& iface);
    uint32_t bindIface(uint32_t initiatorPortNumber, std::string& iface);
    uint32_t writeAuth(const std::vector<std::string>& files, const IscsiLoginOptions* options);
    uint32_t logIn(const std::string& target, uint32_t initiatorPortNumber, const IscsiTargetPortal* portal,
                   const IscsiLoginOptions* options, bool persistent, uint64_t& sid);
    void notice(std::string text);

    LinuxIscsiConfig config_;
    std::mutex noticesMutex_;  // the backend is process-wide; callers may be on any thread
    std::vector<std::string> notices_;
    std::vector<std::pair<std::string, uint16_t>> limit_;  // numeric host, port
};

}  // namespace kto::platform
