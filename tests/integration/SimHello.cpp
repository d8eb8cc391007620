// ctrlsim's hello answers and fault switches, seen with a bare packet
// socket from the host namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "tests/integration/SimRaw.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const MacAddr kCtrl{0x02, 0x4b, 0x54, 0x00, 0x10, 0x01};

std::string macString(const uint8_t* m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

// Gives the value of the first TLV of this type as text; a missing type gives an empty string and
// does not throw.
std::string tlvText(const Frame& f, uint8_t type) {
    for (const auto& t : rawTlvs(f))
        if (t.type == type) return std::string(t.value.begin(), t.value.end());
    return {};
}

}  // namespace

TEST(SimHello, EveryProfileControllerAnswersAndTheRequestIsRecorded) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    lab.startSim(NetnsLab::profile("demo.json"));
    // The test reads the same profile file that ctrlsim was given, so the expected answers follow
    // the file when it is edited.
    const json profile = json::parse(std::ifstream(NetnsLab::profile("demo.json")));
    auto host = lab.inHost();
    RawPort port(lab.hostIfaces()[0]);
    const MacAddr self = lab.hostMac(0);

    port.send(requestFrame(kProtocolMulticast, self, 1));
    std::set<std::string> expected;
    for (const auto& c : profile["controllers"]) expected.insert(c["mac"].get<std::string>());

    std::map<std::string, Frame> answers;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (answers.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& mac : expected) {
            MacAddr m{};
            // Each byte takes three characters with its colon: for i = 1, "02:4b:54" gives the two
            // at offset 3, "4b", read as hex 0x4b.
            for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(std::stoi(mac.substr(i * 3, 2), nullptr, 16));
            if (answers.count(mac)) continue;
            auto got = port.collect(m, 1, 50ms);
            if (!got.empty()) answers[mac] = got[0];
        }
    }
    ASSERT_EQ(answers.size(), expected.size());
    for (const auto& c : profile["controllers"]) {
        const Frame& f = answers[c["mac"].get<std::string>()];
        SCOPED_TRACE(c["mac"].get<std::string>());
        ASSERT_EQ(f.size(), 1492u);
        EXPECT_EQ(macString(f.data()), macString(self.data())) << "answers go to the requester";
        // 1478 is the 1470-byte message plus 8 bytes of LLC/SNAP header; with the 14-byte Ethernet
        // header the frame is 1492.
        EXPECT_EQ(be16At(f, 12), 1478);
        // The message starts at frame offset 22, so its version is at 22 and its opcode at 24;
        // opcode 2 answers request 1.
        EXPECT_EQ(be16At(f, 22), 4);
        EXPECT_EQ(be16At(f, 24), 2);
        EXPECT_EQ(tlvText(f, 1), c["serviceTag"].get<std::string>());
        EXPECT_EQ(tlvText(f, 7), c["serial"].get<std::string>());
        // rfind with position 0 can match only at the start, so this is a starts-with test.
        EXPECT_EQ(tlvText(f, 19).rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    }

    // One multicast frame leaves one record however many controllers answer; their number shows in
    // its "to" list.
    const auto recs = lab.waitRecords(1);
    ASSERT_EQ(recs.size(), 1u);
    const json& r = recs[0];
    EXPECT_EQ(r["op"], "hello");
    EXPECT_EQ(r["src"], macString(self.data()));
    EXPECT_EQ(r["dst"], "01:09:8a:00:00:01");
    EXPECT_EQ(r["frameLength"], 1492);
    EXPECT_EQ(r["problems"], json::array()) << r.dump();
    EXPECT_EQ(r["to"].size(), expected.size());
}

// Spoils one sound hello in two places and expects both faults in the one record, so ctrlsim has
// to go on checking after the first.
TEST(SimHello, MalformedRequestsAreRecordedWithTheirFaults) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    // startSim hands its text on unchanged, so a profile can be a file path or, as here, the JSON
    // itself.
    lab.startSim(R"({"controllers":[{"mac":"02:4b:54:00:10:01","serviceTag":"T"}]})");
    auto host = lab.inHost();
    RawPort port(lab.hostIfaces()[0]);
    Frame bad = requestFrame(kProtocolMulticast, lab.hostMac(0), 1);
    bad[22 + 1] = 3;        // version 3
    // Message offset 100 lies past the 14-byte header, and a hello without TLVs declares a TLV
    // area of 0, so only zeros belong there.
    bad[22 + 100] = 0x55;   // stray byte after the header
    port.send(bad);
    const auto recs = lab.waitRecords(1);
    ASSERT_EQ(recs.size(), 1u);
    const std::string problems = recs[0]["problems"].dump();
    EXPECT_NE(problems.find("version 3"), std::string::npos) << problems;
    EXPECT_NE(problems.find("bytes after its header"), std::string::npos) << problems;
}

// ---- fault switches ----

