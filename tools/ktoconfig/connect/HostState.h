#pragma once
// What connect reads of this host before it plans: the initiator's
// adapters, the send-targets portals it knows, its sessions and the targets
// with the portals it knows each through. Read only; the plan is made from
// these by ConnectPlan.h.
#include <vector>

#include "tools/ktoconfig/connect/ConnectPlan.h"

namespace kto::cli::connect {

// The initiator's adapters, named by the interface the initiator reports
// for the same port and address.
std::vector<Adapter> hostAdapters();
std::vector<PortalRef> knownPortals();
std::vector<Session> sessions();
// `refresh` asks the send-targets portals again first.
std::vector<KnownTarget> knownTargets(bool refresh);

}  // namespace kto::cli::connect
