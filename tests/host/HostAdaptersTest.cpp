// Which host adapters the initiator's portals select: matching against the
// host's Ethernet adapters, virtual adapters by their MAC prefix, families.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "host/HostAdapters.h"
#include "host/IscsiMgr.h"
#include "host/IscsiPortalList.h"
#include "host/WmiPortal.h"
#include "platform/HostProfile.h"
#include "platform/SimIscsi.h"
#include "tests/model/TraceCapture.h"

namespace {

using kto::platform::AdapterInfo;
using kto::platform::IscsiInitiatorPortal;
using kto::platform::SimAdapters;
using kto::platform::SimIscsi;

std::vector<uint8_t> bytesOf(const char* text) {
    uint8_t b[16];
    if (inet_pton(AF_INET, text, b) == 1) return {b, b + 4};
    EXPECT_EQ(inet_pton(AF_INET6, text, b), 1) << text;
    return {b, b + 16};
}

// The family follows from the byte count. An IPv4 address fills just the first four of the bytes,
// so the family has to be read along with them.
kto::platform::UnicastAddress unicast(const char* text) {
    const auto b = bytesOf(text);
    kto::platform::UnicastAddress u;
    u.family = b.size() == 16 ? kto::platform::kFamilyIPv6 : kto::platform::kFamilyIPv4;
    std::copy(b.begin(), b.end(), u.bytes.begin());
    return u;
}

// The interface index is 3 for every adapter and the description is built from the name; the trace
// "IF index: 3, desc: vm0 adapter" expected in Selection rests on both.
AdapterInfo nic(const char* name, std::array<uint8_t, 6> mac, std::vector<const char*> addresses,
                uint32_t ifType = kto::platform::kIfTypeEthernet) {
    AdapterInfo a;
    a.name = name;
    a.mac = mac;
    a.description = std::string(name) + " adapter";
    a.ifType = ifType;
    a.ifIndex = 3;
    for (const char* t : addresses) a.unicast.push_back(unicast(t));
    return a;
}

// Address type 1 goes with 4 bytes and 2 with 16. The type is set once here, so a test that
// resizes the address afterwards gets a portal whose type and length disagree.
IscsiInitiatorPortal portal(uint32_t port, const char* address) {
    IscsiInitiatorPortal p;
    p.instanceName = L"instance0";
    p.port = port;
    p.address = bytesOf(address);
    p.addressType = p.address.size() == 16 ? 2 : 1;
    return p;
}

// The first three bytes matter here: 00:50:56 and 00:16:3E are among the prefixes that
// VirtualAdapterPrefixes expects to be virtual, and 02:4B:54 is among those it expects not to be.
constexpr std::array<uint8_t, 6> kPhysical{0x02, 0x4B, 0x54, 0x00, 0x00, 0x01};
constexpr std::array<uint8_t, 6> kVmware{0x00, 0x50, 0x56, 0x11, 0x22, 0x33};
constexpr std::array<uint8_t, 6> kXen{0x00, 0x16, 0x3E, 0x11, 0x22, 0x33};

// A plain copy of what a selected adapter reports, so that one vector comparison checks count,
// order and values together.
struct Selected {
    std::wstring address;
    std::wstring description;
    uint32_t port;
    // 2 for IPv4 and 23 for IPv6, the Windows numbering; Linux's own AF_INET6 is 10.
    int32_t family;
    bool operator==(const Selected&) const = default;
};

// Runs a table of adapters and portals through GetHostAdapters. A portal is selected when its
// address bytes equal an address of an Ethernet adapter, and matches on virtual adapters count
// only if no physical adapter matched.
TEST(HostAdapters, Selection) {
    IscsiInitiatorPortal shortV6 = portal(9, "2001:db8::9");
    // Stays address type 2 with 15 bytes. The adapter in its case does own 2001:db8::9, so the
    // length is the one thing that keeps this portal out.
    shortV6.address.resize(15);
    // The port is handed through as it is: the case expects the adapter to be selected with
    // 0xFFFFFFFF as its port.
    IscsiInitiatorPortal unreadablePort = portal(0xFFFFFFFF, "192.0.2.10");
    IscsiInitiatorPortal noAddress;
    noAddress.port = 8;

    // An empty traced list means that no trace is checked, not that none may be written.
    struct Case {
        const char* name;
        std::vector<AdapterInfo> adapters;
        std::vector<IscsiInitiatorPortal> portals;
        std::vector<Selected> selected;
        std::vector<std::wstring> traced;
    };
    // In the first row both portals match an Ethernet adapter, but the eth0 match makes vm0 drop
    // out, which the "virtual NIC" trace records. The second row has no physical match, so both
    // virtual adapters are returned.
    const Case cases[] = {
        {"physical and virtual: physical only",
         {nic("eth0", kPhysical, {"192.0.2.10"}), nic("vm0", kVmware, {"192.0.2.20"})},
         {portal(1, "192.0.2.10"), portal(2, "192.0.2.20")},
         {{L"192.0.2.10", L"eth0 adapter", 1, 2}},
         {L"Adding: 192.0.2.10 eth0 adapter", L"virtual NIC", L"ethernet adapter vm0 type 6",
          L"IF index: 3, desc: vm0 adapter"}},
        {"only virtual: all, traced as virtual",
         {nic("vm0", kVmware, {"192.0.2.20"}), nic("xen0", kXen, {"192.0.2.30"})},
         {portal(2, "192.0.2.20"), portal(3, "192.0.2.30")},
         {{L"192.0.2.20", L"vm0 adapter", 2, 2}, {L"192.0.2.30", L"xen0 adapter", 3, 2}},
         {L"Adding virtual NIC: 192.0.2.20 vm0 adapter", L"Adding virtual NIC: 192.0.2.30 xen0 adapter"}},
        // A tunnel's portal matches no Ethernet adapter: never selected, and
        // it does not hide the virtual adapters.
        {"tunnel portal beside virtual adapters",
         {nic("vm0", kVmware, {"192.0.2.20"}), nic("tun0", {}, {"198.51.100.7"}, kto::platform::kIfTypeTunnel)},
         {portal(4, "198.51.100.7"), portal(2, "192.0.2.20")},
         {{L"192.0.2.20", L"vm0 adapter", 2, 2}},
         {}},
        {"tunnel portal beside a physical adapter",
         {nic("eth0", kPhysical, {"192.0.2.10"}), nic("tun0", {}, {"198.51.100.7"}, kto::platform::kIfTypeTunnel)},
         {portal(4, "198.51.100.7"), portal(1, "192.0.2.10")},
         {{L"192.0.2.10", L"eth0 adapter", 1, 2}},
         {}},
        {"IPv6 portal: family 23",
         {nic("eth0", kPhysical, {"192.0.2.10", "2001:db8::10"})},
         {portal(1, "192.0.2.10"), portal(1, "2001:db8::10")},
         {{L"192.0.2.10", L"eth0 adapter", 1, 2}, {L"2001:db8::10", L"eth0 adapter", 1, 23}},
         {L"ipv6 addr: 2001:db8::10", L"ipv4 addr: 192.0.2.10"}},
        {"IPv6 portal without 16 bytes stays unselected",
         {nic("eth0", kPhysical, {"192.0.2.10", "2001:db8::9"})},
         {shortV6, portal(1, "192.0.2.10")},
         {{L"192.0.2.10", L"eth0 adapter", 1, 2}},
         {L"IPv6 address does not contain expected number of bytes"}},
        {"portal without an address", {nic("eth0", kPhysical, {"192.0.2.10"})}, {noAddress}, {}, {L"no ip address"}},
        {"port that could not be read", {nic("eth0", kPhysical, {"192.0.2.10"})}, {unreadablePort},
         {{L"192.0.2.10", L"eth0 adapter", 0xFFFFFFFF, 2}}, {}},
        // Bytes must be equal: the IPv4-mapped form of an address is another address.
        {"no byte-equal address", {nic("eth0", kPhysical, {"::ffff:192.0.2.10", "192.0.2.11"})},
         {portal(1, "192.0.2.10")}, {}, {}},
        {"no portals", {nic("eth0", kPhysical, {"192.0.2.10"})}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kto::test::TraceCapture traces;
        SimIscsi sim;
        sim.setInitiatorPortals(c.portals);
        // The initiator is reached through a process-wide pointer, while the adapters are passed
        // to the list directly. sim dies at the end of this pass, so the previous pointer must be
        // back before then.
        auto* previous = kto::platform::setIscsiInitiator(&sim);
        SimAdapters adapters(c.adapters);
        CIscsiPortalList list(adapters);
        IktoHostAdapterList out;
        EXPECT_EQ(list.GetHostAdapters(out), 0);
        kto::platform::setIscsiInitiator(previous);

        std::vector<Selected> got;
        for (const auto& a : out) {
            got.push_back({a->getAddress(), a->getDescription(), a->getPort(), a->getAddrFamily()});
            // Being selected says nothing about reachability; the flag has to be still unset at
            // this point.
            EXPECT_FALSE(a->isPingable());
        }
        EXPECT_EQ(got, c.selected);
        EXPECT_EQ(list.portals().size(), c.portals.size());  // unreadable portals stay in the list
        for (const auto& line : c.traced) EXPECT_TRUE(traces.contains(line)) << line;
    }
}

// The two sources fail in different ways: a failed adapter listing comes back as the return value,
// a failed portal query as an exception. Both must leave out empty.
TEST(HostAdapters, Failures) {
    kto::test::TraceCapture traces;
    SimIscsi sim;
    sim.setInitiatorPortals({portal(1, "192.0.2.10")});
    auto* previous = kto::platform::setIscsiInitiator(&sim);

    // The adapter listing fails: its status, nothing selected.
    SimAdapters broken({nic("eth0", kPhysical, {"192.0.2.10"})}, ENOMEM);
    CIscsiPortalList list(broken);
    IktoHostAdapterList out;
    // ENOMEM is 12, or 0x0C, and goes into the low 16 bits of 0x80070000, which gives 0x8007000C.
    // The cast is needed because the status is signed.
    EXPECT_EQ(list.GetHostAdapters(out), static_cast<int32_t>(0x8007000Cu));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(traces.contains(L"GetAdaptersAddresses failed hr = 0x8007000c", 1));

    // The initiator cannot say its portals: thrown as its status.
    sim.script(kto::platform::sim_iscsi::kReportInitiatorPortals, {0x80070426u});
    SimAdapters fine({nic("eth0", kPhysical, {"192.0.2.10"})});
    // A fresh list over a working adapter listing, so the failure below can come from the portal
    // query alone.
    CIscsiPortalList list2(fine);
    // ADD_FAILURE does not leave the function, so the initiator is restored at the end even when
    // nothing was thrown.
    try {
        list2.GetHostAdapters(out);
        ADD_FAILURE() << "no exception";
    } catch (int32_t hr) {
        EXPECT_EQ(static_cast<uint32_t>(hr), 0x80070426u);
    }
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(traces.contains(L"MSiSCSI_PortalInfoClass wbem query failed. hr = 0x80070426", 1));
    // sim is a local of this test; without this the process-wide pointer would outlive it.
    kto::platform::setIscsiInitiator(previous);
}

TEST(HostAdapters, VirtualAdapterPrefixes) {
    const std::array<uint8_t, 3> virtualPrefixes[] = {{0x00, 0x05, 0x69}, {0x00, 0x0C, 0x29}, {0x00, 0x50, 0x56},
                                                      {0x00, 0x1C, 0x42}, {0x00, 0x03, 0xFF}, {0x00, 0x0F, 0x4B},
                                                      {0x00, 0x16, 0x3E}, {0x08, 0x00, 0x27}};
    for (const auto& p : virtualPrefixes) EXPECT_TRUE(isVirtualAdapterMac({p[0], p[1], p[2], 1, 2, 3}));
    // Near misses: 00:50:57 and 08:00:28 are one past a listed prefix, and 50:56:00 is 00:50:56
    // shifted by a byte. All three leading bytes must match, and in their places.
    const std::array<uint8_t, 6> physical[] = {
        {0x00, 0x50, 0x57, 0, 0, 1}, {0x08, 0x00, 0x28, 0, 0, 1}, {0x00, 0x00, 0x00, 0, 0, 0},
        {0x02, 0x4B, 0x54, 0, 0, 1}, {0x50, 0x56, 0x00, 0, 0, 1},
    };
    for (const auto& m : physical) EXPECT_FALSE(isVirtualAdapterMac(m));
}

TEST(HostAdapters, AddressText) {
    kto::platform::UnicastAddress other;
    // A family that is neither IPv4 nor IPv6 must give the same text as having no address at all.
    other.family = 99;
    EXPECT_EQ(portalAddressText(unicast("192.0.2.1")), L"192.0.2.1");
    EXPECT_EQ(portalAddressText(unicast("2001:db8::1")), L"2001:db8::1");
    EXPECT_EQ(portalAddressText(other), L"(unknown)");
    EXPECT_EQ(portalAddressText(std::nullopt), L"(unknown)");
}

// Sets KTO_HOST_PROFILE to a file for a scope.
struct ProfileFile {
    // The process id keeps test programs running side by side apart. Within one process the name
    // is fixed, so two of these objects must not be alive together.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kto-host-adapters-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary that closes at the end of its statement, so the whole text is on
    // disk before select makes the profile load.
    explicit ProfileFile(const std::string& text) {
        std::ofstream(path) << text;
        select(path.string());
    }
    // The variable goes first, so that the reload no longer finds this file. The process-wide
    // pointer is cleared here because the initiator member is destroyed right after this body.
    ~ProfileFile() {
        ::unsetenv("KTO_HOST_PROFILE");
        kto::platform::reloadHostProfile();
        kto::platform::setIscsiInitiator(nullptr);
        std::filesystem::remove(path);
    }
    // The process makes its default initiator once; each profile installs
    // the one it selects for as long as it is in force.
    void select(const std::string& file) {
        ::setenv("KTO_HOST_PROFILE", file.c_str(), 1);
        // Has to run after the variable is set and before the initiator is made, which is built
        // from the loaded profile.
        kto::platform::reloadHostProfile();
        // On a second select this frees the earlier initiator, so the process-wide pointer must be
        // set again straight after.
        initiator = kto::platform::makeIscsiFromHostProfile();
        kto::platform::setIscsiInitiator(initiator.get());
    }
    // Owns the object that the process-wide pointer names; setIscsiInitiator is given a raw
    // pointer.
    std::unique_ptr<kto::platform::Iscsi> initiator;
};

TEST(HostAdapters, FromTheHostProfile) {
    ProfileFile profile(R"({
      "adapters": [
        {"name": "eth0", "mac": "02:4b:54:00:00:01", "description": "physical Ethernet adapter",
         "addresses": ["203.0.113.5", "fe80::4b:54ff:fe00:1"]},
        {"name": "vm0", "mac": "00-50-56-00-00-02", "description": "virtual Ethernet adapter",
         "addresses": ["203.0.113.133"]},
        {"name": "tun0", "type": 131, "addresses": ["198.51.100.5"]}
      ],
      "initiator": {"initiatorPortals": [
        {"instance": "a", "port": 2, "type": 1, "address": "203.0.113.5"},
        {"instance": "a", "port": 2, "type": 2, "address": "fe80::4b:54ff:fe00:1"},
        {"instance": "a", "port": 3, "type": 1, "address": "203.0.113.133"},
        {"instance": "a", "port": 4, "type": 1, "address": "198.51.100.5"}]}
    })");
    CIscsiPortalList list;
    IktoHostAdapterList out;
    EXPECT_EQ(list.GetHostAdapters(out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->getAddress(), L"203.0.113.5");
    EXPECT_EQ(out[0]->getDescription(), L"physical Ethernet adapter");
    EXPECT_EQ(out[0]->getPort(), 2u);
}

// The example profile end to end: its physical adapter is chosen, and quick
// connect logs in over it after the scripted busy answer.
TEST(HostAdapters, ExampleProfileQuickConnect) {
    // The empty profile serves to get the cleanup. The next line switches to the example file, and
    // the destructor still removes just the temporary one.
    ProfileFile profile("{}");
    profile.select(KTO_HOST_PROFILES_DIR "/initiator.json");
    kto::test::TraceCapture traces;
    CIscsiPortalList list;
    IktoHostAdapterList adapters;
    EXPECT_EQ(list.GetHostAdapters(adapters), 0);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0]->getAddress(), L"203.0.113.5");
    EXPECT_EQ(adapters[0]->getPort(), 2u);