struct FaultCase {
    // Ends up in the test's name, where gtest takes letters, digits and underscores, and must be
    // unique in the list.
    const char* name;
    const char* faults;  // the controller's "faults" object
    // An exact count: a surplus frame fails the case as a lost one does.
    size_t frames;       // answers expected
    // Gets the frames and the time from sending to the end of the wait; left empty when the count
    // says it all.
    std::function<void(const std::vector<Frame>&, std::chrono::milliseconds)> check;
};

// gtest finds this by argument lookup and prints the name; otherwise it would dump the bytes of
// the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, ChangesTheHelloAnswerAsConfigured) {
    KTO_REQUIRE_NETNS_LAB();
    const FaultCase& fc = GetParam();
    NetnsLab lab(1);
    lab.startSim(std::string(R"({"controllers":[{"mac":"02:4b:54:00:10:01","serviceTag":"FAULTY","faults":)") +
                 fc.faults + "}]}");
    auto host = lab.inHost();
    RawPort port(lab.hostIfaces()[0]);
    const auto sent = std::chrono::steady_clock::now();
    port.send(requestFrame(kProtocolMulticast, lab.hostMac(0), 1));
    // Wait for one more frame than expected, so an extra answer shows.
    std::vector<Frame> got = port.collect(kCtrl, fc.frames + 1, fc.frames ? 800ms : 400ms);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    // Has to stop the test on a mismatch, because the checks index f[0] and f[1] without looking.
    ASSERT_EQ(got.size(), fc.frames);
    if (fc.check) fc.check(got, waited);
    EXPECT_EQ(lab.waitRecords(1).size(), 1u) << "the request is recorded whatever the answer";
}

// The baseline case "none" shows the sound answer that the others depart from, and silence limited
// to "poll" leaves the hello answered. The last argument names the cases, as in
// Switches/SimFault.ChangesTheHelloAnswerAsConfigured/delay; without it gtest numbers them.
INSTANTIATE_TEST_SUITE_P(
    Switches, SimFault,
    ::testing::Values(
        FaultCase{"none", "{}", 1,
                  [](const std::vector<Frame>& f, auto) {
                      ASSERT_EQ(f[0].size(), 1492u);
                      EXPECT_EQ(be16At(f[0], 24), 2);
                      EXPECT_EQ(tlvText(f[0], 1), "FAULTY");
                  }},
        FaultCase{"silent", R"({"silent":true})", 0, {}},
        FaultCase{"silentOnOtherExchange", R"({"silent":true,"exchanges":["poll"]})", 1, {}},
        FaultCase{"delay", R"({"delayMs":300})", 1,
                  [](const std::vector<Frame>&, std::chrono::milliseconds waited) { EXPECT_GE(waited.count(), 300); }},
        FaultCase{"duplicate", R"({"duplicate":true})", 2,
                  [](const std::vector<Frame>& f, auto) { EXPECT_EQ(f[0], f[1]); }},
        FaultCase{"truncateJustShort", R"({"truncate":true})", 1,
                  [](const std::vector<Frame>& f, auto) { EXPECT_EQ(f[0].size(), 1491u); }},
        FaultCase{"truncateTo100", R"({"truncate":100})", 1,
                  [](const std::vector<Frame>& f, auto) { EXPECT_EQ(f[0].size(), 100u); }},
        FaultCase{"tlvOverrun", R"({"tlvOverrun":true})", 1,
                  [](const std::vector<Frame>& f, auto) {
                      const auto tlvs = rawTlvs(f[0]);
                      ASSERT_FALSE(tlvs.empty());
                      EXPECT_EQ(tlvs.back().length, 0xFFFF);
                      // rawTlvs keeps the claimed 65535 in length but cuts the value at the end of
                      // the frame, and the difference shows the overrun.
                      EXPECT_LT(tlvs.back().value.size(), 0xFFFFu);
                      EXPECT_EQ(tlvs.front().type, 1) << "the real TLVs come first";
                  }},
        FaultCase{"wrongOui", R"({"wrongOui":true})", 1,
                  [](const std::vector<Frame>& f, auto) {
                      // The OUI follows the 14-byte Ethernet header and the bytes AA AA 03, so it
                      // is at 17 to 19; requests carry 00 09 8A there.
                      EXPECT_EQ(f[0][17], 0x00);
                      EXPECT_EQ(f[0][18], 0x09);
                      EXPECT_EQ(f[0][19], 0x8B);
                  }},
        FaultCase{"wrongOpcode", R"({"wrongOpcode":7})", 1,
                  [](const std::vector<Frame>& f, auto) { EXPECT_EQ(be16At(f[0], 24), 7); }},
        FaultCase{"wrongVersion", R"({"wrongVersion":true})", 1,
                  [](const std::vector<Frame>& f, auto) { EXPECT_EQ(be16At(f[0], 22), 5); }},
        FaultCase{"tlvAreaLength", R"({"tlvAreaLength":10000})", 1,
                  [](const std::vector<Frame>& f, auto) { EXPECT_EQ(be16At(f[0], 34), 10000); }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
