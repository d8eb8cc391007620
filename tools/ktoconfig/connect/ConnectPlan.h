#pragma once
// What `ktoconfig connect` would do to join an array to this host: the
// discovery portals from the fault domains its controllers report, the host
// adapters that reach each one, and the logins per target and adapter, with
// what already exists left alone. Pure: every input is given, nothing is
// asked of the host or the array here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kto::cli::connect {

inline constexpr uint16_t kIscsiPort = 3260;

// A fault domain as one controller reports it (both controllers of a pair
// report theirs; the same domain may come twice).
struct ReportedPort {
    std::string address;
    std::string netmask;
};
struct ReportedFaultDomain {
    int32_t id = 0;
    std::string address;
    std::string netmask;
    std::vector<ReportedPort> ports;
};

// One IPv4 or IPv6 address the host's initiator can use.
struct Adapter {
    std::string name;     // the network interface ("kto0"); the address when unknown
    std::string address;
    uint32_t port = 0;    // the initiator port number
    bool ipv4 = true;
};

struct PortalRef {
    std::string address;
    uint16_t port = kIscsiPort;
    bool operator==(const PortalRef&) const = default;
};

// A target the initiator knows, with the portals it is reached through.
struct KnownTarget {
    std::string name;
    std::vector<PortalRef> portals;
};

// A session the initiator has; the initiator address may be unknown (empty).
struct Session {
    std::string target;
    PortalRef portal;
    std::string initiatorAddress;
};

struct PlanInput {
    std::vector<ReportedFaultDomain> faultDomains;
    std::vector<Adapter> adapters;
    std::vector<PortalRef> knownPortals;  // the initiator's send-targets portals
    std::vector<KnownTarget> targets;
    std::vector<Session> sessions;
    uint16_t port = kIscsiPort;
};

struct PlannedPortal {
    PortalRef portal;
    std::string subnet;  // "203.0.113.0/25"
    bool known = false;  // the initiator has it already
    std::vector<Adapter> adapters;
};

struct UnreachablePortal {
    PortalRef portal;
    std::string reason;
};

struct PlannedLogin {
    Adapter adapter;
    bool present = false;  // a session through this adapter exists
};

struct PlannedTarget {
    std::string name;
    PortalRef portal;
    std::vector<PlannedLogin> logins;
};

struct Plan {
    // The record the portals were checked against ("known", "settings",
    // "accept-new") and its description for people.
    std::string recordSource;
    std::string recordDescription;
    std::vector<PlannedPortal> portals;
    std::vector<UnreachablePortal> unreachable;
    std::vector<PlannedTarget> targets;
};

// An IPv4 address in host order, or none for anything else.
std::optional<uint32_t> parseIpv4(const std::string& text);
// The prefix length of a contiguous IPv4 netmask, or none.
std::optional<int> prefixOf(const std::string& netmask);

// The same address (letter case ignored) and port.
bool samePortal(const PortalRef& a, const PortalRef& b);

// The discovery portals of the fault domains, each once, in the order
// reported (the rule of buildPlan below).
std::vector<PortalRef> discoveryPortals(const std::vector<ReportedFaultDomain>& faultDomains, uint16_t port = kIscsiPort);

// The discovery portals of the fault domains: a domain's own address when
// it is a host address of its subnet (the domain's portal), otherwise each
// of its ports' addresses; each portal once, in the order reported.
Plan buildPlan(const PlanInput& in);

// The logins for the targets known through the planned portals: per target
// and portal, one per adapter that reaches the portal.
std::vector<PlannedTarget> planLogins(const std::vector<PlannedPortal>& portals,
                                      const std::vector<KnownTarget>& targets, const std::vector<Session>& sessions);

}  // namespace kto::cli::connect
