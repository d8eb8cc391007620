// Configuring one controller end to end over a veth pair against ctrlsim
// (zero step delays, the 3-second minimum discovery time limit):
//   Total           initialize (its fresh discovery, then the setup request)
//                   and status polls until the controller reports done, all
//                   through the configuration manager as a client calls them;
//   AfterDiscovery  what follows the fresh discovery: validation, the request
//                   with its encrypted password, the setup exchange and the
//                   polls until done, on an engine whose controller is located
//                   and which borrows the configuration manager's links;
//   StatusPoll, Blink, DiskInfo
//                   one exchange through the configuration manager, as a
//                   client calls it (the capture link comes from the pool);
//   LinkOpenClose   opening and closing one capture link: what each of the
//                   figures above would pay without the pool (the kernel's
//                   packet socket set-up and release);
//   SocketLinkOpen  opening one plain-socket link, the kind the exchanges
//                   and targeted lookups take, without its close (a process
//                   that ends hands its sockets to a child to release).
// Needs root (namespaces, raw capture); without it the program says why and
// ends with 0.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "discovery/EngineOperations.h"
#include "discovery/KTOConfigMgr.h"
#include "link/SocketL2.h"
#include "tests/integration/support/LabSettings.h"
#include "tests/integration/support/NetnsLab.h"

namespace {

constexpr uint32_t kTimeLimit = 3;

const char* const kProfile = R"({"controllers":[{"mac":"02:4b:54:00:40:01","serviceTag":"BENCH01",
  "serial":"SN-BENCH-A","productVersion":11,"productFamily":2,"primary":true,"keyPath":"bench-a.pem",
  "faultDomains":[{"id":1,"transport":1,"embedded":true,"ports":[{"slot":0,"slotPort":0},{"slot":0,"slotPort":1}]}],
  "disks":[{"enclosureIndex":0,"enclosurePosition":1,"status":0}],
  "configuration":{"steps":[1,2,3,4,5],"stepDelayMs":0}}]})";

kto::test::NetnsLab* g_lab = nullptr;
CKTOTarnelControllerPtr g_controller;

bool done(const std::shared_ptr<IktoConfigurationStatusResponse>& r) { return r && r->getOrchestratorState() == 2; }

void BM_Total(benchmark::State& state) {
    for (auto _ : state) {
        // A configured controller answers as initialised from then on: each
        // round starts with a factory-fresh one.
        state.PauseTiming();
        g_lab->restartSim(kProfile);
        state.ResumeTiming();
        ApiResult r = g_controller->initialize();
        if (r.resultCode != 0) {
            state.SkipWithError("initialize failed");
            return;
        }
        std::shared_ptr<IktoConfigurationStatusResponse> status;
        int polls = 0;
        while (!done(status) && polls++ < 50) g_controller->getInitializeStatus(status);
        if (!done(status)) state.SkipWithError("configuration never finished");
    }
}

void BM_AfterDiscovery(benchmark::State& state) {
    CManager::Environment links;
    links.opener = CKTOConfigManager::GetInstance()->captureLinks().opener();
    links.quickOpener = CKTOConfigManager::GetInstance()->captureLinks().opener(kto::link::LinkKind::PlainSocket);
    CManager engine(CKTOConfigManager::kTarnelProductSelection, kTimeLimit, std::move(links));
    engine.InitializeAdapters();
    CEngineOperations ops(engine);
    std::wstring text;
    int polls = 0;
    for (auto _ : state) {
        if (ops.ConfigureTarnelController(g_controller, true, text) != 0) {
            state.SkipWithError("setup failed");
            return;
        }
        std::shared_ptr<IktoConfigurationStatusResponse> status;
        for (int round = 0; !done(status) && round < 50; ++round, ++polls)
            ops.GetTarnelControllerInitializeStatus(g_controller, status, text);
        if (!done(status)) state.SkipWithError("configuration never finished");
    }
    state.counters["polls"] = benchmark::Counter(polls, benchmark::Counter::kAvgIterations);
}

void BM_StatusPoll(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<IktoConfigurationStatusResponse> status;
        if (g_controller->getInitializeStatus(status).resultCode != 0) state.SkipWithError("poll failed");
    }
}

void BM_Blink(benchmark::State& state) {
    for (auto _ : state) {
        std::shared_ptr<IktoBlinkResponse> blink;
        if (g_controller->blinkController(1, blink).resultCode != 0) state.SkipWithError("blink failed");
    }
}

void BM_DiskInfo(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::shared_ptr<IktoDiskInfo>> disks;
        if (g_controller->getDiskInfo(disks).resultCode != 0) state.SkipWithError("disk information failed");
    }
}

void BM_LinkOpenClose(benchmark::State& state) {
    const std::string& iface = g_lab->hostIfaces()[0];
    const auto mac = g_lab->hostMac(0);
    for (auto _ : state) {
        auto link = CL2::GetInterface(mac, iface);
        if (!link) state.SkipWithError("the link did not open");
    }
}

void BM_SocketLinkOpen(benchmark::State& state) {
    const std::string& iface = g_lab->hostIfaces()[0];
    const auto mac = g_lab->hostMac(0);
    // Closed after the timed part (each close waits for the kernel's release).
    std::vector<std::unique_ptr<kto::link::ReusableLink>> open;
    open.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        auto link = kto::link::openSocketLink(mac, iface);
        if (!link) {
            state.SkipWithError("the link did not open");
            break;
        }
        link->setfilter(kto::link::kMulticastMac, kto::link::kSnapHeader);
        open.push_back(std::move(link));
    }
}

}  // namespace

BENCHMARK(BM_SocketLinkOpen)->Unit(benchmark::kMicrosecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_LinkOpenClose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusPoll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiskInfo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AfterDiscovery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Total)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    const std::string why = kto::test::NetnsLab::skipReason();
    if (!why.empty()) {
        std::printf("bench_configure_road skipped: %s\n", why.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    kto::test::NetnsLab lab(1);
    g_lab = &lab;
    const std::string registry = lab.workDir() + "/registry";
    kto::test::runCommand({"mkdir", "-p", registry});
    setenv("KTO_REGISTRY_ROOT", registry.c_str(), 1);
    kto::installControllerOperations(&CKTOConfigManager::OperationsSource);
    lab.startSim(kProfile);
    auto host = lab.inHost();

    // One discovery finds the controller (and sets the time limit to 3 s).
    std::wstring message;
    CKTOConfigManager* manager = CKTOConfigManager::GetInstance();
    IktoArrayList arrays;
    if (!manager || manager->DiscoverArrays(arrays, CKTOConfigManager::kTarnelProductSelection, L"", L"", true,
                                            kTimeLimit, message) != 0 ||
        arrays.size() != 1) {
        std::fprintf(stderr, "bench_configure_road: the controller was not found\n");
        return 1;
    }
    g_controller = std::dynamic_pointer_cast<CKTOTarnelController>(arrays[0]->getController(0));
    if (!g_controller) return 1;
    kto::test::applyLabSettings(*g_controller, 1, L"bench", L"Bench-Pa55word");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_controller.reset();
    kto::installControllerOperations(nullptr);
    return 0;
}