    CIscsiMgr mgr;
    std::wstring message;
    EXPECT_EQ(mgr.QuickConnectTarget2(L"203.0.113.20", adapters, message), 0u);
    // A login that worked at once would also end in status 0; the word "retry" is what shows that
    // a second attempt was made.
    EXPECT_TRUE(traces.contains(L"LoginIScsiTarget (retry) logged into \"iqn.2002-03.test.array:demo001.a0\"", 2));
    EXPECT_TRUE(traces.contains(L"status 0x00000000", 2));
}

// The four texts break at different depths: a MAC, an address octet above 255, an object where an
// array belongs, and the JSON itself. Each must give EINVAL and no adapters, not the adapters of
// the machine the test runs on.
TEST(HostAdapters, ABadProfileSectionNeverListsTheHost) {
    for (const char* text : {R"({"adapters": [{"name": "eth0", "mac": "not a mac"}]})",
                             R"({"adapters": [{"name": "eth0", "addresses": ["300.1.1.1"]}]})",
                             R"({"adapters": {"name": "eth0"}})", "{ not json"}) {
        ProfileFile profile(text);
        // Capture starts after the profile was loaded, so the level 1 message checked below has to
        // come from making or listing the adapters.
        kto::test::TraceCapture traces;
        const auto listing = makeHostAdapters()->list();
        EXPECT_EQ(listing.status, EINVAL) << text;
        EXPECT_TRUE(listing.adapters.empty());
        EXPECT_FALSE(traces.messages(1).empty());
    }
}

}  // namespace
