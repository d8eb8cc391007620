// Discovery through the real capture link over veth pairs, with ctrlsim
// answering on the far side.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "discovery/DiscoveryState.h"
#include "discovery/Hello4.h"
#include "discovery/Manager.h"
#include "tests/integration/EngineRoute.h"
#include "tests/integration/support/NetnsLab.h"
#include "tests/model/TraceCapture.h"

using namespace kto::test;
using nlohmann::json;

namespace {

// Checks how hello answers become controllers and arrays: the raw answers land in the process-wide
// discovery state, the manager keeps one controller per key, and arrays gather controllers by
// service tag. Each test builds a lab, starts the simulator with a profile and holds the object
// from inHost while the engine runs. Expected values come from that profile or are fixed in the
// test. The flood test drives CHello4 directly and the time limit test enters through _GetArrays;
// the others use CManager. Where a test reads trace lines, its TraceCapture has to exist before
// the run starts.
constexpr uint32_t kLimit = 3;

// Widens char by char, so it suits ASCII text only; a multi-byte UTF-8 character would come out as
// several wide characters.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
// Raises the letters and leaves the separators alone, because the engine is expected to report MAC
// addresses in upper case while profiles may hold lower case.
std::wstring upperMac(const std::string& s) {
    std::wstring w = wide(s);
    for (auto& ch : w) ch = static_cast<wchar_t>(std::towupper(ch));
    return w;
}

// The cast is to a reference, so a controller of another type throws std::bad_cast and fails the
// test instead of yielding null. The result does not own the controller; the list or map it came
// from must stay alive.
const CKTOTarnelController& tarnel(const IktoControllerPtr& c) {
    return dynamic_cast<const CKTOTarnelController&>(*c);
}

// The profile's controllers, merged with its defaults.
std::vector<json> profileControllers(const std::string& path) {
    // A path that cannot be opened gives the parser no input, which makes it throw and fails the
    // test.
    const json p = json::parse(std::ifstream(path));
    std::vector<json> out;
    for (const auto& c : p["controllers"]) {
        json merged = p.value("defaults", json::object());
        // The merge is shallow: a key set by the controller replaces the default's whole value,
        // nested objects and arrays included.
        for (auto it = c.begin(); it != c.end(); ++it) merged[it.key()] = it.value();
        out.push_back(merged);
    }
    return out;
}

// Compares by position, so it checks the order of arrays and controllers as well as their
// contents.
TEST(DiscoveryVeth, FindsTheDemoProfileExactly) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    const std::string profile = NetnsLab::profile("demo.json");
    lab.startSim(profile);
    auto host = lab.inHost();

    CManager m(3, kLimit);
    ASSERT_TRUE(m.InitializeAdapters());
    ASSERT_EQ(m.adapterCount(), 1u);
    EXPECT_EQ(m.adapters()->deviceName, lab.hostIfaces()[0]);

    IktoArrayList arrays;
    std::wstring error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m.DiscoverArrays(arrays, L"", error, false), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("discovery_seconds", std::to_string(seconds));

