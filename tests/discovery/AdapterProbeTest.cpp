/*
 * Checks how network adapters reported by the system are joined with the devices a capture library
 * offers, and how the resulting linked records behave. The tests feed fixed lists through
 * SimAdapters and StaticDeviceSource into CArvAdapterProbe, whose run() hands back an owning
 * pointer to the first record, or null on failure. The helpers build the inputs and flatten the
 * chain into rows that compare by value. The last test works on the records directly, covering
 * copying and the release of a very long chain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/AdapterProbe.h"

using kto::link::CaptureDevice;
using kto::link::StaticDeviceSource;
using kto::platform::AdapterInfo;
using kto::platform::SimAdapters;

namespace {

// The last MAC byte serves as the adapter's mark, so a row shows which adapter a record was really
// filled from. An empty description is replaced by one made from the name, such as "eth0 adapter".
AdapterInfo ethernet(const std::string& name, uint8_t last, std::string description = "") {
    AdapterInfo a;
    a.name = name;
    a.mac = {0x02, 0x00, 0x00, 0x00, 0x00, last};
    a.description = description.empty() ? name + " adapter" : description;
    a.hardwareType = 1;
    a.up = true;
    return a;
}

// Both the loopback flag and the hardware type differ from an Ethernet adapter, so a test using
// this does not show which of the two caused the skip.
AdapterInfo loopback() {
    AdapterInfo a = ethernet("lo", 0);
    a.loopback = true;
    a.hardwareType = 772;
    return a;
}

CaptureDevice device(const std::string& name, bool isLoopback = false) { return {name, "", isLoopback}; }

struct Row {
    std::string adapter, device, description;
    uint8_t macLast;
    bool operator==(const Row&) const = default;
};

// Only borrows the chain, which stays owned by the caller. A null head gives an empty vector, so a
// probe without matches can be compared like any other case.
std::vector<Row> rows(const AdapterEntry* e) {
    std::vector<Row> out;
    for (; e; e = e->next.get()) out.push_back({e->adapterName, e->deviceName, e->description, e->macAddress[5]});
    return out;
}

}  // namespace

TEST(AdapterProbe, JoinsByExactNameInCaptureOrder) {
    struct Case {
        const char* name;
        std::vector<AdapterInfo> adapters;
        std::vector<CaptureDevice> devices;
        std::vector<Row> expected;
    } cases[] = {
        {"capture order wins over the system's",
         {ethernet("eth0", 1), ethernet("eth1", 2), ethernet("eth2", 3)},
         {device("eth2"), device("eth0"), device("eth1")},
         {{"eth2", "eth2", "eth2 adapter", 3}, {"eth0", "eth0", "eth0 adapter", 1}, {"eth1", "eth1", "eth1 adapter", 2}}},
        {"eth10 never pairs with eth1",
         {ethernet("eth1", 1), ethernet("eth10", 10)},
         {device("eth10"), device("eth1")},
         {{"eth10", "eth10", "eth10 adapter", 10}, {"eth1", "eth1", "eth1 adapter", 1}}},
        {"a device without an adapter of its name is left out",
         {ethernet("eth1", 1)},
         {device("eth10"), device("any"), device("bluetooth-monitor"), device("eth1")},
         {{"eth1", "eth1", "eth1 adapter", 1}}},
        {"loopback and non-Ethernet are skipped",
         {loopback(), ethernet("eth0", 1), [] { auto a = ethernet("wg0", 5); a.hardwareType = 65534; return a; }()},
         {device("lo", true), device("wg0"), device("eth0")},
         {{"eth0", "eth0", "eth0 adapter", 1}}},
        {"nothing matches", {ethernet("eth0", 1)}, {device("usbmon1"), device("nflog")}, {}},
    };
    // In the skip case wg0 is up, not loopback and present in both lists, so its hardware type
    // alone must keep it out. The expected descriptions are the adapters' own texts.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimAdapters adapters(c.adapters);
        StaticDeviceSource devices(c.devices);
        CArvAdapterProbe probe(adapters, devices);
        std::unique_ptr<AdapterEntry> list = probe.run();
        EXPECT_EQ(rows(list.get()), c.expected);
    }
}

TEST(AdapterProbe, CutsLongTextsTo255) {
    // All texts exceed the limit, and the 260-character name is the same on both sides so that the
    // pair still joins.
    std::string longText(300, 'd');
    std::string longName(260, 'n');
    SimAdapters adapters({ethernet(longName, 1, longText)});
    StaticDeviceSource devices({device(longName)});
    // The probe is a temporary that is gone after this statement; the list owns its records and
    // remains valid for the checks below.
    auto list = CArvAdapterProbe(adapters, devices).run();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->description, std::string(255, 'd'));
    EXPECT_EQ(list->adapterName, std::string(255, 'n'));
    EXPECT_EQ(list->deviceName, std::string(255, 'n'));

    // A cut never splits a multi-byte character: 254 ASCII bytes, then "é".
    EXPECT_EQ(AdapterEntry::cut(std::string(254, 'x') + "\xC3\xA9zz"), std::string(254, 'x'));
}

// Each case breaks one source only, while the other still offers eth0, so the null result can come
// from nothing but that failure.
TEST(AdapterProbe, FailuresGiveNoList) {
    struct Case {
        const char* name;
        SimAdapters adapters;
        StaticDeviceSource devices;
    } cases[] = {
        {"adapter query fails", SimAdapters({ethernet("eth0", 1)}, 5), StaticDeviceSource({device("eth0")})},
        {"no adapters at all", SimAdapters(std::vector<AdapterInfo>{}), StaticDeviceSource({device("eth0")})},
        {"device list fails", SimAdapters({ethernet("eth0", 1)}), StaticDeviceSource::failing("no permission")},
        {"no capture devices", SimAdapters({ethernet("eth0", 1)}), StaticDeviceSource({})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CArvAdapterProbe(c.adapters, c.devices).run(), nullptr);
    }
}

TEST(AdapterEntryRecord, CopiesAloneAndFreesLongLists) {
    AdapterEntry head({1, 2, 3, 4, 5, 6}, nullptr, "dev0", "desc");
    // The constructor that takes a next pointer in second place sets the device name and
    // description but leaves the adapter name empty.
    EXPECT_EQ(head.adapterName, "");
    head.next = std::make_unique<AdapterEntry>(kto::link::MacAddress{}, "b", "b", "b");
    AdapterEntry copy = head;
    EXPECT_EQ(copy.deviceName, "dev0");
    EXPECT_EQ(copy.macAddress[5], 6);
    // Each record is the sole owner of its successor, so a copy takes the fields and starts with
    // no successor instead of sharing or cloning the chain.
    EXPECT_EQ(copy.next, nullptr);

    // Deleting a very long list must not recurse once per record.
    auto list = std::make_unique<AdapterEntry>();
    // A raw pointer to the last record makes each append a single step; ownership stays with the
    // chain that starts at list.
    AdapterEntry* tail = list.get();
    for (int i = 0; i < 200000; ++i) {
        tail->next = std::make_unique<AdapterEntry>();
        tail = tail->next.get();
    }
    // There is nothing to assert afterwards: returning from here is the check. Plain nested
    // unique_ptr destruction would go about 200000 calls deep and could exhaust the stack, which
    // would end the whole test program, so the chain has to be taken apart in a loop.
    list.reset();
}
