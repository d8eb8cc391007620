// The simulator engine without I/O: request frames in, records and answer
// frames out, on an injected clock.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tools/ctrlsim/Simulator.h"

using namespace kto::sim;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The requester's address, used as the source of every request. kA and kB are the binary forms of
// 02:4b:54:00:10:01 and 02:4b:54:00:10:02, the text used in the profiles, so both forms have to
// change together.
const Mac kHost{0x02, 0x99, 0, 0, 0, 1};
const Mac kA{0x02, 0x4b, 0x54, 0, 0x10, 1};
const Mac kB{0x02, 0x4b, 0x54, 0, 0x10, 2};

// The key folder is shared by the tests of this binary; keys are made once.
std::string keyDir() {
    // The folder is created on the first call and its path kept for the rest of the process. The
    // process id keeps runs side by side from sharing keys.
    static const std::string dir = [] {
        std::string d = std::filesystem::temp_directory_path().string() + "/ctrlsim-unit-" + std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// The cleanup belongs to the whole run, not to a test, because removing the folder between tests
// would make later ones create their keys again.
struct KeyDirCleanup : ::testing::Environment {
    void TearDown() override { std::filesystem::remove_all(keyDir()); }
};
// Initialising this constant registers the environment before main starts the tests. GoogleTest
// takes over the object, so it must not be deleted here.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new KeyDirCleanup);

// Parses the profile, loads its keys and then builds the engine, so an exception from any of the
// three steps reaches the caller. The start time defaults to the clock's zero point, against which
// most tests count their milliseconds.
Simulator make(const json& doc, Clock::time_point start = Clock::time_point{}) {
    Profile p = parseProfile(doc, keyDir());
    loadKeys(p);
    return Simulator(std::move(p), start);
}

Bytes request(const Mac& dst, uint16_t opcode, const std::vector<std::pair<uint8_t, Bytes>>& tlvs = {}) {
    // Poll and disk requests use the short message length and the others the full one. A request
    // built with the wrong length would add a problem to the record.
    const bool shortMsg = opcode == kPollRequest || opcode == kDiskRequest;
    MessageBuilder b(opcode, shortMsg ? kShortMessageLen : kMessageLen);
    for (const auto& [t, v] : tlvs) b.add(t, v);
    return buildFrame(dst, kHost, b.bytes());
}

// Reads the values that follow the frame header into a map by type. A type that occurs twice keeps
// its last value and the order is lost. The bytes are copied, so the result stays valid after the
// frame is gone.
std::map<uint8_t, Bytes> tlvsOf(const Bytes& frame) {
    std::map<uint8_t, Bytes> out;
    for (const Tlv& t : walkTlvs(ByteView(frame).subspan(kFrameHeaderLen))) out[t.type] = Bytes(t.value.begin(), t.value.end());
    return out;
}

// Low byte first: 34 12 gives 0x1234. The checked access throws on a value shorter than two bytes,
// so an absent entry, which the map returns as empty, ends the test instead of reading past the
// end.
uint16_t le16(const Bytes& v) { return static_cast<uint16_t>(v.at(0) | v.at(1) << 8); }

// The parts of a poll answer that the tests compare. Each step is a pair of its id and its state:
// 0 not started, 1 running, 2 done, 3 failed.
struct Poll {
    uint16_t status, state;
    std::string error;
    std::vector<std::pair<int, int>> steps;
};
// Sends one poll at the given time and unpacks the single answer: status from type 1, error text
// from type 2, steps from type 3 and overall state from type 4.
Poll pollAt(Simulator& sim, const Mac& ctrl, Clock::time_point t) {
    Actions a;
    sim.receive(0, request(ctrl, kPollRequest), t, a);
    EXPECT_EQ(a.frames.size(), 1u);
    auto tl = tlvsOf(a.frames.at(0).frame);
    Poll p{le16(tl[1]), le16(tl[4]), std::string(tl[2].begin(), tl[2].end()), {}};
    const Bytes& rec = tl[3];
    // The step pairs start at byte 8 of the record. The bound checks for the second byte of a
    // pair, so an odd byte at the end is left out instead of being read as half a pair.
    for (size_t i = 8; i + 1 < rec.size(); i += 2) p.steps.push_back({rec[i], rec[i + 1]});
    return p;
}

// Builds a profile with one controller at kA's address. The extra keys are applied as a JSON merge
// patch: they add to or replace the two defaults, and a null value removes a key.
json oneController(json extra = json::object()) {
    json c = {{"mac", "02:4b:54:00:10:01"}, {"serviceTag", "TAG1"}};
    c.merge_patch(extra);
    return {{"controllers", {c}}};
}

}  // namespace

TEST(SimEngine, HelloAnswerCarriesEveryFactInItsWireForm) {
    Simulator sim = make(oneController({{"serial", "SN1"},
                                        {"productVersion", 11},
                                        {"mgmtIp4", "192.168.0.1"},
                                        {"eth0Ip6Prefix", 64},
                                        {"canisterId", 1},
                                        {"model", 0x1234},
                                        {"primary", true},
                                        {"keyPath", "hello.pem"},
                                        {"omitTlvs", {37}},
                                        {"extraTlvs", {{"hello", {{{"type", 99}, {"hex", "0a0b"}}}}}},
                                        {"faultDomains", {{{"id", 1}, {"ports", {{{"slot", 0}}}}}}}}));
    Actions a;
    const auto rec = sim.receive(0, request(kMulticastMac, kHelloRequest), Clock::time_point{}, a);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["problems"], json::array());
    ASSERT_EQ(a.frames.size(), 1u);
    const Bytes& f = a.frames[0].frame;
    ASSERT_EQ(f.size(), 1492u);
    // A frame begins with the destination's six bytes followed by the source's six, so the answer
    // goes to the requester and carries the controller's own address.
    EXPECT_TRUE(std::equal(kHost.begin(), kHost.end(), f.begin())) << "to the requester";
    EXPECT_TRUE(std::equal(kA.begin(), kA.end(), f.begin() + 6));
    auto t = tlvsOf(f);
    EXPECT_EQ(t[1], (Bytes{'T', 'A', 'G', '1'}));
    // Two-byte numbers are sent low byte first, as here and for the model, where 0x1234 becomes 34
    // 12. The prefix below is the exception.
    EXPECT_EQ(t[3], (Bytes{11, 0}));
    EXPECT_EQ(t[6], (Bytes{1, 0, 168, 192})) << "IPv4 byte-reversed";
    EXPECT_EQ(t[13], (Bytes{0, 64})) << "prefix big-endian";
    EXPECT_EQ(t[22], (Bytes{2, 0}));
    EXPECT_EQ(t[34], (Bytes{1, 0}));
    EXPECT_EQ(t[39], (Bytes{0x34, 0x12}));
    EXPECT_EQ(t[40], (Bytes{1}));
    // Type 37 is listed in omitTlvs and must be absent. It is tested with count because indexing
    // the map would insert an empty entry.
    EXPECT_EQ(t.count(37), 0u);
    EXPECT_EQ(t[99], (Bytes{0x0a, 0x0b}));
    const std::string pem(t[19].begin(), t[19].end());
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    // Type 18 carries the length of the key text in type 19, so the two must agree whatever the
    // size of the key.
    EXPECT_EQ(le16(t[18]), pem.size());
    EXPECT_EQ(t[35].size(), 1u + 1 + 16 + 32);
}

