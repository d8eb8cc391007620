#include "platform/linux/LinuxIscsi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/IscsiBackend.h"
#include "platform/Utf8.h"
#include "platform/linux/Posix.h"

namespace kto::platform {

using iscsi_backend::fail;
using iscsi_backend::ok;

LinuxIscsi::LinuxIscsi(LinuxIscsiConfig config) : config_(std::move(config)) {}

uint32_t LinuxIscsi::getInitiatorNodeName(wchar_t* buffer) {
    buffer[0] = L'\0';
    const std::string path = config_.configDir + "/initiatorname.iscsi";
    std::string text;
    if (const int e = posix::readFile(path, text); e != 0)
        return fail(iscsi::kServiceNotActive, "cannot read " + path + ": " + std::strerror(e));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);
        if (line.rfind("InitiatorName=", 0) != 0) continue;
        std::string name = line.substr(std::strlen("InitiatorName="));
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ' || name.back() == '\t')) name.pop_back();
        const std::wstring wide = fromUtf8(name);
        std::string why;
        if (checkIscsiName(wide, why) != 0) return fail(iscsi::kNonSpecificError, path + ": " + why);
        std::copy(wide.begin(), wide.end(), buffer);
        buffer[wide.size()] = L'\0';
        return ok();
    }
    return fail(iscsi::kNonSpecificError, path + " names no InitiatorName");
}

uint32_t LinuxIscsi::reportInitiatorPortals(std::vector<IscsiInitiatorPortal>& portals) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(iscsi::kFail, std::string("getifaddrs: ") + std::strerror(errno));
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        IscsiInitiatorPortal p;
        p.instanceName = fromUtf8(a->ifa_name);
        const unsigned index = ::if_nametoindex(a->ifa_name);
        p.port = index ? index : iscsi::kAnyInitiatorPort;
        if (a->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
            p.addressType = 1;
            p.address.assign(b, b + 4);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_MULTICAST(&in6->sin6_addr)) continue;
            const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
            p.addressType = 2;
            p.address.assign(b, b + 16);
        } else {
            continue;
        }
        portals.push_back(std::move(p));
    }
    ::freeifaddrs(list);
    return ok();
}

std::unique_ptr<Iscsi> makeLinuxIscsi() { return std::make_unique<LinuxIscsi>(LinuxIscsiConfig{}); }

}  // namespace kto::platform

namespace kto::platform {
// Filled in by the open-iscsi and libiscsi pieces that follow.
#define KTO_NOT_YET return fail(iscsi::kServiceNotActive, "the Linux initiator does not do this yet")
uint32_t LinuxIscsi::reportSendTargetPortals(uint32_t&, IscsiTargetPortalInfo*) { KTO_NOT_YET; }
uint32_t LinuxIscsi::addSendTargetPortal(uint32_t, const IscsiTargetPortal&, const IscsiLoginOptions*) { KTO_NOT_YET; }
uint32_t LinuxIscsi::reportTargets(bool, uint32_t&, wchar_t*) { KTO_NOT_YET; }
uint32_t LinuxIscsi::getTargetDiscoveryMechanisms(const std::wstring&, uint32_t&, wchar_t*) { KTO_NOT_YET; }
uint32_t LinuxIscsi::getTargetPortalGroups(const std::wstring&, const std::wstring&, uint32_t&, IscsiTargetPortalGroup*) { KTO_NOT_YET; }
uint32_t LinuxIscsi::loginTarget(const std::wstring&, bool, uint32_t, const IscsiTargetPortal*, const IscsiLoginOptions*, bool, IscsiSessionId&, IscsiConnectionId&) { KTO_NOT_YET; }
uint32_t LinuxIscsi::getSessionList(uint32_t&, uint32_t&, IscsiSessionInfo*) { KTO_NOT_YET; }
uint32_t LinuxIscsi::addConnection(const IscsiSessionId&, uint32_t, const IscsiTargetPortal*, const IscsiLoginOptions*, IscsiConnectionId&) { KTO_NOT_YET; }
#undef KTO_NOT_YET
}  // namespace kto::platform
