#include "tools/ktoconfig/connect/ConnectPlan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace kto::cli::connect {

// inet_pton returns 1 only for a full dotted quad. ntohl puts the first octet in the top bits,
// which the masks and shifts below depend on.
std::optional<uint32_t> parseIpv4(const std::string& text) {
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::optional<int> prefixOf(const std::string& netmask) {
    const auto m = parseIpv4(netmask);
    if (!m || *m == 0) return std::nullopt;
    const uint32_t inverted = ~*m;
    if ((inverted & (inverted + 1)) != 0) return std::nullopt;  // not contiguous
    int bits = 0;
    // Shifts until the last leading one has dropped out, so the mask ending in .128 counts 25.
    // With zero refused above, the result lies between 1 and 32.
    for (uint32_t v = *m; v; v <<= 1) ++bits;
    return bits;
}

namespace {

// Shifting a 32-bit value by 32 is undefined, so prefix 0 needs its own case. Prefix 25 shifts by
// 7 and gives 0xFFFFFF80.
uint32_t maskOf(int prefix) { return prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix); }

std::string ipv4Text(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

bool sameAddress(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A host address of its subnet: neither the subnet's own number nor its
// broadcast address (a /31 or /32 has no such pair).
bool isHostAddress(uint32_t address, int prefix) {
    // Zero stands for "no address" and must be refused before the /31 shortcut below would accept
    // it.
    if (address == 0) return false;
    if (prefix >= 31) return true;
    // With /25, a last octet of 128 leaves host part 0 (the subnet's number) and 127 leaves 127,
    // equal to ~mask (its broadcast address). Both are refused.
    const uint32_t host = address & ~maskOf(prefix);
    return host != 0 && host != ~maskOf(prefix);
}

// The address has already been parsed successfully when a candidate is stored; the netmask may
// still be unusable.
struct Candidate {
    std::string address;
    std::string netmask;  // the port's, else its domain's
};

// A domain's own address when it is a host address of its subnet,
// otherwise each of its ports' addresses.
std::vector<Candidate> candidatesOf(const std::vector<ReportedFaultDomain>& faultDomains) {
    std::vector<Candidate> candidates;
    for (const auto& fd : faultDomains) {
        const auto address = parseIpv4(fd.address);
        const auto prefix = prefixOf(fd.netmask);
        if (address && prefix && isHostAddress(*address, *prefix)) {
            candidates.push_back({fd.address, fd.netmask});
            continue;
        }
        for (const auto& p : fd.ports) {
            const auto a = parseIpv4(p.address);
            if (!a || *a == 0) continue;  // a port without an address carries no portal
            candidates.push_back({p.address, prefixOf(p.netmask) ? p.netmask : fd.netmask});
        }
    }
    return candidates;
}

}  // namespace

bool samePortal(const PortalRef& a, const PortalRef& b) { return a.port == b.port && sameAddress(a.address, b.address); }

std::vector<PortalRef> discoveryPortals(const std::vector<ReportedFaultDomain>& faultDomains, uint16_t port) {
    std::vector<PortalRef> out;
    for (const auto& c : candidatesOf(faultDomains)) {
        const PortalRef portal{c.address, port};
        if (std::none_of(out.begin(), out.end(), [&](const PortalRef& s) { return samePortal(s, portal); }))
            out.push_back(portal);
    }
    return out;
}

Plan buildPlan(const PlanInput& in) {
    const std::vector<Candidate> candidates = candidatesOf(in.faultDomains);

    Plan plan;
    std::vector<PortalRef> seen;
    for (const auto& c : candidates) {
        const PortalRef portal{c.address, in.port};
        if (std::any_of(seen.begin(), seen.end(), [&](const PortalRef& s) { return samePortal(s, portal); })) continue;
        seen.push_back(portal);
        const uint32_t address = *parseIpv4(c.address);
        const auto prefix = prefixOf(c.netmask);
        if (!prefix) {
            plan.unreachable.push_back({portal, "the array reports no netmask for it, so no adapter can be matched"});
            continue;
        }
        const uint32_t mask = maskOf(*prefix);
        const std::string subnet = ipv4Text(address & mask) + "/" + std::to_string(*prefix);
        PlannedPortal planned{portal, subnet, false, {}};
        for (const auto& a : in.adapters) {
            const auto own = a.ipv4 ? parseIpv4(a.address) : std::nullopt;
            if (own && *own != address && (*own & mask) == (address & mask)) planned.adapters.push_back(a);
        }
        if (planned.adapters.empty()) {
            plan.unreachable.push_back({portal, "no IPv4 adapter of this host is on " + subnet});
            continue;
        }
        planned.known = std::any_of(in.knownPortals.begin(), in.knownPortals.end(),
                                    [&](const PortalRef& k) { return samePortal(k, portal); });
        plan.portals.push_back(std::move(planned));
    }
    plan.targets = planLogins(plan.portals, in.targets, in.sessions);
    return plan;
}

std::vector<PlannedTarget> planLogins(const std::vector<PlannedPortal>& portals,
                                      const std::vector<KnownTarget>& targets, const std::vector<Session>& sessions) {
    std::vector<PlannedTarget> out;
    for (const auto& t : targets) {
        for (const auto& p : portals) {
            if (std::none_of(t.portals.begin(), t.portals.end(), [&](const PortalRef& r) { return samePortal(r, p.portal); }))
                continue;
            PlannedTarget planned{t.name, p.portal, {}};
            for (const auto& a : p.adapters) {
                // A session whose initiator address is unknown counts for each adapter of its
                // portal: with two adapters, both logins are marked present.
                const bool present = std::any_of(sessions.begin(), sessions.end(), [&](const Session& s) {
                    return s.target == t.name && samePortal(s.portal, p.portal) &&
                           (s.initiatorAddress.empty() || sameAddress(s.initiatorAddress, a.address));
                });
                // Existing logins stay in the list with the flag set, so the caller must look at
                // `present` before acting.
                planned.logins.push_back({a, present});
            }
            out.push_back(std::move(planned));
        }
    }
    return out;
}

}  // namespace kto::cli::connect