TEST(SimEngine, RequestsReachOnlyTheControllersTheyAddress) {
    json doc = {{"controllers",
                 {{{"mac", "02:4b:54:00:10:01"}}, {{"mac", "02:4b:54:00:10:02"}, {"ifaces", {1}}}}}};
    // The first controller names no interfaces and answers on both 0 and 1, while the second is
    // bound to interface 1. A multicast hello therefore gets one answer on interface 0 and two on
    // interface 1.
    Simulator sim = make(doc);
    struct Case {
        const char* name;
        size_t iface;
        Mac dst;
        uint16_t opcode;
        size_t answers;
    };
    const Case cases[] = {
        {"helloMulticastIface0", 0, kMulticastMac, kHelloRequest, 1},
        {"helloMulticastIface1", 1, kMulticastMac, kHelloRequest, 2},
        {"pollToA", 1, kA, kPollRequest, 1},
        {"pollToBOnItsIface", 1, kB, kPollRequest, 1},
        {"pollToBElsewhere", 0, kB, kPollRequest, 0},
        {"diskToStranger", 0, Mac{2, 1, 1, 1, 1, 1}, kDiskRequest, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Actions a;
        const auto rec = sim.receive(c.iface, request(c.dst, c.opcode), Clock::time_point{}, a);
        // A well-formed request is recorded even when no controller answers it; its list of
        // recipients is then empty.
        ASSERT_TRUE(rec);
        EXPECT_EQ(a.frames.size(), c.answers);
        EXPECT_EQ((*rec)["to"].size(), c.answers);
    }
    Actions a;
    Bytes foreign = request(kMulticastMac, kHelloRequest);
    foreign[21] = 2;  // another SNAP protocol id
    // A frame of another protocol gives no record at all, unlike a request that is addressed to a
    // stranger.
    EXPECT_FALSE(sim.receive(0, foreign, Clock::time_point{}, a));
    EXPECT_TRUE(a.frames.empty());
}

TEST(SimEngine, RequestFaultsAreListedInTheRecord) {
    Simulator sim = make(oneController());
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        uint16_t opcode;
        const char* problem;  // empty: none
    };
    // Each entry damages one spot of a good frame. The goodPoll entry puts kA's first and last
    // bytes into the destination, which takes it off the multicast address. In messageLength the
    // low byte BF after a high byte of 05 makes 0x05BF, or 1471.
    const Case cases[] = {
        {"goodHello", [](Bytes&) {}, kHelloRequest, ""},
        {"goodPoll", [](Bytes& f) { f[0] = kA[0], f[5] = kA[5]; }, kPollRequest, ""},
        {"helloVersion", [](Bytes& f) { f[23] = 3; }, kHelloRequest, "version 3"},
        {"helloReserved", [](Bytes& f) { f[30] = 1; }, kHelloRequest, "reserved"},
        {"helloStray", [](Bytes& f) { f[1000] = 1; }, kHelloRequest, "bytes after its header"},
        {"helloUnicastElsewhere", [](Bytes& f) { f[0] = 2; }, kHelloRequest, "multicast"},
        {"pollToMulticast", [](Bytes&) {}, kPollRequest, "sent to the multicast address"},
        {"lengthField", [](Bytes& f) { f[13] ^= 1; }, kHelloRequest, "802.3 length"},
        {"messageLength", [](Bytes& f) { f[27] = 0xBF; }, kHelloRequest, "message length 1471"},
        {"notARequest", [](Bytes& f) { f[25] = 0x30; }, kHelloRequest, "is no request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = request(kMulticastMac, c.opcode);
        c.spoil(f);
        Actions a;
        const auto rec = sim.receive(0, f, Clock::time_point{}, a);
        ASSERT_TRUE(rec);
        // The list is searched as one text, so the expected words may stand in any entry. The good
        // cases are compared with an empty list instead, which rules out further complaints.
        const std::string problems = (*rec)["problems"].dump();
        if (!*c.problem) {
            EXPECT_EQ((*rec)["problems"], json::array()) << problems;
        } else {
            EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
        }
    }
    Actions a;
    // The request is a temporary that lives until the end of this statement, so the view of its
    // first 30 bytes stays valid during the call. A frame cut this short is still recorded, with
    // the operation runt.
    const auto runt = sim.receive(0, ByteView(request(kMulticastMac, kHelloRequest)).first(30), Clock::time_point{}, a);
    ASSERT_TRUE(runt);
    EXPECT_EQ((*runt)["op"], "runt");
}

TEST(SimEngine, PollWalksTheStepsByTimeAndFailsAtTheFailingStep) {
    const Clock::time_point t0{};
    json cfg = {{"steps", {{{"id", 1}, {"delayMs", 100}}, {{"id", 2}, {"delayMs", 100}}, {{"id", 3}, {"delayMs", 100}}}}};
    // The first simulator is built before the failure keys are added. It has its own copy of the
    // settings, so the later changes reach only the second.
    Simulator ok = make(oneController({{"configuration", cfg}}));
    cfg["failStep"] = 2;
    cfg["failStatus"] = 7;
    cfg["errorMessage"] = "disk check failed";
    Simulator bad = make(oneController({{"configuration", cfg}}));

    for (Simulator* sim : {&ok, &bad}) {
        // Before a setup the steps are already listed, all with state 0, so a client can see the
        // plan before anything runs.
        const Poll before = pollAt(*sim, kA, t0);
        EXPECT_EQ(before.state, 0) << "idle before any setup";
        EXPECT_EQ(before.steps, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}}));
        Actions a;
        sim->receive(0, request(kA, kSetupRequest, {{31, {0}}}), t0, a);
        ASSERT_EQ(a.frames.size(), 1u);
        // Byte 12 of the answer's message holds the setup status, where 0 means accepted.
        EXPECT_EQ(a.frames[0].frame[kFrameHeaderLen + 12], 0) << "setup accepted";
    }
    struct Case {
        int ms;
        Poll okView, badView;
    };
    // Step n runs from (n-1)*100 to n*100 ms and a boundary belongs to the next step: at 200 ms
    // step 2 is done and step 3 running. The failing simulator looks the same until step 2's time
    // is up. From then on it reports status 7, state 3 and the error text, and step 3 stays at 0
    // even at 300 ms.
    const Case cases[] = {
        {0, {0, 1, "", {{1, 1}, {2, 0}, {3, 0}}}, {0, 1, "", {{1, 1}, {2, 0}, {3, 0}}}},
        {150, {0, 1, "", {{1, 2}, {2, 1}, {3, 0}}}, {0, 1, "", {{1, 2}, {2, 1}, {3, 0}}}},
        {200, {0, 1, "", {{1, 2}, {2, 2}, {3, 1}}}, {7, 3, "disk check failed", {{1, 2}, {2, 3}, {3, 0}}}},
        {300, {0, 2, "", {{1, 2}, {2, 2}, {3, 2}}}, {7, 3, "disk check failed", {{1, 2}, {2, 3}, {3, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        for (auto [sim, want] : {std::pair{&ok, c.okView}, std::pair{&bad, c.badView}}) {
            const Poll got = pollAt(*sim, kA, t0 + std::chrono::milliseconds(c.ms));
            EXPECT_EQ(got.status, want.status);
            EXPECT_EQ(got.state, want.state);
            EXPECT_EQ(got.error, want.error);
            EXPECT_EQ(got.steps, want.steps);
        }
    }
}

TEST(SimEngine, PollCanAdvanceOneStepPerPollAndARefusedSetupStartsNothing) {
    // Steps may also be given as bare ids. With advanceOnPoll the clock can stand still, as it
    // does here.
    Simulator sim = make(oneController({{"configuration", {{"steps", {1, 2}}, {"advanceOnPoll", true}}}}));
    Actions a;
    sim.receive(0, request(kA, kSetupRequest, {{31, {0}}}), Clock::time_point{}, a);
    // The first poll already finishes step 1 and starts step 2; the second finishes step 2, which
    // brings the overall state to 2.
    EXPECT_EQ(pollAt(sim, kA, Clock::time_point{}).steps, (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}}));
    EXPECT_EQ(pollAt(sim, kA, Clock::time_point{}).state, 2);

    Simulator refusing = make(oneController({{"configuration", {{"setupStatus", 3}}}}));
    Actions r;
    const auto rec = refusing.receive(0, request(kA, kSetupRequest, {{31, {0}}}), Clock::time_point{}, r);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].frame[kFrameHeaderLen + 12], 3);
    EXPECT_EQ((*rec)["status"], 3);
    // Even an hour later the state is still idle, so the refused setup started no clock.
    EXPECT_EQ(pollAt(refusing, kA, Clock::time_point{} + 1h).state, 0);
}

