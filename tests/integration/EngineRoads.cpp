// The controller and array operations end to end: the client's objects
// through the configuration manager, the engine and real capture links on a
// veth pair, with ctrlsim playing the controllers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "errors/ConfigErrors.h"
#include "tests/integration/EngineRoute.h"
#include "tests/integration/support/NetnsLab.h"
#include "tests/model/TraceCapture.h"

using namespace kto::test;
using nlohmann::json;

namespace {

// Drives discovery, setup, status polls, blink and disk queries through the client's objects, then
// checks both what the client gets back and what the simulator recorded. The EngineRoad fixture
// owns the lab and the engine route; a test starts the simulator with a profile from dualProfile,
// holds the object from inHost, and obtains controllers by discovery or straight from the route.
// Settings must be in place before initialize, and polling follows it. Two parameterised suites
// reuse the fixture: one makes the primary misbehave in a single exchange, the other lets it
// answer requests meant for its partner.
const char* const kPrimaryMac = "02:4b:54:00:30:01";
const char* const kSecondaryMac = "02:4b:54:00:30:02";
// The tests below compare the simulator's record and search the trace log with narrow copies of
// this text, so a change here has to be made there too.
const wchar_t* const kPassword = L"Tui-Kereru-42";

// A dual-controller array: the primary in canister `primaryCanister`.
json dualProfile(int primaryCanister, const json& configuration) {
    // Both controllers start from this one fault domain; the secondary's copy gets its own address
    // further down.
    const json fd = {{"id", 1}, {"transport", 1}, {"embedded", true}, {"ip", "203.0.113.1"},
                     {"ports", {{{"slot", 0}, {"slotPort", 0}, {"transport", 1}, {"embedded", true}}}}};
    json a = {{"mac", kPrimaryMac},     {"serial", "SN-E2E-A"},  {"primary", true},
              {"canisterId", primaryCanister}, {"keyPath", "e2e-a.pem"}, {"faultDomains", {fd}}};
    // Canisters are numbered 1 and 2, so 3 - primaryCanister is the other one: 1 gives 2, and 2
    // gives 1.
    json b = {{"mac", kSecondaryMac},   {"serial", "SN-E2E-B"},  {"primary", false},
              {"canisterId", 3 - primaryCanister}, {"keyPath", "e2e-b.pem"}, {"faultDomains", {fd}}};
    // Indexing works because {fd} above builds a one-element array, not a plain copy of the
    // object.
    b["faultDomains"][0]["ip"] = "203.0.113.2";
    // What both controllers share goes into the defaults. A key set on a controller itself
    // replaces the default, which the partner tests use to give the secondary its own steps and
    // disks.
    return {{"defaults",
             {{"serviceTag", "E2E0001"},
              {"productVersion", 11},
              {"productFamily", 2},
              {"disks", {{{"enclosureIndex", 0}, {"enclosurePosition", 0}, {"status", 0}},
                         {{"enclosureIndex", 0}, {"enclosurePosition", 1}, {"status", 1}}}},
              {"configuration", configuration}}},
            {"controllers", {a, b}}};
}

// Gives a controller the network settings that are the same across the array; the Eth0 address is
// the one value that must differ, so the caller passes it.
void setCommon(CKTOTarnelController& c, const wchar_t* eth0) {
    c.setMgmtIp4Address(L"198.51.100.10");
    c.setEth0Ip4Address(eth0);
    c.setEth0Ip4Netmask(L"255.255.255.0");
    c.setEth0Ip4Gateway(L"198.51.100.1");
    c.setPrimaryDns(L"198.51.100.53");
}

// Shares ownership with the array's pointer and gives null for a controller of another type.
CKTOTarnelControllerPtr tarnel(const IktoControllerPtr& c) { return std::dynamic_pointer_cast<CKTOTarnelController>(c); }

// A file that cannot be opened reads as an empty string, so a caller that checks for the absence
// of text must first prove that the log has content.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class EngineRoad : public ::testing::Test {
protected:
    // The route is built on the lab, so the lab comes first.
    void SetUp() override {
        KTO_REQUIRE_NETNS_LAB();
        lab = std::make_unique<NetnsLab>(1);
        route = std::make_unique<EngineRoute>(*lab);
    }
    // Tears down in reverse, since the route refers to the lab. Resetting a null pointer does
    // nothing, so this also works when SetUp stopped before creating them.
    void TearDown() override {
        route.reset();
        lab.reset();
    }

