// Capture links kept open between operations, over a veth pair against
// ctrlsim: the frames on the wire are those of a link per exchange, a late
// copy of an earlier answer is never taken, an adapter that goes away or
// down between two polls is handled as a link per exchange would, and two
// processes poll the same controller at once, also with one settings tree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/EngineOperations.h"
#include "link/SocketL2.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "tests/integration/EngineRoute.h"
#include "tests/integration/support/LabSettings.h"
#include "tests/integration/support/NetnsLab.h"
#include "tests/model/TraceCapture.h"

using namespace kto::test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const char* const kMac = "02:4b:54:00:50:01";
const char* const kSerial = "SN-POOL-A";

json profile(const json& extra = json::object()) {
    json c = {{"mac", kMac},
              {"serviceTag", "POOL001"},
              {"serial", kSerial},
              {"primary", true},
              {"keyPath", "pool-a.pem"},
              {"faultDomains",
               {{{"id", 1}, {"transport", 1}, {"embedded", true}, {"ports", {{{"slot", 0}, {"slotPort", 0}}}}}}},
              {"disks", {{{"enclosureIndex", 0}, {"enclosurePosition", 3}, {"status", 0}}}},
              {"configuration", {{"steps", {1, 2, 3}}, {"stepDelayMs", 0}}}};
    c.update(extra);
    return {{"controllers", {c}}};
}

CKTOTarnelControllerPtr tarnel(const IktoControllerPtr& c) { return std::dynamic_pointer_cast<CKTOTarnelController>(c); }

std::vector<std::pair<int, int>> stepsOf(const std::shared_ptr<IktoConfigurationStatusResponse>& r) {
    std::vector<std::pair<int, int>> out;
    if (r)
        for (const auto& s : r->getConfigurationStepList()) out.emplace_back(s->getStepId(), s->getStepStatus());
    return out;
}

std::vector<std::pair<int, int>> stepsOf(const json& answer) {
    std::vector<std::pair<int, int>> out;
    for (const json& s : answer["steps"]) out.emplace_back(s["id"].get<int>(), s["status"].get<int>());
    return out;
}

class LinkPoolVeth : public ::testing::Test {
protected:
    void SetUp() override {
        KTO_REQUIRE_NETNS_LAB();
        lab = std::make_unique<NetnsLab>(1);
        route = std::make_unique<EngineRoute>(*lab);
        manager = CKTOConfigManager::GetInstance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        if (manager) manager->setEngineEnvironment({});
        route.reset();
        lab.reset();
    }

    // Links opened for each exchange and closed with it, as without a pool.
    void linkPerExchange() {
        CManager::Environment e;
        e.opener = kto::link::pcapOpener();
        e.quickOpener = kto::link::socketOpener();
        manager->setEngineEnvironment(std::move(e));
    }

    // The setup request to a controller just discovered, on the pool's links.
    void configure(CKTOTarnelController& c) {
        kto::test::applyLabSettings(c, 2, L"pool", L"Pool-Pa55word");
        CManager::Environment e;
        e.opener = manager->captureLinks().opener();
        e.quickOpener = manager->captureLinks().opener(kto::link::LinkKind::PlainSocket);
        CManager engine(CKTOConfigManager::kTarnelProductSelection, EngineRoute::kTimeLimit, std::move(e));
        engine.InitializeAdapters();
        std::wstring text;
        ASSERT_EQ(CEngineOperations(engine).ConfigureTarnelController(c.shared_from_this(), true, text), 0)
            << text.c_str();
    }