TEST(SimEngine, SetupRecordHoldsEverySettingAndTheDecryptedPassword) {
    Simulator sim = make(oneController({{"keyPath", "setup.pem"}}));
    // Encrypt as the library does: 5 key bytes, the password, zeros; 245 bytes.
    Actions h;
    // The hello answer carries the public key, so the test gets it the same way a client does.
    sim.receive(0, request(kMulticastMac, kHelloRequest), Clock::time_point{}, h);
    const Bytes pemBytes = tlvsOf(h.frames.at(0).frame)[19];
    const std::string pem(pemBytes.begin(), pemBytes.end());
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte RSA block has room for 256 - 11 =
    // 245.
    Bytes block(245, 0);
    // The first five characters of the key text are dashes, which is what keyHead must show below.
    std::copy(pem.begin(), pem.begin() + 5, block.begin());
    // The euro sign takes more than one byte in UTF-8, so the password has to survive as bytes and
    // not as single characters.
    const std::string password = "s3cr€t";
    std::copy(password.begin(), password.end(), block.begin() + 5);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_TRUE(pub);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    Bytes cipher(256);
    // The length goes in as the buffer's capacity and comes out as the number of bytes written, to
    // which the buffer is cut below.
    size_t clen = cipher.size();
    ASSERT_GT(EVP_PKEY_encrypt_init(ctx), 0);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 0);
    ASSERT_GT(EVP_PKEY_encrypt(ctx, cipher.data(), &clen, block.data(), block.size()), 0);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pub);
    cipher.resize(clen);

    PortEntry port;
    port.ip = {10, 0, 1, 5};
    FaultDomainEntry fd;
    fd.id = 1;
    fd.ports = {port};
    // Type numbers belong to their message: 34 is the peer's eth0 address here but holds something
    // else in a hello answer. The list is deliberately out of numeric order, so the record can
    // show that the order sent is kept.
    const std::vector<std::pair<uint8_t, Bytes>> tlvs = {
        {2, {10, 0, 0, 5}},  {4, {10, 0, 0, 6}},   {5, {255, 255, 255, 0}}, {6, {10, 0, 0, 1}},
        {34, {10, 0, 0, 7}}, {36, {10, 0, 0, 1}},  {35, {255, 255, 255, 0}}, {10, {'e', 'x', '.', 'c', 'o', 'm'}},
        {11, {10, 0, 0, 53}}, {13, cipher},        {14, {'a', 'r', 'r'}},    {31, encodePortConfig({{{fd}}})},
    };
    Actions a;
    const auto rec = sim.receive(0, request(kA, kSetupRequest, tlvs), Clock::time_point{}, a);
    ASSERT_TRUE(rec);
    const json& r = *rec;
    EXPECT_EQ(r["problems"], json::array()) << r["problems"].dump();
    EXPECT_EQ(r["order"], json({2, 4, 5, 6, 34, 36, 35, 10, 11, 13, 14, 31}));
    EXPECT_EQ(r["password"], password);
    // The whole decrypted block is recorded with its trailing zeros, so the layout can be checked
    // as well as the password.
    EXPECT_EQ(r["passwordBlock"], hexText(block));
    EXPECT_EQ(r["keyHead"], "-----");
    const json& s = r["settings"];
    EXPECT_EQ(s["mgmtIp4"], "10.0.0.5");
    EXPECT_EQ(s["eth0Netmask"], "255.255.255.0");
    EXPECT_EQ(s["peerEth0Ip4"], "10.0.0.7");
    EXPECT_EQ(s["peerEth0Gateway"], "10.0.0.1");
    EXPECT_EQ(s["domainName"], "ex.com");
    EXPECT_EQ(s["systemName"], "arr");
    EXPECT_EQ(s["portConfig"][0]["faultDomains"][0]["ports"][0]["ip"], "10.0.1.5");
    EXPECT_EQ(r["portConfigTrailing"], 3);

    // A block that does not decrypt, a wrong-sized address and a stray byte.
    Bytes garbage = cipher;
    // One flipped byte is enough to make the decryption fail while the length stays right.
    garbage[100] ^= 0xFF;
    Bytes f = request(kA, kSetupRequest, {{2, {10, 0, 0}}, {13, garbage}, {31, {0}}});
    // Byte 1400 of the message lies well past the last entry, in the part that should be zero.
    f[kFrameHeaderLen + 1400] = 1;
    Actions b;
    const auto badRec = sim.receive(0, f, Clock::time_point{}, b);
    // All three faults have to appear in the same record, so checking goes on after the first one.
    const std::string problems = (*badRec)["problems"].dump();
    EXPECT_NE(problems.find("TLV 2: length 3, expected 4"), std::string::npos) << problems;
    EXPECT_NE(problems.find("does not decrypt"), std::string::npos) << problems;
    EXPECT_NE(problems.find("after the last TLV"), std::string::npos) << problems;
    // When decryption fails, the password key is left out altogether, which a reader can tell from
    // an empty password.
    EXPECT_FALSE(badRec->contains("password"));
}