    // Discovers the uninitialised arrays through the library.
    IktoArrayList discover() {
        // The check inside is an EXPECT because gtest's ASSERT macros need a function returning
        // void. A failed discovery therefore carries on, and the callers stop at their own check
        // of the array count.
        IktoArrayList arrays;
        std::wstring message;
        EXPECT_EQ(route->discoverArrays(arrays, message), 0) << message.c_str();
        return arrays;
    }

    // Polls the array until the controller reports a final state.
    std::shared_ptr<IktoConfigurationStatusResponse> pollUntilSettled(IktoArray& array) {
        // Polls at most 20 times with no pause, which is enough because the profiles polled here
        // set stepDelayMs to 0. States from 2 up are final: the tests see 2 for done and 3 for
        // failed. If the rounds run out, the last unfinished status is returned and fails the
        // caller's state check.
        std::shared_ptr<IktoConfigurationStatusResponse> status;
        for (int i = 0; i < 20; ++i) {
            std::shared_ptr<IktoConfigurationStatusResponse> r;
            ApiResult result = array.getInitializeStatus(r);
            EXPECT_EQ(result.resultCode, 0) << result.resultMsg.c_str();
            // No response ends the polling with the last status seen, which is null if the first
            // poll already failed.
            if (!r) return status;
            status = r;
            if (r->getOrchestratorState() >= 2) break;
        }
        return status;
    }

    // Declared before the route so that plain member destruction, which runs backwards, would also
    // drop the route first.
    std::unique_ptr<NetnsLab> lab;
    std::unique_ptr<EngineRoute> route;
};

