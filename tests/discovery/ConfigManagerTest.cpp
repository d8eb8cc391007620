// The configuration manager's operation frame: the capture driver put in
// place and given back around every operation, one operation at a time, the
// stored time limit, and the entry functions' codes. The service layer, the
// files and the module folder are the sim ones; the engine finds no adapters
// unless a test gives it some.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "discovery/KTOConfigMgr.h"
#include "errors/ConfigErrors.h"
#include "platform/Files.h"
#include "platform/Module.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"
#include "platform/Utf8.h"
#include "tests/discovery/SimManagerPlatform.h"
#include "tests/model/TraceCapture.h"

namespace {

namespace pf = kto::platform;

// The paths are spelled out again inside the expected trace lines, so changing the folder or the
// driver name here means changing those texts too. kOtherPath stands for the driver of another
// installation, whose registration an operation must leave as it found it.
const std::string kFolder = "/opt/kto";
const std::wstring kDriver = L"/opt/kto/npf.sys";
const std::string kNpfKey = "SYSTEM\\CurrentControlSet\\Services\\NPF";
const std::wstring kOtherPath = L"\\SystemRoot\\system32\\drivers\\npf.sys";

// Feeds failure messages: when an expected line is missing, the lines that were traced instead are
// printed under it.
std::string dump(const std::vector<std::wstring>& lines) {
    std::string out = "\ntraced:";
    for (const auto& l : lines) out += "\n  " + pf::toUtf8(l);
    return out;
}

// The simulated files, records and services come from the base class, which is built before the
// members and so is in place when SetUp asks for the manager. The manager is fetched rather than
// created, so the fixture doesn't own it and must undo what it sets on it.
class ConfigManager : public ::testing::Test, protected kto::test::SimManagerPlatform {
protected:
    ConfigManager() : SimManagerPlatform(kFolder) {}
    void SetUp() override {
        // The other installation's driver, so its service can run again.
        files.addDirectory("\\SystemRoot\\system32\\drivers");
        files.writeFileAtomic(pf::toUtf8(kOtherPath), "theirs");
        manager = CKTOConfigManager::GetInstance();
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(manager->initialized());
        // An empty pointer from the probe means no adapter. The engine then runs and ends with
        // KTO_ERR_NO_ADAPTERS (1007), which here is the sign that the driver was provided and the
        // operation got as far as the engine.
        useProbe([] { return std::unique_ptr<AdapterEntry>(); });
    }
    // Probes set by the tests capture locals by reference. The empty environment takes them off
    // the manager before a later test could call one whose variables are gone.
    void TearDown() override { manager->setEngineEnvironment({}); }

    // Sets the probe alone and leaves the rest of the environment at its defaults. Each call
    // replaces the whole environment, so an earlier probe doesn't linger.
    void useProbe(std::function<std::unique_ptr<AdapterEntry>()> probe) {
        CManager::Environment env;
        env.probe = std::move(probe);
        manager->setEngineEnvironment(std::move(env));
    }

    // Runs one complete operation through the public entry function, so the driver handling, the
    // lock and the time limit all take part. The arrays found are dropped, since these tests look
    // at the code, the text and the side effects.
    int32_t discover(std::wstring& text, uint32_t timeLimit = 8) {
        IktoArrayList arrays;
        return _GetArrays(arrays, 11, text, L"", false, timeLimit, L"");
    }

    std::wstring npfPath() {
        std::wstring p;
        return pf::readString(records, kNpfKey, "ImagePath", p) == 0 ? p : L"<none>";
    }