TEST(SimEngine, FaultsChangeOnlyTheExchangesTheyName) {
    Simulator sim = make(oneController(
        {{"faults", {{"exchanges", {"setup", "blink"}}, {"truncate", true}, {"delayMs", 250}, {"duplicate", true}}}}));
    struct Case {
        uint16_t opcode;
        std::vector<std::pair<uint8_t, Bytes>> tlvs;
        size_t frames, length;
        int delayMs;
    };
    // Setup and blink are named by the fault, so they get two shortened frames 250 ms late. Hello
    // and disk are not, and keep one full frame of 1492 bytes without delay.
    const Case cases[] = {
        {kHelloRequest, {}, 1, 1492, 0},
        {kSetupRequest, {{31, {0}}}, 2, 1059, 250},
        {kBlinkRequest, {{1, {2}}}, 2, 1491, 250},
        {kDiskRequest, {}, 1, 1492, 0},
    };
    // The start is one second past the simulator's own, so a due time counted from the simulator's
    // start instead of from the request would show up.
    const Clock::time_point t0 = Clock::time_point{} + 1s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        Actions a;
        // Only hello goes to the multicast address; the other requests are addressed to the
        // controller itself, as they would otherwise be reported as faults.
        sim.receive(0, request(c.opcode == kHelloRequest ? kMulticastMac : kA, c.opcode, c.tlvs), t0, a);
        ASSERT_EQ(a.frames.size(), c.frames);
        for (const auto& o : a.frames) {
            EXPECT_EQ(o.frame.size(), c.length);
            EXPECT_EQ(o.due - t0, std::chrono::milliseconds(c.delayMs));
        }
    }
}

