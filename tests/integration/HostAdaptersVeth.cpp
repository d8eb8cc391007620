// The host's adapters as the Linux adapter listing reports them (unicast
// addresses with the library's family codes, interface types) and the host
// adapters the Linux initiator's portals select from them, read with
// getifaddrs in a namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>

#include "host/IscsiPortalList.h"
#include "platform/Adapters.h"
#include "platform/Iscsi.h"
#include "platform/Platform.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using kto::platform::UnicastAddress;

namespace {

UnicastAddress parse(const char* text) {
    UnicastAddress u;
    if (inet_pton(AF_INET, text, u.bytes.data()) == 1) {
        u.family = kto::platform::kFamilyIPv4;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, text, u.bytes.data()), 1) << text;
        u.family = kto::platform::kFamilyIPv6;
    }
    return u;
}

const kto::platform::AdapterInfo* named(const kto::platform::AdapterList& l, const std::string& name) {
    for (const auto& a : l.adapters)
        if (a.name == name) return &a;
    return nullptr;
}

bool holds(const kto::platform::AdapterInfo& a, const UnicastAddress& u) {
    return std::find(a.unicast.begin(), a.unicast.end(), u) != a.unicast.end();
}

// The host namespace's links: the veth with 192.0.2.10 and 2001:db8::10, and
// a tun device "ktotun0" (up) with 198.51.100.7 where the machine has tun
// devices. Gives whether the tunnel is there.
bool addLinks(NetnsLab& lab) {
    const std::string eth = lab.hostIfaces()[0];
    EXPECT_EQ(lab.runInHost({"ip", "addr", "add", "192.0.2.10/24", "dev", eth}), 0);
    // The lab turns IPv6 off in its namespaces; this link needs it.
    EXPECT_EQ(lab.runInHost({"sysctl", "-q", "-w", "net.ipv6.conf." + eth + ".disable_ipv6=0"}), 0);
    EXPECT_EQ(lab.runInHost({"ip", "-6", "addr", "add", "2001:db8::10/64", "dev", eth, "nodad"}), 0);
    return lab.runInHost({"ip", "tuntap", "add", "dev", "ktotun0", "mode", "tun"}) == 0 &&
           lab.runInHost({"ip", "addr", "add", "198.51.100.7/32", "dev", "ktotun0"}) == 0 &&
           lab.runInHost({"ip", "link", "set", "ktotun0", "up"}) == 0;
}

TEST(HostAdaptersVeth, AddressesFamiliesAndTypes) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    const std::string eth = lab.hostIfaces()[0];
    const bool tunnel = addLinks(lab);
    auto host = lab.inHost();

    const kto::platform::AdapterList list = kto::platform::makeLinuxAdapters()->list();
    ASSERT_EQ(list.status, 0);

    const auto* e = named(list, eth);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ifType, kto::platform::kIfTypeEthernet);
    EXPECT_NE(e->ifIndex, 0u);
    EXPECT_TRUE(holds(*e, parse("192.0.2.10")));
    EXPECT_TRUE(holds(*e, parse("2001:db8::10")));
    EXPECT_EQ(e->mac, lab.hostMac(0));

    const auto* lo = named(list, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->ifType, kto::platform::kIfTypeLoopback);

    if (!tunnel) GTEST_SKIP() << "no tun device here (/dev/net/tun missing), tunnel case not checked";
    const auto* t = named(list, "ktotun0");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ifType, kto::platform::kIfTypeTunnel);
    EXPECT_TRUE(holds(*t, parse("198.51.100.7")));
}

// The host adapters the Linux initiator's own portals select on a host whose
// links are an Ethernet-framed veth, loopback and a tunnel: the veth's
// addresses, each with its interface index as port; never the tunnel's, and
// never a link-local one (its address alone, without the zone, names no
// path).
TEST(HostAdaptersVeth, LinuxInitiatorPortalsSelectTheEthernetAddresses) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    const std::string eth = lab.hostIfaces()[0];
    const bool tunnel = addLinks(lab);
    EXPECT_EQ(lab.runInHost({"ip", "-6", "addr", "add", "fe80::10/64", "dev", eth, "nodad"}), 0);
    auto host = lab.inHost();

    const auto initiator = kto::platform::makeLinuxIscsi();
    kto::platform::ScopedBackend<kto::platform::Iscsi> installed(*initiator, &kto::platform::setIscsiInitiator);
    const auto adapters = kto::platform::makeLinuxAdapters();
    CIscsiPortalList list(*adapters);
    IktoHostAdapterList out;
    ASSERT_EQ(list.GetHostAdapters(out), 0);

    const unsigned index = if_nametoindex(eth.c_str());
    std::vector<std::pair<std::wstring, int32_t>> got;
    for (const auto& a : out) {
        got.emplace_back(a->getAddress(), a->getAddrFamily());
        EXPECT_EQ(a->getPort(), index);
        EXPECT_EQ(a->getDescription(), L"virtual Ethernet adapter");
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::wstring, int32_t>>{{L"192.0.2.10", 2}, {L"2001:db8::10", 23}}));
    if (!tunnel) GTEST_SKIP() << "no tun device here (/dev/net/tun missing), tunnel case not checked";
    bool tunnelPortal = false;
    for (const auto& p : list.portals())
        if (p->address && p->address->bytes[0] == 198 && p->address->family == kto::platform::kFamilyIPv4) tunnelPortal = true;
    EXPECT_TRUE(tunnelPortal) << "the initiator offers the tunnel's address; only the selection leaves it out";
}

}  // namespace