// Discover, validate, initialise, poll until done: one setup request, to the
// primary, with the canister-1 controller's settings in its own fields.
TEST_F(EngineRoad, ConfiguresADualControllerArray) {
    // Both placements are tried because the request's own and peer fields follow the canister
    // number, while its destination follows the primary role.
    for (int canister : {1, 2}) {
        SCOPED_TRACE(canister);
        // A fresh simulator per round keeps the records apart, so the single setup request
        // expected below is this round's. The host object from the previous round is gone by then,
        // as it lives inside the loop body.
        lab->restartSim(dualProfile(canister, {{"steps", {1, 2, 3}}, {"stepDelayMs", 0}}).dump());
        auto host = lab->inHost();
        IktoArrayList arrays = discover();
        ASSERT_EQ(arrays.size(), 1u);
        IktoArrayPtr array = arrays[0];
        ASSERT_EQ(array->getControllerCount(), 2);
        auto a = tarnel(array->getController(0)), b = tarnel(array->getController(1));
        ASSERT_TRUE(a && b);
        // Chosen by the reported role rather than by position in the array, so the test does not
        // rest on the order of controllers.
        auto primary = a->isPrimaryController() ? a : b;
        auto secondary = primary == a ? b : a;
        setCommon(*primary, L"198.51.100.11");
        setCommon(*secondary, L"198.51.100.12");
        // Set on the primary alone: these values belong to the whole array, and the checks below
        // find the DNS server, name and password in the one request.
        primary->setSecondaryDns(L"198.51.100.54");
        primary->setZelName(L"array-e2e");
        primary->setPassword(kPassword);

        // Validate is called on the concrete array class, which the client's interface pointer has
        // to be cast to.
        auto* tarnelArray = dynamic_cast<CKTOTarnelArray*>(array.get());
        std::wstring message;
        ASSERT_EQ(tarnelArray->Validate(message), 0) << message.c_str();
        ApiResult result = array->initialize();
        ASSERT_EQ(result.resultCode, 0) << result.resultMsg.c_str();

        auto status = pollUntilSettled(*array);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->getOrchestratorState(), 2);
        EXPECT_EQ(status->getConfigurationStatusResponseCode(), 0);
        std::vector<std::pair<int, int>> steps;
        for (const auto& s : status->getConfigurationStepList()) steps.emplace_back(s->getStepId(), s->getStepStatus());
        // Pairs of step number and status: all three steps of the profile must be there, in order,
        // with status 2, done.
        EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 2}}));

        const auto setups = lab->records("setup");
        ASSERT_EQ(setups.size(), 1u) << "one request, to the primary only";
        const json& r = setups[0];
        EXPECT_EQ(r["dst"], kPrimaryMac);
        EXPECT_EQ(r["problems"], json::array()) << r.dump();
        // The whole sequence is compared, so an item that is added, lost or moved in the setup
        // request fails here.
        EXPECT_EQ(r["order"], json({2, 4, 5, 6, 34, 36, 35, 11, 12, 13, 14, 31}));
        // The record holds the password as the simulator decrypted it, which shows that the
        // controller's side can recover it.
        EXPECT_EQ(r["password"], "Tui-Kereru-42");
        const json& s = r["settings"];
        EXPECT_EQ(s["mgmtIp4"], "198.51.100.10");
        // Canister 1's Eth0 settings in the own fields, canister 2's as peer.
        EXPECT_EQ(s["eth0Ip4"], canister == 1 ? "198.51.100.11" : "198.51.100.12");
        // With the primary in canister 2 the request still goes to the primary, yet the primary's
        // own Eth0 address travels in the peer field and the secondary's in the own field.
        EXPECT_EQ(s["peerEth0Ip4"], canister == 1 ? "198.51.100.12" : "198.51.100.11");
        EXPECT_EQ(s["peerEth0Netmask"], "255.255.255.0");
        EXPECT_EQ(s["peerEth0Gateway"], "198.51.100.1");
        EXPECT_EQ(s["secondaryDns"], "198.51.100.54");
        EXPECT_EQ(s["systemName"], "array-e2e");
        for (const json& poll : lab->records("poll")) EXPECT_EQ(poll["dst"], kPrimaryMac);
    }
}

// A step that fails shows as failed in the status, never as done; a
// controller that refuses the setup request fails the initialisation.
TEST_F(EngineRoad, FailuresOfTheConfigurationReachTheClient) {
    lab->startSim(dualProfile(1, {{"steps", {1, 2, 3}}, {"stepDelayMs", 0}, {"failStep", 2}, {"failStatus", 9},
                                  {"errorMessage", "pool creation failed"}})
                      .dump());
    {
        // The inner block ends the host object's life before the simulator is restarted for the
        // second half.
        auto host = lab->inHost();
        IktoArrayList arrays = discover();
        ASSERT_EQ(arrays.size(), 1u);
        for (const auto& c : arrays[0]->getControllers()) {
            auto t = tarnel(c);
            setCommon(*t, t->isPrimaryController() ? L"198.51.100.11" : L"198.51.100.12");
        }
        // The controller accepts the request, so initialize succeeds; the failing step becomes
        // visible through polling alone.
        ASSERT_EQ(arrays[0]->initialize().resultCode, 0);
        auto status = pollUntilSettled(*arrays[0]);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->getOrchestratorState(), 3);
        // This is the failStatus of the profile, passed through unchanged next to state 3.
        EXPECT_EQ(status->getConfigurationStatusResponseCode(), 9);
        EXPECT_EQ(status->getErrorMessage(), L"pool creation failed");
        const auto steps = status->getConfigurationStepList();
        // Guards the index below; steps[1] is step 2, the one told to fail.
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[1]->getStepStatus(), 3);
        // Step 1 may be done. From step 2 on, status 2 is forbidden: a step 3 shown as done would
        // mean that the work went on after the failure.
        for (const auto& s : steps) EXPECT_NE(s->getStepStatus() == 2 && s->getStepId() >= 2, true);
    }

    // No steps are needed in this profile, because the refusal comes in the answer to the setup
    // request itself.
    json refusing = dualProfile(1, {{"setupStatus", 7}});
    lab->restartSim(refusing.dump());
    auto host = lab->inHost();
    IktoArrayList arrays = discover();
    ASSERT_EQ(arrays.size(), 1u);
    for (const auto& c : arrays[0]->getControllers()) {
        auto t = tarnel(c);
        setCommon(*t, t->isPrimaryController() ? L"198.51.100.11" : L"198.51.100.12");
    }
    kto::test::TraceCapture trace;
    ApiResult result = arrays[0]->initialize();
    // The status in the controller's answer becomes the result code, unlike an exchange without a
    // usable answer, which gives -1.
    EXPECT_EQ(result.resultCode, 7);
    EXPECT_EQ(result.resultMsg, L"Setup request timed out.");
    EXPECT_TRUE(trace.contains(L"Setup status code 7", 2));
    EXPECT_TRUE(trace.contains(L"Failed to configure controller: SN-E2E-A with 7", 1));
}