    // Until the adapter reports its carrier again.
    bool waitUp(const std::string& iface) {
        for (int i = 0; i < 100; ++i) {
            std::string out;
            lab->runInHost({"ip", "-o", "link", "show", "dev", iface}, &out);
            if (out.find("state UP") != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::unique_ptr<NetnsLab> lab;
    std::unique_ptr<EngineRoute> route;
    CKTOConfigManager* manager = nullptr;
};

// Whatever differs between two runs by nature: when, and the password block
// (random padding), whose decrypted text is compared instead.
json wireOf(std::vector<json> recs) {
    for (json& r : recs) {
        r.erase("seq");
        r.erase("t");
        if (r.contains("tlvs"))
            for (json& t : r["tlvs"])
                if (t["type"] == 13) t.erase("hex");
    }
    return recs;
}

// A client's whole road — discover, blink, read disks, configure (with its
// fresh discovery), poll until done — puts the same frames on the wire, in the same order, with the pool
// as with a link per exchange.
TEST_F(LinkPoolVeth, PutsTheSameFramesOnTheWire) {
    auto road = [&](bool pooled) {
        auto host = lab->inHost();
        IktoArrayList arrays;
        std::wstring message;
        EXPECT_EQ(route->discoverArrays(arrays, message), 0) << message.c_str();
        if (arrays.size() != 1) return;
        auto c = tarnel(arrays[0]->getController(0));
        std::shared_ptr<IktoBlinkResponse> blink;
        EXPECT_EQ(c->blinkController(2, blink).resultCode, 0);
        std::vector<std::shared_ptr<IktoDiskInfo>> disks;
        EXPECT_EQ(c->getDiskInfo(disks).resultCode, 0);
        EXPECT_EQ(disks.size(), 1u);
        kto::test::applyLabSettings(*c, 2, L"pool", L"Pool-Pa55word");
        EXPECT_EQ(c->initialize().resultCode, 0);
        std::shared_ptr<IktoConfigurationStatusResponse> status;
        EXPECT_EQ(c->getInitializeStatus(status).resultCode, 0);
        EXPECT_EQ(status ? status->getOrchestratorState() : -1, 2);
        if (pooled) {
            EXPECT_GT(manager->captureLinks().idleCount(), 0u) << "the road ran on pooled links";
        }
    };
    lab->startSim(profile().dump());
    linkPerExchange();
    road(false);
    const json without = wireOf(lab->waitRecords(6));

    lab->restartSim(profile().dump());
    manager->setEngineEnvironment({});
    road(true);
    const json with = wireOf(lab->waitRecords(6));
    ASSERT_EQ(without.size(), 6u) << without.dump(1);
    EXPECT_EQ(with, without);
}

// The controller answers every poll twice, the copy late enough to land
// while the link sits unused in the pool. The next poll takes its own answer
// (one more step done), never the copy.
TEST_F(LinkPoolVeth, NeverTakesALateCopyOfAnEarlierAnswer) {
    constexpr int kLateMs = 150;
    lab->startSim(profile({{"configuration", {{"steps", {1, 2, 3, 4}}, {"advanceOnPoll", true}}},
                           {"faults", {{"exchanges", {"poll"}}, {"duplicate", kLateMs}}}})
                      .dump());
    auto host = lab->inHost();
    IktoArrayList arrays;
    std::wstring message;
    ASSERT_EQ(route->discoverArrays(arrays, message), 0) << message.c_str();
    ASSERT_EQ(arrays.size(), 1u);
    auto c = tarnel(arrays[0]->getController(0));
    configure(*c);
    std::vector<std::shared_ptr<IktoConfigurationStatusResponse>> answers;
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<IktoConfigurationStatusResponse> r;
        ASSERT_EQ(c->getInitializeStatus(r).resultCode, 0);
        answers.push_back(r);
        // The copy arrives meanwhile and waits in the unused link.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLateMs));
    }
    const auto polls = lab->records("poll");
    ASSERT_EQ(polls.size(), 3u);
    for (size_t i = 0; i < polls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stepsOf(answers[i]), stepsOf(polls[i]["answer"]));
        if (i > 0) {
            EXPECT_NE(stepsOf(polls[i]["answer"]), stepsOf(polls[i - 1]["answer"]));
        }
    }
}

// Between two polls the adapter goes down and comes back: the pooled link
// (which the kernel marked) is replaced and the poll succeeds. Then it is
// removed: the poll fails with exactly the traces of a link per exchange.
TEST_F(LinkPoolVeth, AdapterDownOrGoneBetweenPolls) {
    lab->startSim(profile().dump());
    auto host = lab->inHost();
    auto c = route->knownController(kMac, kSerial);
    std::shared_ptr<IktoConfigurationStatusResponse> r;
    ASSERT_EQ(c->getInitializeStatus(r).resultCode, 0);
    const std::string iface = lab->hostIfaces()[0];
    ASSERT_EQ(lab->runInHost({"ip", "link", "set", iface, "down"}), 0);
    ASSERT_EQ(lab->runInHost({"ip", "link", "set", iface, "up"}), 0);
    ASSERT_TRUE(waitUp(iface));
    EXPECT_EQ(c->getInitializeStatus(r).resultCode, 0) << "a link that saw its adapter go down is not reused";
    EXPECT_EQ(lab->records("poll").size(), 2u);

    ASSERT_EQ(lab->runInHost({"ip", "link", "del", iface}), 0);
    auto failedPoll = [&] {
        TraceCapture trace;
        EXPECT_EQ(c->getInitializeStatus(r).resultCode, -1);
        return trace.messages();
    };
    const auto pooled = failedPoll();
    linkPerExchange();
    const auto perExchange = failedPoll();
    EXPECT_EQ(pooled, perExchange);
    EXPECT_FALSE(pooled.empty());
}

// Two more processes poll the same controller while this one does: each
// keeps links of its own (a forked child never borrows its parent's), every
// poll is answered and reaches the controller.
TEST_F(LinkPoolVeth, TwoProcessesPollAtOnce) {
    constexpr int kPolls = 15;
    lab->startSim(profile().dump());
    auto host = lab->inHost();
    auto c = route->knownController(kMac, kSerial);
    std::shared_ptr<IktoConfigurationStatusResponse> r;
    ASSERT_EQ(c->getInitializeStatus(r).resultCode, 0);  // this process's pool now holds a link

    auto pollMany = [&] {
        int failures = 0;
        for (int i = 0; i < kPolls; ++i) {
            std::shared_ptr<IktoConfigurationStatusResponse> mine;
            const ApiResult r = c->getInitializeStatus(mine);
            if (r.resultCode != 0 || !mine) {
                ++failures;
                std::fprintf(stderr, "process %d, poll %d: %d %ls\n", static_cast<int>(getpid()), i, r.resultCode,
                             r.resultMsg.c_str());
            }
        }
        return failures;
    };
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The capture driver's service record is installed and removed
            // around every operation; processes sharing one settings tree
            // trip over each other's record, which is not what this test is
            // about, so each child keeps its own.
            const std::string tree = lab->workDir() + "/registry-" + std::to_string(i);
            runCommand({"mkdir", "-p", tree});
            setenv("KTO_REGISTRY_ROOT", tree.c_str(), 1);
            const std::unique_ptr<kto::platform::Registry> own = kto::platform::makeLinuxRegistry();
            kto::platform::setRegistry(own.get());
            _exit(pollMany());
        }
        children.push_back(pid);
    }
    EXPECT_EQ(pollMany(), 0);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "polls of a child that failed";
    }
    EXPECT_EQ(lab->waitRecords(1 + 3 * kPolls, 5s, [](const json& j) { return j["op"] == "poll"; }).size(),
              1u + 3 * kPolls);
}