    // Arrays by service tag; in each, controllers by serial number.
    std::map<std::string, std::vector<json>> expected;
    // std::map walks the tags in ascending order, which is the order the engine's arrays are
    // compared in below.
    for (const json& c : profileControllers(profile)) expected[c["serviceTag"]].push_back(c);
    for (auto& [tag, list] : expected)
        std::sort(list.begin(), list.end(),
                  [](const json& a, const json& b) { return a["serial"].get<std::string>() < b["serial"].get<std::string>(); });
    // Asserted rather than expected, because the loop below indexes arrays by a counter that runs
    // over the expected map. The controller count is asserted in the loop for the same reason.
    ASSERT_EQ(arrays.size(), expected.size());
    size_t i = 0;
    for (const auto& [tag, list] : expected) {
        SCOPED_TRACE(tag);
        const IktoArrayPtr& a = arrays[i++];
        EXPECT_EQ(a->getArrayId(), wide(tag));
        ASSERT_EQ(a->getControllerCount(), static_cast<int32_t>(list.size()));
        EXPECT_EQ(a->getArrayState(), 1);
        for (size_t k = 0; k < list.size(); ++k) {
            const json& want = list[k];
            const auto& c = tarnel(a->getController(static_cast<uint32_t>(k)));
            SCOPED_TRACE(want["serial"].get<std::string>());
            EXPECT_EQ(c.getSerialNumber(), wide(want["serial"]));
            EXPECT_EQ(c.getHardwareSn(), wide(want["serial"]));
            EXPECT_EQ(c.getServiceTag(), wide(tag));
            EXPECT_EQ(c.getMacAddress(), upperMac(want["mac"]));
            // This value and the four after it are fixed here instead of read from the profile, so
            // a simulator that changes its defaults fails the test.
            EXPECT_EQ(c.getProductVersion(), 11u);
            EXPECT_EQ(c.getProductFamily(), 2);
            EXPECT_EQ(c.getVersion(), L"4.1.0");
            EXPECT_EQ(c.getEthernetDev(), L"eth0");
            EXPECT_EQ(c.getRaidLevel(), L"RAID6");
            EXPECT_EQ(c.getIscsiPorts(), want["iscsiPorts"].get<uint32_t>());
            EXPECT_EQ(c.getLicensedControllers(), want["licensedControllers"].get<uint32_t>());
            EXPECT_EQ(c.getControllerModelNum(), want["model"].get<uint32_t>());
            EXPECT_EQ(c.getCanisterId(), want["canisterId"].get<uint32_t>());
            EXPECT_EQ(c.isPrimaryController(), want["primary"].get<bool>());
            EXPECT_FALSE(c.isInitialized());
            EXPECT_EQ(c.getFaultDomainConfigurationData().size(), want["faultDomains"].size());
            // rfind with position 0 can match only at the start, which makes this a test for the
            // PEM header as a prefix.
            EXPECT_EQ(c.getPublicKey().rfind(L"-----BEGIN PUBLIC KEY-----", 0), 0u);
            // Length and text are separate values; they would differ if the key were cut or padded
            // on its way into the controller.
            EXPECT_EQ(c.getPublicKeyLength(), c.getPublicKey().size());
            ASSERT_TRUE(c.GetDiscoveryAdapter());
            EXPECT_EQ(c.GetDiscoveryAdapter()->deviceName, lab.hostIfaces()[0]);
        }
    }
    const auto recs = lab.waitRecords(1);
    // One adapter and one run mean one hello request; a second record would show a repeat.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["op"], "hello");
    EXPECT_EQ(recs[0]["problems"], json::array()) << recs[0].dump();
}

TEST(DiscoveryVeth, SameControllerOnTwoAdaptersIsListedOnce) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(2);
    const std::string profile = NetnsLab::profile("demo.json");
    lab.startSim(profile);
    auto host = lab.inHost();

    CManager m(3, kLimit);
    ASSERT_TRUE(m.InitializeAdapters());
    ASSERT_EQ(m.adapterCount(), 2u);
    IktoArrayList arrays;
    std::wstring error;
    ASSERT_EQ(m.DiscoverArrays(arrays, L"", error, false), 0);
    const auto controllers = profileControllers(profile);
    // The state counts answers before they are merged, so each controller appears once per
    // adapter; the manager's map in the next check has them merged.
    EXPECT_EQ(kto::discoveryState()->discoveredControllers.size(), 2 * controllers.size()) << "seen on both";
    EXPECT_EQ(m.controllers().size(), controllers.size());
    std::set<std::string> devices;
    for (const auto& [key, c] : m.controllers()) devices.insert(tarnel(c).GetDiscoveryAdapter()->deviceName);
    // Either adapter's answer may be the one kept for a controller, so only the upper bound is
    // fixed.
    EXPECT_LE(devices.size(), 2u);
    ASSERT_EQ(arrays.size(), 3u);
    EXPECT_EQ(arrays[0]->getControllerCount() + arrays[1]->getControllerCount() + arrays[2]->getControllerCount(),
              static_cast<int32_t>(controllers.size()));
    // The request went out on both adapters.
    const auto recs = lab.waitRecords(2);
    std::set<int> ifaces;
    for (const auto& r : recs) ifaces.insert(r["iface"].get<int>());
    EXPECT_EQ(ifaces.size(), 2u);
}