// duplicate: N sends the answer at once and its copy N ms later.
TEST(SimEngine, LateDuplicateFollowsTheAnswer) {
    Simulator sim = make(oneController({{"faults", {{"exchanges", {"poll"}}, {"duplicate", 300}}}}));
    const Clock::time_point t0 = Clock::time_point{} + 1s;
    Actions a;
    sim.receive(0, request(kA, kPollRequest), t0, a);
    ASSERT_EQ(a.frames.size(), 2u);
    std::vector<std::chrono::milliseconds> delays;
    for (const auto& o : a.frames) delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(o.due - t0));
    // The order in the list is not part of the rule, only the due times are, so the delays are
    // sorted before they are compared.
    std::sort(delays.begin(), delays.end());
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{0ms, 300ms}));
    EXPECT_EQ(a.frames[0].frame, a.frames[1].frame);
}

TEST(SimEngine, BlinkEchoesTheCodeAndDiskAnswerListsTheDisks) {
    // The enclosure index is 2^32 + 2, which would come out as 2 if it were cut to 32 bits
    // anywhere on the way.
    Simulator sim = make(oneController({{"blink", {{"result", -2}}},
                                        {"disks", {{{"enclosureIndex", 4294967298ull}, {"enclosurePosition", 3}, {"status", 1}}}},
                                        {"diskStatus", 5}}));
    Actions a;
    const auto rec = sim.receive(0, request(kA, kBlinkRequest, {{1, {0x02}}}), Clock::time_point{}, a);
    EXPECT_EQ((*rec)["code"], 2);
    EXPECT_EQ((*rec)["problems"], json::array());
    auto t = tlvsOf(a.frames.at(0).frame);
    // The result -2 is sent as a signed 32-bit number, low byte first: FE FF FF FF. The code from
    // the request comes back separately as two bytes in type 2.
    EXPECT_EQ(t[1], (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(t[2], (Bytes{2, 0}));

    Actions d;
    sim.receive(0, request(kA, kDiskRequest), Clock::time_point{}, d);
    t = tlvsOf(d.frames.at(0).frame);
    EXPECT_EQ(t[1], (Bytes{5, 0}));
    EXPECT_EQ(t[2], encodeDisks({{4294967298ull, 3, 1}}));
}

TEST(SimEngine, FloodStartsOnEveryHelloTowardsTheRequester) {
    Simulator sim = make({{"controllers", json::array()}, {"flood", {{"count", 5000}}}});
    Actions a;
    sim.receive(0, request(kMulticastMac, kHelloRequest), Clock::time_point{}, a);
    ASSERT_EQ(a.floods.size(), 1u);
    EXPECT_EQ(a.floods[0].remaining, 5000u);
    EXPECT_EQ(a.floods[0].dst, kHost);
    const Bytes f = sim.floodFrame(kHost, 0);
    ASSERT_EQ(f.size(), 1492u);
    EXPECT_EQ(f[25], kHelloResponse);
}

TEST(SimProfile, ErrorsNameTheField) {
    struct Case {
        json doc;
        const char* message;
    };
    // Each document has a single fault, and the text names its path, including the index in a
    // list. For a repeated address the second controller is blamed, not the first.
    const Case cases[] = {
        {json::object(), "controllers: is required"},
        {{{"controllers", {{{"serviceTag", "x"}}}}}, "controllers[0].mac: is required"},
        {{{"controllers", {{{"mac", "01:00:00:00:00:01"}}}}}, "controllers[0].mac: must be a unicast"},
        {{{"controllers", {{{"mac", "02:00:00:00:00:01"}}, {{"mac", "02:00:00:00:00:01"}}}}}, "controllers[1].mac: 02:00:00:00:00:01 is used twice"},
        {{{"controllers", {{{"mac", "02:00:00:00:00:01"}, {"faults", {{"silnet", true}}}}}}}, "controllers[0].faults.silnet: unknown key"},
        {{{"controllers", {{{"mac", "02:00:00:00:00:01"}, {"faults", {{"exchanges", {"helo"}}}}}}}}, "unknown exchange \"helo\""},
        {{{"controllers", {{{"mac", "02:00:00:00:00:01"}, {"productVersion", 70000}}}}}, "controllers[0].productVersion: must be an integer from 0 to 65535"},
        {{{"controllers", {{{"mac", "02:00:00:00:00:01"}, {"eth0Ip4", "10.0.0"}}}}}, "controllers[0].eth0Ip4: must be a dotted IPv4"},
        {{{"controllers", {{{"mac", "02:00:00:00:00:01"}, {"configuration", {{"failStep", 9}}}}}}}, "failStep: names no step"},
        {{{"controllers", {{{"mac", "02:00:00:00:00:01"}, {"faultDomains", {{{"ports", {{{"ip", "x"}}}}}}}}}}}, "faultDomains[0].ports[0].ip"},
        {{{"controllers", json::array()}, {"flood", {{"count", 0}}}}, "flood.count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc.dump());
        try {
            // Only parsing is tested, so no keys are made. If nothing is thrown, the next line
            // reports the document as accepted; an exception of another type is not caught here
            // and fails the test as well.
            parseProfile(c.doc, keyDir());
            ADD_FAILURE() << "accepted";
        } catch (const ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(SimProfile, DefaultsMergeUnderEachControllerAndNullRemovesThem) {
    const Profile p = parseProfile({{"defaults", {{"serviceTag", "D"}, {"canisterId", 1}}},
                                    {"controllers", {{{"mac", "02:00:00:00:00:01"}},
                                                     {{"mac", "02:00:00:00:00:02"}, {"serviceTag", "OWN"}, {"canisterId", nullptr}}}}},
                                   keyDir());
    EXPECT_EQ(p.controllers[0].serviceTag, "D");
    EXPECT_EQ(p.controllers[0].canisterId, 1);
    EXPECT_EQ(p.controllers[1].serviceTag, "OWN");
    // The null removes the inherited 1, so the field falls back to its built-in 0. Leaving the key
    // out, as the first controller does, would have kept the 1.
    EXPECT_EQ(p.controllers[1].canisterId, 0);
}

TEST(SimProfile, AnAnswerThatDoesNotFitIsRefused) {
    // The name alone is longer than a whole 1492-byte frame. The error text below is shorter than
    // that, but no longer fits beside the headers and the other values. Both are refused while the
    // simulator is being made, not when the answer is due.
    EXPECT_THROW(make(oneController({{"name", std::string(1500, 'x')}})), ProfileError);
    EXPECT_THROW(make(oneController({{"configuration", {{"errorMessage", std::string(1440, 'e')}}}})), ProfileError);
}

TEST(SimKeys, KeysAreMadeOnceAtTheirPathAndTheirSizeIsChecked) {
    // This path is used by no other test, so the first call has to create the file.
    const std::string path = keyDir() + "/k1024.pem";
    auto k1 = KeyPair::loadOrCreate(path, 1024);
    EXPECT_EQ(k1->bits(), 1024);
    // The file holds a private key, so the owner alone may read and write it. The mask limits the
    // comparison to the permission bits for owner, group and others.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto k2 = KeyPair::loadOrCreate(path, 1024);
    EXPECT_EQ(k1->publicPem(PublicKeyForm::Spki), k2->publicPem(PublicKeyForm::Spki)) << "the same key is read back";
    // An existing key of another size is an error. It is not replaced, as that would silently
    // change the identity stored at this path.
    EXPECT_THROW(KeyPair::loadOrCreate(path, 2048), std::runtime_error);
    EXPECT_EQ(k1->publicPem(PublicKeyForm::Pkcs1).rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
}

// A set-up array reports what its setup gave it: the controller in canister 1
// the own eth0 fields, the other the peer fields, whichever of the two
// received the setup; both the management address and name. Before the
// configuration is done the profile's values stay.
TEST(SimEngine, SetUpArrayAnswersWithTheSettingsItWasGiven) {
    auto profile = [](int receiverCanister) {
        return json{{"defaults", {{"configuration", {{"steps", {1}}, {"stepDelayMs", 100}}}}},
                    {"controllers",
                     {{{"mac", "02:4b:54:00:10:01"}, {"serviceTag", "TAG1"}, {"primary", true},
                       {"canisterId", receiverCanister}, {"mgmtIp4", "198.51.100.9"}},
                      {{"mac", "02:4b:54:00:10:02"}, {"serviceTag", "TAG1"}, {"canisterId", 3 - receiverCanister}}}}};
    };
    // Setup requests carry addresses in network order, hello answers reversed.
    const Bytes mgmt{203, 0, 113, 10}, eth0{203, 0, 113, 11}, peerEth0{203, 0, 113, 12};
    const Bytes ownHello{11, 113, 0, 203}, peerHello{12, 113, 0, 203}, none{0, 0, 0, 0};
    const Bytes name{'a', 'r', 'r', 'a', 'y', '1'};
    struct Case {
        int ms;
        int receiverCanister;  // canister of A, which receives the setup
        Bytes mgmtA, eth0A, eth0B, name;
    };
    const Case cases[] = {{50, 1, {9, 100, 51, 198}, none, none, {}},
                          {150, 1, {10, 113, 0, 203}, ownHello, peerHello, name},
                          {150, 2, {10, 113, 0, 203}, peerHello, ownHello, name}};
    const Clock::time_point t0{};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms, received in canister " + std::to_string(c.receiverCanister));
        Simulator sim = make(profile(c.receiverCanister));
        Actions setup;
        sim.receive(0, request(kA, kSetupRequest, {{2, mgmt}, {4, eth0}, {34, peerEth0}, {14, name}, {31, {0}}}), t0,
                    setup);
        Actions hello;
        sim.receive(0, request(kMulticastMac, kHelloRequest), t0 + std::chrono::milliseconds(c.ms), hello);
        ASSERT_EQ(hello.frames.size(), 2u);
        for (const auto& f : hello.frames) {
            const bool a = std::equal(kA.begin(), kA.end(), f.frame.begin() + 6);
            auto t = tlvsOf(f.frame);
            EXPECT_EQ(t[8], a ? c.eth0A : c.eth0B) << (a ? "A" : "B") << "'s eth0 address";
            if (a) {
                EXPECT_EQ(t[6], c.mgmtA) << "management address";
            }
            if (!c.name.empty()) {
                EXPECT_EQ(t[14], c.name) << "system name";
            }
        }
    }
}

// A controller alone in its array takes the own fields, whatever its canister.
TEST(SimEngine, LoneControllerTakesTheOwnSettings) {
    Simulator sim = make(json{{"controllers",
                               {{{"mac", "02:4b:54:00:10:01"}, {"serviceTag", "TAG1"}, {"primary", true},
                                 {"canisterId", 2}, {"configuration", {{"steps", {1}}, {"stepDelayMs", 0}}}}}}});
    Actions setup, hello;
    sim.receive(0, request(kA, kSetupRequest, {{4, {203, 0, 113, 11}}, {34, {203, 0, 113, 12}}, {31, {0}}}),
                Clock::time_point{}, setup);
    sim.receive(0, request(kMulticastMac, kHelloRequest), Clock::time_point{} + 10ms, hello);
    ASSERT_EQ(hello.frames.size(), 1u);
    EXPECT_EQ(tlvsOf(hello.frames[0].frame)[8], (Bytes{11, 113, 0, 203}));
}

// The light stays as the last blink request left it, and hello says so.
TEST(SimEngine, HelloReportsTheLightTheLastBlinkLeft) {
    Simulator sim = make(oneController({{"blinkValue", 0}}));
    auto light = [&] {
        Actions hello;
        sim.receive(0, request(kMulticastMac, kHelloRequest), Clock::time_point{}, hello);
        return le16(tlvsOf(hello.frames.at(0).frame)[37]);
    };
    EXPECT_EQ(light(), 0);
    for (uint8_t code : {2, 1, 0}) {
        Actions blink;
        sim.receive(0, request(kA, kBlinkRequest, {{1, {code}}}), Clock::time_point{}, blink);
        EXPECT_EQ(light(), code);
    }
}

// Once the primary's configuration has run to its end, every controller of
// the array answers hello as initialised (and IP-configured); a failed or
// unfinished one, and other arrays, keep their own flags.
TEST(SimEngine, ArrayAnswersInitialisedOnceItsConfigurationIsDone) {
    // This address belongs to the controller with service tag TAG2. It gets no setup and must
    // never report the flags of the other array.
    const Mac kOther{0x02, 0x4b, 0x54, 0, 0x11, 1};
    auto profile = [](bool failing) {
        json cfg = {{"steps", {1, 2}}, {"stepDelayMs", 100}};
        if (failing) cfg["failStep"] = 2;
        return json{{"defaults", {{"configuration", cfg}}},
                    {"controllers",
                     {{{"mac", "02:4b:54:00:10:01"}, {"serviceTag", "TAG1"}, {"primary", true}},
                      {{"mac", "02:4b:54:00:10:02"}, {"serviceTag", "TAG1"}},
                      {{"mac", "02:4b:54:00:11:01"}, {"serviceTag", "TAG2"}}}}};
    };
    struct Case {
        bool failing;
        int ms;
        bool setUp;  // TAG1's controllers say initialised
    };
    // Two steps of 100 ms end at 200 ms, so 150 ms is still unfinished and 250 ms is done. In the
    // failing case step 2 fails at 200 ms, so the same 250 ms leaves the flags at 0.
    const Case cases[] = {{false, 150, false}, {false, 250, true}, {true, 250, false}};
    const Clock::time_point t0{};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + (c.failing ? " ms, failing" : " ms"));
        Simulator sim = make(profile(c.failing));
        Actions setup;
        sim.receive(0, request(kA, kSetupRequest, {{31, {0}}}), t0, setup);
        Actions hello;
        sim.receive(0, request(kMulticastMac, kHelloRequest), t0 + std::chrono::milliseconds(c.ms), hello);
        ASSERT_EQ(hello.frames.size(), 3u);
        for (const auto& f : hello.frames) {
            const bool other = std::equal(kOther.begin(), kOther.end(), f.frame.begin() + 6);
            // The expected value is one byte, 1 only when the configuration is done and the sender
            // is in TAG1's array. Both flags are compared with it because they change together.
            const Bytes want{static_cast<uint8_t>(c.setUp && !other)};
            auto t = tlvsOf(f.frame);
            EXPECT_EQ(t[36], want) << "initialised flag";
            EXPECT_EQ(t[23], want) << "IP-configured flag";
        }
    }
}