// The password goes only to the key the client's controller was found with:
// a rediscovery that meets another key for it (an impostor answering in
// between) refuses with both answers named, and nothing is sent.
TEST_F(EngineRoad, AKeyThatChangedSinceDiscoveryGetsNoPassword) {
    lab->startSim(dualProfile(1, {{"steps", {1}}, {"stepDelayMs", 0}}).dump());
    IktoArrayList arrays;
    {
        auto host = lab->inHost();
        arrays = discover();
    }
    ASSERT_EQ(arrays.size(), 1u);
    json other = dualProfile(1, {{"steps", {1}}, {"stepDelayMs", 0}});
    other["controllers"][0]["keyPath"] = lab->workDir() + "/impostor-a.pem";
    lab->restartSim(other.dump());
    auto host = lab->inHost();
    for (const auto& c : arrays[0]->getControllers()) {
        auto t = tarnel(c);
        setCommon(*t, t->isPrimaryController() ? L"198.51.100.11" : L"198.51.100.12");
        t->setPassword(kPassword);
    }
    ApiResult result = arrays[0]->initialize();
    EXPECT_EQ(result.resultCode, KTO_ERR_CONTROLLER_CONFLICT) << result.resultMsg.c_str();
    EXPECT_NE(result.resultMsg.find(L"SN-E2E-A is in conflict"), std::wstring::npos) << result.resultMsg.c_str();
    EXPECT_NE(result.resultMsg.find(L"SHA256:"), std::wstring::npos) << result.resultMsg.c_str();
    EXPECT_TRUE(lab->records("setup").empty()) << "a setup went to the changed key";
}

// Blink and disks of a discovered controller; the record shows the code.
TEST_F(EngineRoad, BlinksAndReadsDisks) {
    lab->startSim(dualProfile(1, {{"steps", {1}}}).dump());
    auto host = lab->inHost();
    IktoArrayList arrays = discover();
    ASSERT_EQ(arrays.size(), 1u);
    // Controllers are ordered by serial number, so index 1 is SN-E2E-B, the secondary. Asking it
    // instead of the primary shows that these requests go to the controller they are called on.
    IktoControllerPtr c = arrays[0]->getController(1);
    std::shared_ptr<IktoBlinkResponse> blink;
    ApiResult result = c->blinkController(0x0002, blink);
    ASSERT_EQ(result.resultCode, 0) << result.resultMsg.c_str();
    ASSERT_TRUE(blink);
    EXPECT_EQ(blink->getBlinkStatus(), 2);
    std::vector<std::shared_ptr<IktoDiskInfo>> disks;
    result = c->getDiskInfo(disks);
    ASSERT_EQ(result.resultCode, 0);
    ASSERT_EQ(disks.size(), 2u);
    // The second disk of the profile's defaults has position 1 and status 1, so the answer's order
    // and both fields are checked at once.
    EXPECT_EQ(disks[1]->getEnclosurePosition(), 1);
    EXPECT_EQ(disks[1]->getDiskStatus(), 1);
    const auto blinks = lab->records("blink");
    ASSERT_EQ(blinks.size(), 1u);
    EXPECT_EQ(blinks[0]["code"], 2);
    EXPECT_EQ(blinks[0]["dst"], kSecondaryMac) << "the controller asked, found by its discovery adapter";
    EXPECT_EQ(lab->records("disk").size(), 1u);
}

