#pragma once
#include <string>

#include "platform/Iscsi.h"

// The Linux initiator: SendTargets discovery with libiscsi (userspace, so it
// works without the kernel's iSCSI transport), open-iscsi's discovery and node
// databases, logins and sessions through iscsiadm.
namespace kto::platform {

struct LinuxIscsiConfig {
    std::string configDir = "/etc/iscsi";           // initiatorname.iscsi, nodes/, send_targets/, ifaces/
    std::string iscsiadm = "/usr/sbin/iscsiadm";
    std::string transportDir = "/sys/class/iscsi_transport";  // present when the kernel can log in
    std::string lockDir = "/run/lock/iscsi";        // open-iscsi's database lock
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

private:
    LinuxIscsiConfig config_;
};

}  // namespace kto::platform
