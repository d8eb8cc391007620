// The setup, poll, blink and disk-information exchanges over a veth pair with
// real libpcap, ctrlsim answering on the far side.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "model/SetupRequest.h"
#include "model/TarnelController.h"
#include "protocol/Blink4.h"
#include "protocol/DiskInfo.h"
#include "protocol/PollMsg.h"
#include "protocol/Setup.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using nlohmann::json;

namespace {

// These are the same six bytes as the "mac" text in profile(). The single-controller tests address
// every exchange here, so the two must change together or no simulated controller answers.
const kto::link::MacAddress kCtrl{0x02, 0x4b, 0x54, 0x00, 0x10, 0x01};
// Goes in through configuredController() and is compared with the password ctrlsim records, so a
// match shows it survived the whole trip.
constexpr const char* kPassword = "S3cret-Passw0rd";

// A key pair whose private half ctrlsim uses; the public PEM for the controller.
std::string writeKey(const std::string& path, unsigned bits) {
    EVP_PKEY* key = EVP_RSA_gen(bits);
    FILE* f = std::fopen(path.c_str(), "w");
    // No cipher and no passphrase are given, so the private key lies unencrypted in the file and
    // can be loaded without a prompt; the chmod below narrows it to its owner.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    chmod(path.c_str(), 0600);
    BIO* mem = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(mem, key);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero. The string
    // therefore copies exactly n bytes, and must do so before BIO_free.
    long n = BIO_get_mem_data(mem, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(mem);
    EVP_PKEY_free(key);
    return pem;
}

// Describes one controller with two disks and three configuration steps. The tests' expected
// values for disks and steps repeat these numbers.
json profile(const std::string& keyPath, json extra = json::object()) {
    json c = {
        {"mac", "02:4b:54:00:10:01"},
        {"serviceTag", "SIM0001"},
        {"serial", "SN-SIM0001-A"},
        {"primary", true},
        {"keyPath", keyPath},
        {"faultDomains",
         json::array({{{"id", 1}, {"transport", 1}, {"ports", json::array({{{"slot", 0}, {"slotPort", 0}}})}}})},
        {"disks", json::array({{{"enclosureIndex", 0}, {"enclosurePosition", 0}, {"status", 0}},
                               {{"enclosureIndex", 1}, {"enclosurePosition", 7}, {"status", 3}}})},
        {"configuration", {{"steps", json::array({1, 2, 3})}, {"stepDelayMs", 0}}},
    };
    // The merge works on top-level keys only: an extra "configuration" replaces the whole object
    // rather than adding to it. That is why the failing-step test lists its steps again, and why
    // it loses the stepDelayMs given here.
    c.update(extra);
    return {{"controllers", json::array({c})}};
}

// One simulated controller with its key, and the host adapter that reaches it. The lab is declared
// first, so it exists before the key is written into its work folder and is destroyed after the
// other members.
struct ExchangeLab {
    NetnsLab lab{1};
    std::string publicKey;
    AdapterEntry adapter;

    explicit ExchangeLab(json extra = json::object()) {
        const std::string keyPath = lab.workDir() + "/ctrl.pem";
        // The key file has to be complete before startSim, because the profile handed over there
        // names its path.
        publicKey = writeKey(keyPath, 2048);
        lab.startSim(profile(keyPath, std::move(extra)).dump());
        adapter = AdapterEntry(lab.hostMac(0), lab.hostIfaces()[0], lab.hostIfaces()[0], "veth");
    }
    // Waits up to 5 s for a record of this operation and gives the latest one, or a null json if
    // none came.
    json lastRecord(const std::string& op) {
        auto recs = lab.waitRecords(1, std::chrono::seconds(5), [&](const json& r) { return r["op"] == op; });
        return recs.empty() ? json() : recs.back();
    }
};

std::shared_ptr<CKTOTarnelController> configuredController(const std::string& publicKey) {
    auto c = std::make_shared<CKTOTarnelController>();
    c->setMgmtIp4Address(L"198.51.100.5");
    c->setEth0Ip4Address(L"198.51.100.6");
    c->setEth0Ip4Netmask(L"255.255.255.0");
    c->setEth0Ip4Gateway(L"198.51.100.1");
    c->setPrimaryDns(L"198.51.100.53");
    c->setSecondaryDns(L"198.51.100.54");
    c->setZelName(L"lab-array");
    c->setDomainName(L"lab.example");
    // PEM text is plain ASCII, so widening it character by character loses nothing and the byte
    // count equals the wide length.
    c->SetPublicKey(std::wstring(publicKey.begin(), publicKey.end()), static_cast<uint32_t>(publicKey.size()));
    c->setPassword(std::wstring(kPassword, kPassword + std::strlen(kPassword)));
    auto fd = std::make_shared<CktoFaultDomainConfigData>();
    fd->setIpv4Address(L"203.0.113.10");
    fd->setIpv4NetMask(L"255.255.0.0");
    auto port = std::make_shared<CktoPortConfigData>();
    port->setIpv4Address(L"203.0.113.11");
    fd->addPortConfigurationData(port);
    c->addFaultDomain(fd);
    return c;
}

TEST(ExchangeOverVeth, SetupThenPollUntilDone) {
    KTO_REQUIRE_NETNS_LAB();
    ExchangeLab x;
    // Held in a named variable so that it lasts until the exchanges are over; a temporary would be
    // gone at the end of this line.
    auto host = x.lab.inHost();

    auto c = configuredController(x.publicKey);
    std::array<uint8_t, kto::kSetupRequestSize> request{};
    ASSERT_TRUE(kto::buildSetupRequest(*c, request).sendable());
    CSetup setup(x.adapter, request, kCtrl);
    ASSERT_EQ(setup.run(5), 0) << x.lab.simLog();
    // run() tells whether the exchange got its answer, getStatus() what that answer said; both
    // have to be 0.
    EXPECT_EQ(setup.getStatus(), 0);

    const json rec = x.lastRecord("setup");
    ASSERT_FALSE(rec.is_null());
    EXPECT_EQ(rec["problems"], json::array()) << rec.dump();
    // Pins the sequence as well as the set of items, so a request builder that adds, drops or
    // reorders one fails here.
    EXPECT_EQ(rec["order"], json::array({2, 4, 5, 6, 10, 11, 12, 13, 14, 31})) << rec.dump();
    EXPECT_EQ(rec["password"], kPassword);
    EXPECT_EQ(rec["keyHead"], "-----");
    EXPECT_EQ(rec["settings"]["eth0Ip4"], "198.51.100.6");
    EXPECT_EQ(rec["settings"]["secondaryDns"], "198.51.100.54");
    EXPECT_EQ(rec["settings"]["systemName"], "lab-array");

    // The controller walks its steps; poll until it reports them all done.
    std::shared_ptr<CktoConfigurationStatusResponse> response;
    // At most 20 polls with 20 ms pauses, so about 400 ms of sleeping besides the exchanges
    // themselves. If the state never becomes 2, the loop just ends and the check on the last
    // response fails.
    for (int i = 0; i < 20; ++i) {
        CPollMsg poll(x.adapter, kCtrl);
        ASSERT_EQ(poll.run(), 0) << x.lab.simLog();
        response = poll.makeResponse();
        if (response->getOrchestratorState() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(response);
    EXPECT_EQ(response->getOrchestratorState(), 2);
    EXPECT_EQ(response->getConfigurationStatusResponseCode(), 0);
    std::vector<std::pair<int, int>> steps;
    for (const auto& s : response->getConfigurationStepList()) steps.emplace_back(s->getStepId(), s->getStepStatus());
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 2}}));
}

