/*
 * Checks how buildPlan turns reported fault domains, host adapters, known portals, targets and
 * sessions into portals to add and logins to make. The two domain helpers build the input, and
 * lines() flattens the resulting plan into text that is compared as a whole, so order and number
 * of lines count too. No array or initiator is involved. A second test covers the netmask and
 * address parsing on its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ktoconfig/connect/ConnectPlan.h"

namespace {

using namespace kto::cli::connect;

const Adapter kA{"kto0", "203.0.113.5", 7, true};
const Adapter kB{"kto1", "203.0.113.133", 8, true};
const std::string kMask = "255.255.255.128";
const std::string kT = "iqn.2026-12.test.array:demo001.a";

// Here the address is a host address and is itself the portal, so no ports are listed.
ReportedFaultDomain domainPortal(int id, const std::string& address) { return {id, address, kMask, {}}; }
// Here the address is the subnet's own number (or its broadcast address), so the portals have to
// come from the ports.
ReportedFaultDomain domainOfPorts(int id, const std::string& network, std::vector<std::string> ports) {
    ReportedFaultDomain fd{id, network, kMask, {}};
    for (auto& p : ports) fd.ports.push_back({p, ""});  // the port's mask comes from its domain
    return fd;
}

// The plan as one line per fact, so a case reads as what an administrator sees.
std::vector<std::string> lines(const Plan& p) {
    // The order is fixed: portals, then unreachable ones, then logins grouped by target. Expected
    // lists have to follow it.
    std::vector<std::string> out;
    for (const auto& x : p.portals) {
        std::string l = (x.known ? "known " : "add ") + x.portal.address + ":" + std::to_string(x.portal.port) + " " +
                        x.subnet + " via";
        for (const auto& a : x.adapters) l += " " + a.name;
        out.push_back(l);
    }
    // An unreachable portal appears here with its reason and without a port.
    for (const auto& u : p.unreachable) out.push_back("unreachable " + u.portal.address + ": " + u.reason);
    for (const auto& t : p.targets)
        for (const auto& l : t.logins)
            out.push_back((l.present ? "present " : "login ") + t.name + " " + t.portal.address + " " + l.adapter.name);
    return out;
}

// `in` is filled by position: fault domains, adapters, portals the initiator knows, targets,
// sessions present, and at the end the port asked for. Cases that leave the port out expect 3260.
struct Case {
    const char* name;
    PlanInput in;
    std::vector<std::string> expected;
};

TEST(ConnectPlan, PortalsAdaptersAndLoginsFromTheFaultDomains) {
    const std::vector<KnownTarget> targets{{kT, {{"203.0.113.10", 3260}, {"203.0.113.140", 3260}}},
                                           {"iqn.2026-12.other:x", {{"198.51.100.99", 3260}}}};
    const Case cases[] = {
        {"two fault domains, two adapters on their subnets: a portal and a login each",
         {{domainPortal(1, "203.0.113.10"), domainPortal(2, "203.0.113.140")}, {kA, kB}, {}, targets, {}},
         {"add 203.0.113.10:3260 203.0.113.0/25 via kto0", "add 203.0.113.140:3260 203.0.113.128/25 via kto1",
          "login " + kT + " 203.0.113.10 kto0", "login " + kT + " 203.0.113.140 kto1"}},
        {"a domain whose address is its subnet's number: each port is a portal",
         {{domainOfPorts(1, "203.0.113.0", {"203.0.113.11", "0.0.0.0", "", "203.0.113.12"})}, {kA}, {}, {}, {}},
         {"add 203.0.113.11:3260 203.0.113.0/25 via kto0", "add 203.0.113.12:3260 203.0.113.0/25 via kto0"}},
        {"a broadcast address is no portal either",
         {{domainOfPorts(1, "203.0.113.127", {"203.0.113.11"})}, {kA}, {}, {}, {}},
         {"add 203.0.113.11:3260 203.0.113.0/25 via kto0"}},
        {"a portal no adapter reaches is reported, not skipped",
         {{domainPortal(1, "203.0.113.10"), domainPortal(2, "203.0.113.140")}, {kA}, {}, targets, {}},
         {"add 203.0.113.10:3260 203.0.113.0/25 via kto0",
          "unreachable 203.0.113.140: no IPv4 adapter of this host is on 203.0.113.128/25",
          "login " + kT + " 203.0.113.10 kto0"}},
        {"an IPv6 adapter and one holding the portal's own address reach nothing",
         {{domainPortal(1, "203.0.113.10")}, {{"kto2", "fe80::1", 9, false}, {"lo", "203.0.113.10", 1, true}}, {}, {}, {}},
         {"unreachable 203.0.113.10: no IPv4 adapter of this host is on 203.0.113.0/25"}},
        {"no netmask reported: nothing to match adapters with",
         {{{1, "203.0.113.0", "", {{"203.0.113.11", ""}}}}, {kA}, {}, {}, {}},
         {"unreachable 203.0.113.11: the array reports no netmask for it, so no adapter can be matched"}},
        {"a portal the initiator knows is left alone (letter case and port matter as they should)",
         {{domainPortal(1, "203.0.113.10"), domainPortal(2, "203.0.113.140")}, {kA, kB},
          {{"203.0.113.10", 3260}, {"203.0.113.140", 3261}}, {}, {}},
         {"known 203.0.113.10:3260 203.0.113.0/25 via kto0", "add 203.0.113.140:3260 203.0.113.128/25 via kto1"}},
        {"a session already present is not logged in again; one of unknown origin counts for the portal",
         {{domainPortal(1, "203.0.113.10"), domainPortal(2, "203.0.113.140")}, {kA, kB}, {}, targets,
          {{kT, {"203.0.113.10", 3260}, "203.0.113.5"}, {kT, {"203.0.113.140", 3260}, ""},
           {kT, {"203.0.113.10", 3261}, "203.0.113.5"}}},
         {"add 203.0.113.10:3260 203.0.113.0/25 via kto0", "add 203.0.113.140:3260 203.0.113.128/25 via kto1",
          "present " + kT + " 203.0.113.10 kto0", "present " + kT + " 203.0.113.140 kto1"}},
        {"a session through another adapter does not count for this one",
         {{domainPortal(1, "203.0.113.10")}, {kA, {"kto3", "203.0.113.6", 10, true}}, {}, targets,
          {{kT, {"203.0.113.10", 3260}, "203.0.113.6"}}},
         {"add 203.0.113.10:3260 203.0.113.0/25 via kto0 kto3", "login " + kT + " 203.0.113.10 kto0",
          "present " + kT + " 203.0.113.10 kto3"}},
        {"both controllers of a pair report the same domain: one portal",
         {{domainPortal(1, "203.0.113.10"), domainPortal(1, "203.0.113.10"),
           domainOfPorts(2, "203.0.113.128", {"203.0.113.139"}), domainOfPorts(2, "203.0.113.128", {"203.0.113.139", "203.0.113.149"})},
          {kA, kB}, {}, {}, {}},
         {"add 203.0.113.10:3260 203.0.113.0/25 via kto0", "add 203.0.113.139:3260 203.0.113.128/25 via kto1",
          "add 203.0.113.149:3260 203.0.113.128/25 via kto1"}},
        {"the port asked for names the portals",
         {{domainPortal(1, "203.0.113.10")}, {kA}, {{"203.0.113.10", 3260}}, {}, {}, 3261},
         {"add 203.0.113.10:3261 203.0.113.0/25 via kto0"}},
    };
    // EXPECT with the case name lets the remaining cases run after one has failed.
    for (const auto& c : cases) EXPECT_EQ(lines(buildPlan(c.in)), c.expected) << c.name;
}

TEST(ConnectPlan, NetmasksAndAddresses) {
    const struct {
        const char* mask;
        int prefix;  // -1: refused
    } masks[] = {{"255.255.255.128", 25}, {"255.255.255.255", 32}, {"128.0.0.0", 1},
                 {"255.0.255.0", -1}, {"0.0.0.0", -1}, {"", -1}, {"255.255.255", -1}, {"255.255.255.0 ", -1}};
    // value_or(-1) turns a refusal into the -1 of the table.
    for (const auto& m : masks) EXPECT_EQ(prefixOf(m.mask).value_or(-1), m.prefix) << m.mask;
    // The first part ends up in the highest byte: 203 = CB, 0 = 00, 113 = 71, 5 = 05. A "/25"
    // after the address makes it no address.
    EXPECT_EQ(parseIpv4("203.0.113.5").value_or(0), 0xCB007105u);
    EXPECT_FALSE(parseIpv4("203.0.113.5/25"));
}

}  // namespace