// Every fault ctrlsim can put into a hello answer, each on its own
// controller, beside two sound ones.
TEST(DiscoveryVeth, BrokenAnswersAreSkippedAndTheRestFound) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    // Spelled with json::array so that the one-element lists stay arrays: the value is
    // [{"id":1,"ports":[{"slot":0}]}]. Its size, 1, is the fault domain count expected below for
    // answers that carry it intact.
    const json fd = json::array({{{"id", 1}, {"ports", json::array({{{"slot", 0}}})}}});
    // Builds one controller whose last MAC byte is n in hex, so n = 16 ends in 10. Keys in extra
    // overwrite the base ones, and a null there stays in the profile as null, which is how fault
    // domains are switched off. The buffer fits 17 characters and the terminator.
    auto ctrl = [&](int n, const std::string& serial, json extra) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:4b:54:00:30:%02x", n);
        json c = {{"mac", mac}, {"serviceTag", "FAULT"}, {"serial", serial}, {"faultDomains", fd}};
        for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
        return c;
    };
    // Of these 16 controllers 9 are to be found. The run lasts 3 seconds, so an answer delayed by
    // 800 ms still counts and one delayed by 4500 ms comes too late.
    const json profile = {
        {"controllers",
         json::array({
             ctrl(1, "OK-1", json::object()),
             ctrl(2, "SILENT", {{"faults", {{"silent", true}}}}),
             ctrl(3, "DELAYED", {{"faults", {{"delayMs", 800}}}}),
             ctrl(4, "TOO-LATE", {{"faults", {{"delayMs", 4500}}}}),
             ctrl(5, "DUP", {{"faults", {{"duplicate", true}}}}),
             ctrl(6, "CUT", {{"faults", {{"truncate", true}}}}),
             ctrl(7, "OVERRUN", {{"faults", {{"tlvOverrun", true}}}}),
             ctrl(8, "OUI", {{"faults", {{"wrongOui", true}}}}),
             ctrl(9, "OPCODE", {{"faults", {{"wrongOpcode", true}}}}),
             ctrl(10, "VERSION", {{"faults", {{"wrongVersion", true}}}}),
             ctrl(11, "AREA", {{"faults", {{"tlvAreaLength", 65535}}}}),
             ctrl(12, "NO-ENTRY", {{"faultDomains", nullptr}, {"portConfig", json::array()}}),
             ctrl(13, "TWO-ENTRIES",
                  {{"faultDomains", nullptr}, {"portConfig", json::array({{{"faultDomains", fd}}, {{"faultDomains", fd}}})}}),
             ctrl(14, "JUNK-TLVS",
                  {{"extraTlvs", {{"hello", json::array({{{"type", 99}, {"hex", "deadbeef"}}, {{"type", 3}, {"hex", "0b"}}})}}}}),
             ctrl(15, "OTHER-FAMILY", {{"productFamily", 3}}),
             ctrl(16, "OK-2", json::object()),
         })}};
    // The simulator gets the JSON text itself here, where the demo tests hand it a file path.
    lab.startSim(profile.dump());
    auto host = lab.inHost();

    CManager m(3, kLimit);
    ASSERT_TRUE(m.InitializeAdapters());
    TraceCapture trace;
    ASSERT_EQ(m.FindControllersOnHost(), 0);
    // Keyed by the serial number, the second half of the manager's key. The pointers borrow from
    // the manager's map and hold while m keeps its controllers.
    std::map<std::wstring, const CKTOTarnelController*> found;
    for (const auto& [key, c] : m.controllers()) found[key.second] = &tarnel(c);
    // A port configuration with no entry or with two gives no fault domains, yet the controller
    // itself stays listed.
    const std::map<std::wstring, size_t> want = {
        // serial -> fault domains
        {L"OK-1", 1}, {L"DELAYED", 1}, {L"DUP", 1},         {L"OVERRUN", 1},    {L"AREA", 1},
        {L"NO-ENTRY", 0}, {L"TWO-ENTRIES", 0}, {L"JUNK-TLVS", 1}, {L"OK-2", 1},
    };
    std::map<std::wstring, size_t> got;
    for (const auto& [serial, c] : found) got[serial] = c->getFaultDomainConfigurationData().size();
    // Comparing whole maps reports lost controllers and unwanted ones in a single failure.
    EXPECT_EQ(got, want);
    size_t dupEntries = 0;
    for (const auto& c : kto::discoveryState()->discoveredControllers)
        if (c->getSerialNumber() == L"DUP") ++dupEntries;
    EXPECT_EQ(dupEntries, 2u) << "both answers arrive; the engine keeps one";
    // The wrong opcode comes with version 4 and, in the next line, the wrong version with opcode
    // 2, so each field is rejected while the other is sound.
    EXPECT_TRUE(trace.contains(L"Hello4 packet handler ignored invalid packet ver(4):opcode(127)", 2));
    EXPECT_TRUE(trace.contains(L"Hello4 packet handler ignored invalid packet ver(5):opcode(2)", 2));
    EXPECT_TRUE(trace.contains(L"Ignoring 1491 byte packet", 2));
    // This answer is well formed; it is the product family that rules the controller out.
    EXPECT_TRUE(trace.contains(L"Skipping controller with ProductFamily: 3 and ProductVersion: 11", 1));
    ASSERT_TRUE(found.count(L"OVERRUN"));
    EXPECT_TRUE(found.at(L"OVERRUN")->getPublicKey().empty()) << "the overrunning key TLV is not taken";
}