// The password goes out encrypted and is never written to the trace log.
TEST_F(EngineRoad, ThePasswordNeverReachesTheTraceLog) {
    const std::string logDir = lab->workDir() + "/appdata/Corvantis/TaviClient";
    // The directory is created before tracing is switched to it; the route gets the appdata
    // directory, and the log appears in the subdirectory beneath.
    ASSERT_EQ(runCommand({"mkdir", "-p", logDir}), 0);
    // Switched before the simulator starts, so that discovery, setup and the status poll all end
    // up in the file.
    route->traceToFile(lab->workDir() + "/appdata");
    lab->startSim(dualProfile(1, {{"steps", {1}}, {"stepDelayMs", 0}}).dump());
    auto host = lab->inHost();
    IktoArrayList arrays = discover();
    ASSERT_EQ(arrays.size(), 1u);
    for (const auto& c : arrays[0]->getControllers()) {
        auto t = tarnel(c);
        setCommon(*t, t->isPrimaryController() ? L"198.51.100.11" : L"198.51.100.12");
        t->setPassword(kPassword);
    }
    ASSERT_EQ(arrays[0]->initialize().resultCode, 0);
    std::shared_ptr<IktoConfigurationStatusResponse> status;
    arrays[0]->getInitializeStatus(status);
    // Tracing leaves the file before it is read, so the text checked below is complete.
    route->traceToDefault();
    const std::string log = readFile(logDir + "/KTTraceLog.log");
    // Proves that the setup exchange was traced. Without it an empty or unwritten log would pass
    // the search for the password.
    ASSERT_NE(log.find("Sending Setup request to: 02-4B-54-00-30-01"), std::string::npos) << "the log was written";
    // Searches for the first part only, so a shortened password in the log is caught too.
    EXPECT_EQ(log.find("Tui-Kereru"), std::string::npos);
    ASSERT_EQ(lab->records("setup").size(), 1u);
    EXPECT_EQ(lab->records("setup")[0]["password"], "Tui-Kereru-42");
}

