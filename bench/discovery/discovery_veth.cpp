// One discovery of 256 simulated controllers answering on 4 veth adapters:
// all found, capture drops, wall time against the time limit and the CPU
// the discovering process spends while it waits. Needs root and network
// namespaces; skips otherwise.
#include <benchmark/benchmark.h>

#ifdef KTO_HAVE_NETNS_LAB
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "discovery/Manager.h"
#include "tests/integration/support/NetnsLab.h"
#include "tests/model/TraceCapture.h"

namespace {

// Doubles as the pass mark: BM_Discover256ControllersOn4Adapters reports an error unless the
// engine ends up with exactly this many controllers.
constexpr int kControllers = 256;
constexpr int kAdapters = 4;
// In seconds. It must stay above 0.15, because the sampler thread wakes 150 ms before this limit.
constexpr uint32_t kLimit = 3;

std::string profile() {
    nlohmann::json controllers = nlohmann::json::array();
    for (int i = 0; i < kControllers; ++i) {
        char mac[18], tag[16], serial[24];
        // The index is split over the last two bytes so addresses stay unique: i = 255 gives
        // 00:ff, and i = 256 would give 01:00.
        std::snprintf(mac, sizeof mac, "02:4b:54:01:%02x:%02x", i / 256, i % 256);
        // Neighbours share a tag, so 256 controllers form 128 pairs: i = 6 and i = 7 both get
        // BENCH003. The serial stays unique.
        std::snprintf(tag, sizeof tag, "BENCH%03d", i / 2);
        std::snprintf(serial, sizeof serial, "SN-BENCH-%03d", i);
        controllers.push_back({{"mac", mac},
                               {"serviceTag", tag},
                               {"serial", serial},
                               {"faultDomains", {{{"id", 1}, {"ports", {{{"slot", 0}}, {{"slot", 1}}}}}}}});
    }
    return nlohmann::json{{"defaults", {{"model", 2024}, {"ethernetDev", "eth0"}}}, {"controllers", controllers}}
        .dump();
}

double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User plus system time of all threads of the process, in milliseconds: seconds times 1000,
    // microseconds divided by 1000.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_Discover256ControllersOn4Adapters(benchmark::State& state) {
    const std::string why = kto::test::NetnsLab::skipReason();
    if (!why.empty()) {
        state.SkipWithError(("netns lab unavailable: " + why).c_str());
        for (auto _ : state) {
        }
        return;
    }
    kto::test::NetnsLab lab(kAdapters);
    lab.startSim(profile());
    auto host = lab.inHost();
    // waitWall starts at 1 so that the percentage below never divides by zero when the loop breaks
    // early.
    double found = 0, drops = 0, received = 0, wall = 0, cpu = 0, waitMs = 0, waitWall = 1;
    for (auto _ : state) {
        kto::test::TraceCapture trace;
        CManager engine(3, kLimit);
        if (!engine.InitializeAdapters() || engine.adapterCount() != kAdapters) {
            state.SkipWithError("adapters not found");
            break;
        }
        const double cpu0 = cpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        // The waiting phase: from the start until shortly before the time
        // limit ends the reads; the responses are handled after it.
        double waitCpu = 0;
        // FindControllersOnHost blocks this thread, so a second one takes the reading, 2.85 s
        // after t0 with a limit of 3.
        std::thread sampler([&] {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(kLimit * 1000 - 150));
            waitCpu = cpuMs() - cpu0;
        });
        engine.FindControllersOnHost();
        // The join must come before waitCpu is read, since it is a plain double written by the
        // other thread. It also means that wall is never below 2.85 s.
        sampler.join();
        waitMs = waitCpu;
        waitWall = kLimit - 0.15;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = cpuMs() - cpu0;
        found = static_cast<double>(engine.controllers().size());
        drops = received = 0;
        for (const auto& line : trace.messages(2)) {
            int r = 0, d = 0, a = 0;
            // Only lines that yield all three numbers count; they are added up over the whole
            // discovery.
            if (std::swscanf(line.c_str(), L"Packets recvd (%d), Packets dropped (%d), Packets recvd by application (%d)",
                             &r, &d, &a) == 3) {
                drops += d;
                received += a;
            }
        }
    }
    state.counters["controllers_found"] = found;
    state.counters["frames_handed_over"] = received;
    state.counters["capture_drops"] = drops;
    state.counters["wall_s"] = wall;
    state.counters["time_limit_s"] = kLimit;
    state.counters["total_cpu_ms"] = cpu;
    state.counters["wait_cpu_ms"] = waitMs;
    // Milliseconds over seconds times 10 is a percentage of one core: 28.5 ms in 2.85 s gives 1.
    state.counters["wait_cpu_pct"] = waitMs / (waitWall * 10.0);
    if (found != kControllers) state.SkipWithError("not every controller was found");
}
// One iteration is one full discovery, and it is timed by the wall clock because most of it is
// waiting, which CPU time would not show.
BENCHMARK(BM_Discover256ControllersOn4Adapters)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
#endif