TEST(DiscoveryVeth, AFloodIsCappedPerAdapter) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    // 12000 frames in bursts of 64 make 188 bursts, whose pauses of 500 microseconds add up to
    // about 94 ms, well inside the 3 second run. The test needs the count to stay above
    // CHello4::kMaxStoredPackets.
    lab.startSim(R"({"controllers":[{"mac":"02:4b:54:00:40:01","serviceTag":"F","serial":"SN-F"}],
                    "flood":{"count":12000,"burst":64,"pauseUs":500}})");
    auto host = lab.inHost();
    // Filled in by hand because no manager looks for adapters here. CHello4 takes its address, so
    // it is declared first and outlives hello.
    AdapterEntry adapter(lab.hostMac(0), lab.hostIfaces()[0], lab.hostIfaces()[0], "veth");
    TraceCapture trace;
    CHello4 hello(&adapter, 3);
    std::vector<CKTOTarnelControllerPtr> out;
    // Reaching the cap is not an error: the run still returns 0 with the packets it stored.
    ASSERT_EQ(hello.run(out, kLimit), 0);
    EXPECT_EQ(hello.storedPackets(), CHello4::kMaxStoredPackets);
    EXPECT_GT(hello.droppedPackets(), 0u);
    size_t capLines = 0;
    for (const auto& line : trace.messages(1))
        if (line.find(L"later frames of this run are dropped") != std::wstring::npos) ++capLines;
    // The cap is traced once per run, not once per dropped frame, or a flood would fill the log as
    // well.
    EXPECT_EQ(capLines, 1u);
}

// Through the entry function: a time limit outside 3 to 120 seconds leaves
// the one in force, which each adapter's exchange then runs for.
TEST(DiscoveryVeth, ATimeLimitOutOfRangeKeepsTheOneInForce) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    lab.startSim(NetnsLab::profile("demo.json"));
    EngineRoute route(lab);
    auto host = lab.inHost();
    // The 3 has to come first: it puts a known limit in force, which 2 and 121, one step outside
    // either end of the range, must then leave alone.
    for (uint32_t asked : {3u, 2u, 121u}) {
        SCOPED_TRACE(asked);
        TraceCapture trace;
        IktoArrayList arrays;
        std::wstring message;
        ASSERT_EQ(_GetArrays(arrays, CKTOConfigManager::kTarnelProductSelection, message, std::wstring(), false,
                             asked, std::wstring()),
                  0)
            << std::string(message.begin(), message.end());
        EXPECT_EQ(arrays.size(), 3u);
        EXPECT_EQ(CKTOConfigManager::GetInstance()->discoveryTimeLimit(), 3u);
        // Shows that the exchange ran for the limit, not just that the manager stores it. The
        // capture is new in each round, so an earlier round's line cannot satisfy it.
        EXPECT_TRUE(trace.contains(L"Discovery timed out after 3 seconds", 2));
    }
}

}  // namespace
