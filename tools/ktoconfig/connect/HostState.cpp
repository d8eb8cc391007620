#include "tools/ktoconfig/connect/HostState.h"

#include <memory>
#include <string>

#include "host/HostAdapter.h"
#include "host/HostTargetPortal.h"
#include "host/IscsiLists.h"
#include "host/IscsiMgr.h"
#include "host/IscsiPortalList.h"
#include "platform/Adapters.h"
#include "platform/Iscsi.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli::connect {
namespace {
std::string text(const std::wstring& w) { return safeText(w); }
}  // namespace

std::vector<Adapter> hostAdapters() {
    IktoHostAdapterList list;
    CIscsiPortalList().GetHostAdapters(list);
    std::vector<platform::IscsiInitiatorPortal> own;
    platform::iscsiInitiator().reportInitiatorPortals(own);
    std::vector<Adapter> out;
    for (const auto& a : list) {
        if (!a) continue;
        Adapter v{text(a->getAddress()), text(a->getAddress()), a->getPort(), a->getAddrFamily() == platform::kFamilyIPv4};
        const auto address = parseIpv4(v.address);
        for (const auto& p : own) {
            if (!address || p.port != v.port || p.addressType != 1 || p.address.size() != 4) continue;
            const uint32_t held = uint32_t{p.address[0]} << 24 | uint32_t{p.address[1]} << 16 |
                                  uint32_t{p.address[2]} << 8 | p.address[3];
            if (held == *address && !p.instanceName.empty()) v.name = text(p.instanceName);
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<PortalRef> knownPortals() {
    IktoHostTargetPortalList list;
    std::wstring message;
    CIscsiMgr().GetTargetPortals(list, message);
    std::vector<PortalRef> out;
    for (const auto& p : list)
        if (p) out.push_back({text(p->getAddress()), p->getSocket()});
    return out;
}

std::vector<Session> sessions() {
    IscsiSessionList list(platform::iscsiInitiator());
    std::vector<Session> out;
    if (list.status != 0) return out;
    for (uint32_t i = 0; i < list.count; ++i)
        for (const auto& c : list.sessions[i].connections)
            out.push_back({text(list.sessions[i].targetName), {text(c.targetAddress), c.targetSocket},
                           text(c.initiatorAddress)});
    return out;
}

std::vector<KnownTarget> knownTargets(bool refresh) {
    CIscsiMgr mgr;
    if (refresh) mgr.RefreshTargets();
    else mgr.ListTargets();
    std::vector<KnownTarget> out;
    for (const auto& name : mgr.targets()) {
        const auto groups = mgr.TargetPortalGroups(name);
        if (groups.empty()) continue;
        KnownTarget t{text(name), {}};
        for (const auto& g : groups)
            for (const auto& p : g.portals) t.portals.push_back({text(p.address), p.socket});
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace kto::cli::connect