// Polls `count` times; the failures, each told on stderr.
int pollsFailed(CKTOTarnelController& c, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<IktoConfigurationStatusResponse> mine;
        const ApiResult r = c.getInitializeStatus(mine);
        if (r.resultCode != 0 || !mine) {
            ++failures;
            std::fprintf(stderr, "process %d, poll %d: %d %ls\n", static_cast<int>(getpid()), i, r.resultCode,
                         r.resultMsg.c_str());
        }
    }
    return failures;
}

// Processes of one user share one settings tree, and with it the capture
// driver's service record that each installs before an operation and
// releases after it. Three processes poll at once: none's poll fails because
// another is installing or releasing meanwhile, and afterwards the tree holds
// what it held before: no record, or the other installation's record with
// its own driver path.
TEST_F(LinkPoolVeth, ProcessesSharingOneSettingsTree) {
    namespace pf = kto::platform;
    lab->startSim(profile().dump());
    auto host = lab->inHost();
    auto c = route->knownController(kMac, kSerial);
    const std::string otherDriver = lab->workDir() + "/other-installation/npf.sys";
    runCommand({"mkdir", "-p", lab->workDir() + "/other-installation"});
    runCommand({"touch", otherDriver});
    const std::string key = pf::serviceKey("NPF");

    struct Case {
        const char* name;
        bool otherInstallation;  // its record is there before and after
        int polls;               // each: about 100 ms to re-point, a few ms otherwise
    };
    for (const Case& k : {Case{"no record before", false, 60}, Case{"another installation's record", true, 8}}) {
        SCOPED_TRACE(k.name);
        const std::string tree = lab->workDir() + "/shared-registry-" + std::to_string(k.otherInstallation);
        runCommand({"mkdir", "-p", tree});
        const std::unique_ptr<pf::Registry> shared = pf::makeDirectoryRegistry(tree);
        struct Installed {
            pf::Registry* previous;
            ~Installed() { pf::setRegistry(previous); }
        } installed{pf::setRegistry(shared.get())};
        if (k.otherInstallation) {
            ASSERT_EQ(pf::writeString(*shared, key, "ImagePath", std::wstring(otherDriver.begin(), otherDriver.end())), 0);
            ASSERT_EQ(pf::writeString(*shared, key, "DisplayName", L"Other capture"), 0);
        }
        auto pollMany = [&] { return pollsFailed(*c, k.polls); };
        std::vector<pid_t> children;
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) _exit(std::min(pollMany(), 100));
            children.push_back(pid);
        }
        int failures = pollMany();
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            failures += WEXITSTATUS(status);
        }
        EXPECT_EQ(failures, 0) << "polls that failed of " << 3 * k.polls;
        std::wstring path;
        if (k.otherInstallation) {
            EXPECT_EQ(pf::readString(*shared, key, "ImagePath", path), 0);
            EXPECT_EQ(path, std::wstring(otherDriver.begin(), otherDriver.end()));
            std::wstring name;
            EXPECT_EQ(pf::readString(*shared, key, "DisplayName", name), 0);
            EXPECT_EQ(name, L"Other capture");
        } else {
            EXPECT_EQ(shared->keyExists(key), ENOENT) << "a record left behind";
        }
    }
}

}  // namespace