TEST(ExchangeOverVeth, AFailingStepIsReportedWithItsText) {
    KTO_REQUIRE_NETNS_LAB();
    ExchangeLab x(json{{"configuration",
                        {{"steps", json::array({1, 2, 3})},
                         {"failStep", 2},
                         {"failStatus", 7},
                         {"errorMessage", "RAID init failed"}}}});
    auto host = x.lab.inHost();
    auto c = configuredController(x.publicKey);
    std::array<uint8_t, kto::kSetupRequestSize> request{};
    kto::buildSetupRequest(*c, request);
    CSetup setup(x.adapter, request, kCtrl);
    // The setup exchange still succeeds although step 2 is going to fail; the failure shows only
    // in the later polls.
    ASSERT_EQ(setup.run(5), 0) << x.lab.simLog();

    std::shared_ptr<CktoConfigurationStatusResponse> response;
    for (int i = 0; i < 20; ++i) {
        CPollMsg poll(x.adapter, kCtrl);
        ASSERT_EQ(poll.run(), 0) << x.lab.simLog();
        response = poll.makeResponse();
        // State 3 is how the failed run ends, in place of the 2 of a finished one. The response
        // then carries failStatus (7) as its code, along with the error text.
        if (response->getOrchestratorState() == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(response->getOrchestratorState(), 3);
    EXPECT_EQ(response->getConfigurationStatusResponseCode(), 7);
    EXPECT_EQ(response->getErrorMessage(), L"RAID init failed");
}

TEST(ExchangeOverVeth, BlinkAndDisks) {
    KTO_REQUIRE_NETNS_LAB();
    ExchangeLab x;
    auto host = x.lab.inHost();

    // Only the low byte arrives: 0x0102 goes in, and both the echoed status and ctrlsim's record
    // show 0x02.
    const CBlink4::Request blinkRequest = CBlink4::buildRequest(0x0102);
    CBlink4 blink(x.adapter, kCtrl, blinkRequest);
    ASSERT_EQ(blink.run(5), 0) << x.lab.simLog();
    EXPECT_EQ(blink.getResultCode(), 0);
    EXPECT_EQ(blink.getBlinkStatus(), 2);  // ctrlsim echoes the code it received
    const json rec = x.lastRecord("blink");
    EXPECT_EQ(rec["code"], 2);
    EXPECT_EQ(rec["problems"], json::array()) << rec.dump();

    const CDiskInfo::Request diskRequest = CDiskInfo::buildRequest();
    CDiskInfo disk(x.adapter, kCtrl, diskRequest);
    ASSERT_EQ(disk.run(5), 0) << x.lab.simLog();
    EXPECT_EQ(disk.getStatus(), 0);
    std::vector<std::array<int32_t, 3>> disks;
    for (const auto& e : disk.getDiskReader().entries()) {
        CktoDiskInfo d(e);
        disks.push_back({d.getEnclosureIndex(), d.getEnclosurePosition(), d.getDiskStatus()});
    }
    // Index, position and status as in profile(). The second disk has three different values, so
    // swapped fields cannot pass unnoticed.
    EXPECT_EQ(disks, (std::vector<std::array<int32_t, 3>>{{0, 0, 0}, {1, 7, 3}}));
    EXPECT_EQ(x.lastRecord("disk")["problems"], json::array());
}

// Answers the library must not take: every controller of the profile
// answers wrongly in its own way, and every answer reaches every exchange
// (they all go to our adapter). Each exchange waits out its time limit and
// reports no answer, never a success.
TEST(ExchangeOverVeth, BadAnswersAreNeverTakenIn) {
    KTO_REQUIRE_NETNS_LAB();
    const json faults[] = {
        {{"silent", true}}, {{"truncate", true}}, {{"tlvOverrun", true}}, {{"wrongOpcode", true}}, {{"wrongOui", true}},
    };
    json controllers = json::array();
    std::vector<kto::link::MacAddress> macs;
    for (size_t i = 0; i < std::size(faults); ++i) {
        // The last byte counts from 1, giving each fault its own address, 02:4b:54:00:20:01 to
        // :05.
        macs.push_back({0x02, 0x4b, 0x54, 0x00, 0x20, static_cast<uint8_t>(i + 1)});
        controllers.push_back({{"mac", kto::link::macToString(macs.back(), ':')},
                               {"serviceTag", "BAD" + std::to_string(i)},
                               {"disks", json::array({{{"enclosureIndex", 0}, {"enclosurePosition", 0}, {"status", 0}}})},
                               {"faults", faults[i]}});
    }
    NetnsLab lab(1);
    lab.startSim(json{{"controllers", controllers}}.dump());
    // Taken before the threads start, since a new Linux thread inherits the network namespace of
    // the thread that creates it.
    auto host = lab.inHost();
    const AdapterEntry adapter(lab.hostMac(0), lab.hostIfaces()[0], lab.hostIfaces()[0], "veth");

    // Side by side, so the whole table waits out one time limit.
    struct Outcome {
        // Zero is what a successful exchange gives, so a slot left unwritten fails the -1 checks
        // below.
        int diskRun = 0, diskStatus = 0, blinkRun = 0, blinkResult = 0;
    };
    // Sized before any thread starts and never resized, so the references stay valid. The two
    // threads of a row write different members, which needs no lock.
    std::vector<Outcome> outcomes(macs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < macs.size(); ++i) {
        // The index is captured by value because the loop moves on while the thread runs;
        // everything else is shared by reference and outlives the join.
        threads.emplace_back([&, i] {
            const CDiskInfo::Request diskRequest = CDiskInfo::buildRequest();
            CDiskInfo disk(adapter, macs[i], diskRequest);
            outcomes[i].diskRun = disk.run(1);
            outcomes[i].diskStatus = disk.getStatus();
        });
        threads.emplace_back([&, i] {
            const CBlink4::Request blinkRequest = CBlink4::buildRequest(1);
            CBlink4 blink(adapter, macs[i], blinkRequest);
            outcomes[i].blinkRun = blink.run(1);
            outcomes[i].blinkResult = blink.getResultCode();
        });
    }
    // All results are read after this point only; joining makes the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < macs.size(); ++i) {
        SCOPED_TRACE(faults[i].dump());
        EXPECT_EQ(outcomes[i].diskRun, -1);
        EXPECT_EQ(outcomes[i].diskStatus, -1);
        EXPECT_EQ(outcomes[i].blinkRun, -1);
        EXPECT_EQ(outcomes[i].blinkResult, -1);
    }
    // The requests did reach the controllers, so the answers went out.
    for (const char* op : {"disk", "blink"})
        EXPECT_EQ(lab.waitRecords(macs.size(), std::chrono::seconds(5),
                                  [&](const json& r) { return r["op"] == op; })
                      .size(),
                  macs.size())
            << op << "\n"
            << lab.simLog();
}

}  // namespace