// A password the request cannot carry whole is refused through initialize
// with 1014 and the reason, and the controller receives no setup request.
TEST_F(EngineRoad, APasswordThatCannotTravelIsRefusedNotSent) {
    // Each case changes the primary's key or password. A null in key removes that entry from the
    // profile. The reasons that end in an open bracket leave out the variable detail behind it.
    // The last password is 240 ASCII letters, so 240 bytes in UTF-8, one more than the limit of
    // 239.
    struct Case {
        const char* name;
        json key;  // the primary's key settings
        std::wstring password;
        const wchar_t* reason;
    } const cases[] = {
        {"1024-bit key", {{"keyPath", "e2e-1024.pem"}, {"keyBits", 1024}}, kPassword,
         L"The password cannot be encrypted with the controller's public key ("},
        {"unreadable key", {{"keyPath", "e2e-a.pem"}, {"publicKeyText", "not a key"}}, kPassword,
         L"The password cannot be encrypted: the controller's public key could not be read ("},
        {"no key", {{"keyPath", nullptr}}, kPassword,
         L"The password cannot be encrypted: the controller reported no public key."},
        {"240-byte password", {{"keyPath", "e2e-a.pem"}}, std::wstring(240, L'p'),
         L"The password is too long: at most 239 bytes in UTF-8."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json profile = dualProfile(1, {{"steps", {1}}});
        // Drops the secondary, leaving an array of one, so index 0 below is the primary.
        profile["controllers"].erase(1);
        for (auto& [k, v] : c.key.items()) {
            // Erasing differs from storing null: the "no key" case needs a profile in which
            // keyPath does not appear.
            if (v.is_null()) profile["controllers"][0].erase(k);
            else profile["controllers"][0][k] = v;
        }
        // Restarted for each case, so the empty setup record at the end speaks for this case
        // alone.
        lab->restartSim(profile.dump());
        auto host = lab->inHost();
        IktoArrayList arrays = discover();
        ASSERT_EQ(arrays.size(), 1u);
        auto primary = tarnel(arrays[0]->getController(0));
        setCommon(*primary, L"198.51.100.11");
        primary->setPassword(c.password);
        ApiResult result = primary->initialize();
        EXPECT_EQ(result.resultCode, 1014);
        // The general validation text has to come first; the specific reason is then looked for
        // anywhere in the message.
        EXPECT_EQ(result.resultMsg.rfind(L"Controller validation failed. ", 0), 0u);
        EXPECT_NE(result.resultMsg.find(c.reason), std::wstring::npos);
        EXPECT_TRUE(lab->records("setup").empty()) << "nothing was sent";
    }
}

// --- a controller that misbehaves ------------------------------------------

struct Fault {
    // Becomes the last part of the test's name, where gtest accepts letters, digits and
    // underscores only, and has to be unique in the table.
    const char* name;
    const char* exchange;  // setup, poll, blink or disk
    // Holds the fault switches alone; the test adds the exchange they apply to.
    json faults;
    // Expected result code: 0 where the exchange should still succeed, -1 where no usable answer
    // arrives.
    int32_t code;
    const wchar_t* message;  // the operation's message
    const wchar_t* traced;   // a line the operation traces, or null
};

// gtest finds this by argument-dependent lookup, so it stays in the struct's namespace; without it
// a failure would print the raw bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// EngineRoad already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class EngineFault : public EngineRoad, public ::testing::WithParamInterface<Fault> {};

// Runs one exchange against a primary that misbehaves in it, then compares code, message and,
// where given, a trace line.
TEST_P(EngineFault, GivesTheExchangesCodeNeverSuccess) {
    const Fault& f = GetParam();
    json profile = dualProfile(1, {{"steps", {1, 2}}, {"stepDelayMs", 0}});
    json faults = f.faults;
    // Limits the fault to the named exchange. Without this a silent controller would not answer
    // the hello either, and the setup cases would fail in discovery.
    faults["exchanges"] = {f.exchange};
    profile["controllers"][0]["faults"] = faults;
    lab->startSim(profile.dump());
    auto host = lab->inHost();
    kto::test::TraceCapture trace;
    ApiResult result;
    if (std::string(f.exchange) == "setup") {
        IktoArrayList arrays = discover();
        ASSERT_EQ(arrays.size(), 1u);
        auto primary = tarnel(arrays[0]->getController(0));
        setCommon(*primary, L"198.51.100.11");
        // The controller alone: its own initialize runs the fresh discovery.
        result = primary->initialize();
    } else {
        // A controller the client already knows: no discovery on the way.
        auto c = route->knownController(kPrimaryMac, "SN-E2E-A");
        if (std::string(f.exchange) == "poll") {
            std::shared_ptr<IktoConfigurationStatusResponse> status;
            result = c->getInitializeStatus(status);
            // A response object must exist exactly when the code is 0, so a failed exchange cannot
            // hand the client a half-filled one.
            EXPECT_EQ(static_cast<bool>(status), f.code == 0);
        } else if (std::string(f.exchange) == "blink") {
            std::shared_ptr<IktoBlinkResponse> blink;
            result = c->blinkController(1, blink);
            EXPECT_EQ(static_cast<bool>(blink), f.code == 0);
        } else {
            std::vector<std::shared_ptr<IktoDiskInfo>> disks;
            result = c->getDiskInfo(disks);
            // The profile has two disks; adding up both copies of a duplicated answer would give
            // four.
            EXPECT_EQ(disks.size(), f.code == 0 ? 2u : 0u) << "a duplicate answer is taken once";
        }
    }
    EXPECT_EQ(result.resultCode, f.code) << result.resultMsg.c_str();
    EXPECT_EQ(result.resultMsg, f.message);
    if (f.traced) {
        EXPECT_TRUE(trace.contains(f.traced)) << "missing trace line";
    }
}

const json kSilent = {{"silent", true}};
// 1.2 seconds is late but inside the 3 second setup timeout, and the other exchanges are expected
// to wait that long as well.
const json kLate = {{"delayMs", 1200}};
const json kDuplicate = {{"duplicate", true}};
const json kTruncated = {{"truncate", true}};
const json kOverrun = {{"tlvOverrun", true}};
const json kWrongOpcode = {{"wrongOpcode", true}};

// Late and duplicated answers succeed in each exchange. Silence, a cut answer, a wrong opcode and
// an overrunning TLV all give -1. Discovery is more lenient: there a controller with an
// overrunning TLV is still listed, without its key.
INSTANTIATE_TEST_SUITE_P(
    Controller, EngineFault,
    ::testing::Values(
        Fault{"setup_silent", "setup", kSilent, -1, L"Setup request timed out.", L"Error: Setup timeout after 3 seconds."},
        Fault{"setup_late", "setup", kLate, 0, L"", L"Successfully initialized controller."},
        Fault{"setup_duplicate", "setup", kDuplicate, 0, L"", nullptr},
        Fault{"setup_truncated", "setup", kTruncated, -1, L"Setup request timed out.", nullptr},
        Fault{"setup_wrong_opcode", "setup", kWrongOpcode, -1, L"Setup request timed out.", nullptr},
        Fault{"poll_silent", "poll", kSilent, -1, L"", nullptr},
        Fault{"poll_late", "poll", kLate, 0, L"", nullptr},
        Fault{"poll_duplicate", "poll", kDuplicate, 0, L"", nullptr},
        Fault{"poll_truncated", "poll", kTruncated, -1, L"", L"ignoring mis-matched size packet"},
        Fault{"poll_overrun", "poll", kOverrun, -1, L"", nullptr},
        Fault{"blink_silent", "blink", kSilent, -1, L"", L"Blink request timed out."},
        Fault{"blink_late", "blink", kLate, 0, L"", L"Invoked blink Command successfully"},
        Fault{"blink_duplicate", "blink", kDuplicate, 0, L"", nullptr},
        Fault{"blink_overrun", "blink", kOverrun, -1, L"", L"Invoke blink Command Failed with Error code: -1"},
        Fault{"blink_wrong_opcode", "blink", kWrongOpcode, -1, L"", L"Blink request timed out."},
        Fault{"disk_silent", "disk", kSilent, -1, L"", L"DiskInfo request timed out."},
        Fault{"disk_late", "disk", kLate, 0, L"", nullptr},
        Fault{"disk_duplicate", "disk", kDuplicate, 0, L"", nullptr},
        Fault{"disk_truncated", "disk", kTruncated, -1, L"", L"Failed to fetch the disk config info. Errorcode: -1"},
        Fault{"disk_overrun", "disk", kOverrun, -1, L"", nullptr}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Both controllers of an array on one segment, and the primary also answers
// every request sent to its partner (at once, with its own answer). What the
// partner reports is its own answer, or no answer at all.
struct PartnerCase {
    const char* name;
    const char* exchange;  // poll, blink or disk
    bool partnerAnswers;   // false: the asked controller is silent
};

// Prints the case by name in failure messages, as for Fault.
void PrintTo(const PartnerCase& c, std::ostream* os) { *os << c.name; }

class EnginePartner : public EngineRoad, public ::testing::WithParamInterface<PartnerCase> {};

// Asks the secondary while the primary answers the same request first, and checks that the result
// holds the secondary's data or none.
TEST_P(EnginePartner, TakesOnlyTheAskedControllersAnswer) {
    const PartnerCase& pc = GetParam();
    json profile = dualProfile(1, {{"steps", {1, 2}}, {"stepDelayMs", 0}});
    // References into the profile, so the edits below change it in place before it is written out.
    json& a = profile["controllers"][0];
    json& b = profile["controllers"][1];
    a["faults"] = {{"answersPartner", true}};
    // The two controllers get answers that can be told apart: blink status 7 against 9, two steps
    // against three, and two disks against a single one at position 4. Taking the wrong answer
    // therefore shows in the result.
    a["blink"] = {{"status", 7}};
    b["blink"] = {{"status", 9}};
    b["configuration"] = {{"steps", {1, 2, 3}}, {"stepDelayMs", 0}};
    b["disks"] = {{{"enclosureIndex", 1}, {"enclosurePosition", 4}, {"status", 0}}};
    // The asked controller answers after its partner, or not at all.
    b["faults"] = pc.partnerAnswers ? json{{"delayMs", 300}} : json{{"silent", true}};
    // Has to follow the line above, which replaces the whole faults object. Limiting the fault to
    // the tested exchange leaves the others normal.
    b["faults"]["exchanges"] = {pc.exchange};
    lab->startSim(profile.dump());
    auto host = lab->inHost();
    kto::test::TraceCapture trace;
    // Raises the trace level so that the per-frame lines checked at the end are written. The old
    // level is saved by the member initialiser before the constructor body changes it, and the
    // destructor restores it even when an ASSERT leaves the test early.
    struct DetailLines {
        uint32_t saved = arvTrace().level;
        DetailLines() { arvTrace().level = 3; }
        ~DetailLines() { arvTrace().level = saved; }
    } detail;
    // Obtained without discovery, so the frames traced below belong to the tested exchange.
    auto c = route->knownController(kSecondaryMac, "SN-E2E-B");
    const std::string exchange = pc.exchange;
    ApiResult result;
    if (exchange == "poll") {
        std::shared_ptr<IktoConfigurationStatusResponse> status;
        result = c->getInitializeStatus(status);
        // In the silent cases the primary's answer is the only one to arrive, and it must not
        // count as a response.
        ASSERT_EQ(static_cast<bool>(status), pc.partnerAnswers);
        if (status) {
            EXPECT_EQ(status->getConfigurationStepList().size(), 3u) << "the partner's steps";
        }
    } else if (exchange == "blink") {
        std::shared_ptr<IktoBlinkResponse> blink;
        result = c->blinkController(1, blink);
        ASSERT_EQ(static_cast<bool>(blink), pc.partnerAnswers);
        if (blink) {
            EXPECT_EQ(blink->getBlinkStatus(), 9) << "the partner's blink status";
        }
    } else {
        std::vector<std::shared_ptr<IktoDiskInfo>> disks;
        result = c->getDiskInfo(disks);
        // One disk if the secondary answers, none if it is silent; a count of two would be the
        // primary's list.
        ASSERT_EQ(disks.size(), pc.partnerAnswers ? 1u : 0u);
        if (!disks.empty()) {
            EXPECT_EQ(disks[0]->getEnclosurePosition(), 4) << "the partner's disk";
        }
    }
    EXPECT_EQ(result.resultCode == 0, pc.partnerAnswers) << result.resultMsg.c_str();
    // Proves that the primary's answer did arrive and was set aside. Without this the test would
    // also pass if the simulator had sent nothing for its partner.
    EXPECT_TRUE(trace.contains(L"Ignoring a frame from 02-4B-54-00-30-01: the request went to 02-4B-54-00-30-02"))
        << "the primary's answer was not set aside";
    // The counterpart: the frame was dropped before it was processed, not read and then
    // overwritten by the later answer.
    EXPECT_FALSE(trace.contains(L"Processing response from SourceMacAddress: 02-4B-54-00-30-01"));
}

// Each of the three exchanges runs twice, once with an answer from the secondary and once with
// silence.
INSTANTIATE_TEST_SUITE_P(Controller, EnginePartner,
                         ::testing::Values(PartnerCase{"poll", "poll", true}, PartnerCase{"poll_silent", "poll", false},
                                           PartnerCase{"blink", "blink", true},
                                           PartnerCase{"blink_silent", "blink", false},
                                           PartnerCase{"disk", "disk", true},
                                           PartnerCase{"disk_silent", "disk", false}),
                         [](const ::testing::TestParamInfo<PartnerCase>& info) { return std::string(info.param.name); });

}  // namespace