    // Collects for the whole test, so a test that loops over cases has to remember where the lines
    // of the current case begin.
    kto::test::TraceCapture traces;
    CKTOConfigManager* manager = nullptr;
};

TEST_F(ConfigManager, InstallPathIsTheModuleFolderWithItsSeparator) {
    EXPECT_EQ(manager->installPath(), L"/opt/kto/");
}

// The driver as the operation sees it, and what is left afterwards.
TEST_F(ConfigManager, ProvisioningTable) {
    using Op = pf::SimServiceManager::Op;
    // A failError of 0 injects no failure, which is why the undisturbed rows can name Op::Open.
    // The path in "during" is compared just for rows that reach the engine. The lines in "traced"
    // must appear somewhere in the case's output; their order and additional lines are not
    // checked.
    struct Case {
        const char* what;
        bool existing;        // another installation's NPF service is registered
        bool driverFile;      // our npf.sys lies in the folder
        bool captureRight;
        Op failOp;
        int failError;
        int32_t code;         // 1007: the engine ran (and found no adapters)
        std::wstring during;  // ImagePath while the engine runs
        std::vector<std::wstring> traced;
    };
    // An existing service is re-pointed to the path with this prefix, while a newly registered one
    // gets the plain path. The two successful rows therefore expect different ImagePath values
    // during the operation.
    const std::wstring ours = L"\\??\\" + kDriver;
    // The numbers in the traced texts are errno values: the injected EIO comes back as "Last Error
    // = 5" and EACCES as "Error 13", while a missing driver file gives 2 and a missing right gives
    // 1.
    const Case cases[] = {
        {"no service: registered for the operation, removed afterwards", false, true, true, Op::Open, 0, 1007, kDriver,
         {L"Looking for driver at /opt/kto/npf.sys", L"NPF Service Started Successfully.",
          L"Calling InstallWinPCap(/opt/kto/) returned 1", L"Released packet capture"}},
        {"existing service: re-pointed, then its own path restored and restarted", true, true, true, Op::Open, 0, 1007,
         ours,
         {L"CreateService call failed = 17", L"NPF path set to \"" + ours + L"\"",
          L"NPF service successfully re-started.", L"Driver path restored to \"" + kOtherPath + L"\"",
          L"Service restarted with original path"}},
        {"no service, driver file missing: the record is removed at once", false, false, true, Op::Open, 0, 1003, L"",
         {L"Failed to start NPF Service, Last Error = 2",
          L"NPF Service cannot start: the driver file /opt/kto/npf.sys cannot be read (No such file or directory)",
          L"PCAP init failed  : PacketCapture library intialization failed."}},
        {"existing service, driver file missing: nothing touched", true, false, true, Op::Open, 0, 1003, L"",
         {L"CreateService call failed = 17",
          L"NPF Service cannot start: the driver file /opt/kto/npf.sys cannot be read (No such file or directory)"}},
        {"no capture right", false, true, false, Op::Open, 0, 1003, L"",
         {L"Failed to start NPF Service, Last Error = 1",
          L"NPF Service cannot start: the CAP_NET_RAW right is missing: this process may not open a packet socket "
          L"(Operation not permitted)"}},
        {"existing service that will not start: its own path restored at once", true, true, true, Op::Start, EIO,
         1003, L"",
         {L"NPF path set to \"" + ours + L"\"", L"Failed to restart NPF Service, Last Error = 5",
          L"Driver path restored to \"" + kOtherPath + L"\""}},
        {"no service manager", false, true, true, Op::Open, EACCES, 1003, L"",
         {L"The service control manager is not available. Error 13"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The records are the one backend shared by the cases, so a key left by the previous case
        // has to go before this one decides whether a service exists.
        records.deleteKey(kNpfKey);
        if (c.existing) {
            ASSERT_EQ(pf::writeString(records, kNpfKey, "ImagePath", kOtherPath), 0);
        }
        // A new file system for each case lets the driver file really be absent. The other
        // installation's driver is present in every case, so restarting its service can't fail for
        // want of a file.
        pf::SimFiles bare;
        bare.addDirectory(kFolder);
        bare.addDirectory("\\SystemRoot\\system32\\drivers");
        bare.writeFileAtomic(pf::toUtf8(kOtherPath), "theirs");
        if (c.driverFile) bare.writeFileAtomic(kFolder + "/npf.sys", "driver");
        // The backend is declared before its scope guard, here and for the services below.
        // Destruction runs in reverse, so the previous backend is back in place before this one
        // disappears.
        pf::ScopedBackend<pf::Files> useBare(bare, &pf::setFiles);
        // Works on the same records that npfPath reads, so a path changed through the service
        // manager shows up there. It hides the fixture's member of the same name for the rest of
        // the loop body.
        pf::SimServiceManager services(&records);  // nothing running yet
        pf::ScopedBackend<pf::ServiceManager> useServices(services, &pf::setServiceManager);
        services.setCaptureRight(c.captureRight);
        services.fail(c.failOp, c.failError);

        std::wstring seen;
        bool probed = false;
        bool runningDuring = false;
        // The probe runs in the middle of the operation, after the driver was put in place and
        // before it is given back, so this is where the path and the running state can be sampled.
        useProbe([&] {
            probed = true;
            seen = npfPath();
            runningDuring = services.running("NPF");
            return std::unique_ptr<AdapterEntry>();
        });
        std::wstring text;
        const size_t before = traces.messages().size();
        EXPECT_EQ(discover(text), c.code);
        // The faults are lifted after the operation has ended, so they can't disturb the checks
        // that follow.
        services.fail(c.failOp, 0);
        services.setCaptureRight(true);

        if (c.code == 1003) {
            EXPECT_EQ(text, L"PacketCapture library intialization failed.");
            EXPECT_FALSE(probed) << "nothing may be probed without the driver";
        } else {
            EXPECT_TRUE(probed);
            EXPECT_EQ(seen, c.during);
            EXPECT_TRUE(runningDuring);
        }
        // Afterwards the machine is as it was before the operation.
        EXPECT_EQ(npfPath(), c.existing ? kOtherPath : L"<none>");
        // Nothing was running at the start, so the other installation's service runs afterwards
        // just in the row where the operation succeeded and restarted it with its own path. A
        // service registered for the operation must be gone, and a refused one must not have been
        // started.
        EXPECT_EQ(services.running("NPF"), c.existing && c.code != 1003 && c.failOp != Op::Start);
        const auto all = traces.messages();
        const std::vector<std::wstring> lines(all.begin() + static_cast<long>(before), all.end());
        for (const std::wstring& t : c.traced)
            EXPECT_NE(std::find(lines.begin(), lines.end(), t), lines.end()) << "not traced: " << pf::toUtf8(t) << dump(lines);
    }
    records.deleteKey(kNpfKey);
}

// The accepted range is 3 to 120, both included. A value outside it is ignored without failing the
// operation, and the last accepted one stays: after 3, asking for 0 leaves 3, and after 120,
// asking for 121 leaves 120. The steps depend on their order. The first sets a known value, so the
// result doesn't hang on what ran before, and the last puts 8 back.
TEST_F(ConfigManager, TimeLimitIsKeptOnlyInRange) {
    struct Step {
        uint32_t asked;
        uint32_t inForce;
    };
    const Step steps[] = {{8, 8}, {2, 8}, {121, 8}, {3, 3}, {0, 3}, {120, 120}, {121, 120}, {8, 8}};
    for (const Step& s : steps) {
        std::wstring text;
        EXPECT_EQ(discover(text, s.asked), KTO_ERR_NO_ADAPTERS);
        EXPECT_EQ(text, L"Uninitialized adapters, cannot run discovery.");
        EXPECT_EQ(manager->discoveryTimeLimit(), s.inForce) << "asked " << s.asked;
    }
}

// The exception is thrown while the driver is in place, so a correct code alone is not enough: the
// registration must be gone as well. The second entry function is called with the same broken
// probe to show that it turns the exception into the same code.
TEST_F(ConfigManager, ExceptionInsideBecomes1002AndReleasesTheDriver) {
    useProbe([]() -> std::unique_ptr<AdapterEntry> { throw std::runtime_error("probe broke"); });
    std::wstring text;
    EXPECT_EQ(discover(text), KTO_ERR_UNKNOWN_EXCEPTION);
    EXPECT_EQ(text, L"Unknown exception occurred.");
    EXPECT_EQ(npfPath(), L"<none>") << "the driver is released on the way out";
    CManager::TarnelControllerList controllers;
    text.clear();
    EXPECT_EQ(_GetTarnelControllers(controllers, text, false, L""), KTO_ERR_UNKNOWN_EXCEPTION);
    EXPECT_TRUE(traces.contains(L"_GetTarnelControllers failed with exception: ", 1));
    // The lock was released: the next operation runs.
    useProbe([] { return std::unique_ptr<AdapterEntry>(); });
    EXPECT_EQ(discover(text), KTO_ERR_NO_ADAPTERS);
}

// Two callers at once: the second operation starts only after the first has
// ended (each holds the driver and the engine alone).
TEST_F(ConfigManager, OperationsFromTwoThreadsDoNotInterleave) {
    std::mutex m;
    std::vector<std::string> events;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    useProbe([&] {
        const int now = ++inside;
        int seen = most.load();
        // Raises the recorded peak without losing a higher one from the other thread. A failed
        // exchange reloads "seen", and the loop ends once the stored peak is at least "now". Two
        // callers inside together would leave 2 here.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        {
            // The mutex guards the list alone and is released before the sleep. Holding it until
            // the leave entry would itself keep the threads apart and hide an overlap.
            std::lock_guard<std::mutex> g(m);
            events.push_back("enter");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for the other caller to barge in
        {
            std::lock_guard<std::mutex> g(m);
            events.push_back(services.running("NPF") ? "leave with driver" : "leave without driver");
        }
        --inside;
        return std::unique_ptr<AdapterEntry>();
    });
    std::atomic<bool> go{false};
    int32_t codes[2] = {-1, -1};
    auto caller = [&](int i) {
        while (!go.load()) std::this_thread::yield();
        std::wstring text;
        IktoArrayList arrays;
        // The two callers use different entry functions, which shows that the lock is common to
        // both and not one per function.
        codes[i] = i == 0 ? _GetArrays(arrays, 11, text, L"", false, 8, L"")
                          : [&] {
                                CManager::TarnelControllerList list;
                                return _GetTarnelControllers(list, text, false, L"");
                            }();
    };
    std::thread a(caller, 0), b(caller, 1);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(codes[0], KTO_ERR_NO_ADAPTERS);
    EXPECT_EQ(codes[1], KTO_ERR_NO_ADAPTERS);
    EXPECT_EQ(most.load(), 1);
    // Both callers record the same words, so the expected list holds whichever goes first. An
    // overlap would put two "enter" entries next to each other, and a driver released too early
    // would show as "leave without driver".
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave with driver", "enter", "leave with driver"}));
    EXPECT_EQ(npfPath(), L"<none>");
}

}  // namespace
