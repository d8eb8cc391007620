// Whole ktoconfig commands, as processes, in the lab: the array commands
// with a warm discovery cache, configure, and configure --watch to done,
// beside the floors measured in the same run: one bare hello round trip on
// a packet socket to ctrlsim and a bare `ktoconfig --version` start.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "discovery/Hello4.h"
#include "link/Frame.h"
#include "tests/integration/support/NetnsLab.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Set at build time. It has to be a real path, because posix_spawn does not search PATH for the
// program.
const std::string kKtoconfig = KTO_KTOCONFIG_PATH;

// The simulated steps of configure --watch: three of 100 ms.
constexpr int kSteps = 3;
// Together with kSteps this gives the 300 ms that configure reports as simulated_steps_ms, the
// part of a watched run that no faster client could save.
constexpr int kStepDelayMs = 100;

struct Lab {
    kto::test::NetnsLab lab{1};
    fs::path work = lab.workDir();
    std::string profile, settings, password;
    std::vector<std::string> env;

    Lab() {
        json p = json::parse(std::ifstream(kto::test::NetnsLab::profile("single.json")));
        json steps = json::array();
        for (int i = 1; i <= kSteps; ++i) steps.push_back(i);
        p["controllers"][0]["configuration"] = {{"steps", steps}, {"stepDelayMs", kStepDelayMs}};
        // The demo's arrays beside it, so the lookups pick one of several.
        json demo = json::parse(std::ifstream(kto::test::NetnsLab::profile("demo.json")));
        for (json& c : demo["controllers"]) {
            for (auto it = demo["defaults"].begin(); it != demo["defaults"].end(); ++it)
                if (!c.contains(it.key())) c[it.key()] = it.value();
            p["controllers"].push_back(c);
        }
        profile = (work / "lab.json").string();
        std::ofstream(profile) << p.dump();
        settings = (work / "settings.json").string();
        std::ofstream(settings) << R"({"managementIp": "203.0.113.10", "dns": {"primary": "203.0.113.53"},
            "controllers": [{"eth0": {"ip": "203.0.113.11", "netmask": "255.255.255.0",
                                      "gateway": "203.0.113.1"}}]})";
        password = (work / "admin.pw").string();
        std::ofstream(password) << "Bench-Passw0rd\n";
        fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(work / "data" / "Corvantis" / "TaviClient");
        env = {"XDG_CACHE_HOME=" + lab.cacheHome(), "XDG_DATA_HOME=" + (work / "data").string(),
               "KTO_REGISTRY_ROOT=" + (work / "registry").string(),
               "KTO_KNOWN_CONTROLLERS=" + lab.knownControllersPath(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        lab.startSim(profile);
    }

    // Runs ktoconfig with args in the calling thread's namespaces; its exit status.
    int run(const std::vector<std::string>& args) const {
        // The strings in argv and env own the text that the pointer arrays below refer to, so argv
        // must not change or go away before posix_spawn returns.
        std::vector<std::string> argv = {kKtoconfig};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        // Both arrays need a closing null pointer, which is how the new program finds their end.
        a.push_back(nullptr);
        for (const std::string& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Descriptors 1 and 2 go to /dev/null, so command output neither mixes with the benchmark
        // report nor adds terminal time to the figures.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns an error number instead of setting errno. The -1 cannot be mistaken
        // for an exit status, which lies between 0 and 255.
        if (rc != 0) return -1;
        int st = 0;
        waitpid(pid, &st, 0);
        // A child ended by a signal has no exit status and also counts as -1, so callers see a
        // failure.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// Builds the lab on the first call and hands the same one to every later benchmark. A failure is
// kept in why, so later calls skip with the same reason instead of trying again. Callers must
// return on null; the state is already marked as skipped.
Lab* lab(benchmark::State& state) {
    static std::unique_ptr<Lab> l;
    static std::string why;
    if (!l && why.empty()) {
        why = kto::test::NetnsLab::skipReason();
        if (why.empty()) {
            try {
                l = std::make_unique<Lab>();
            } catch (const std::exception& e) {
                why = e.what();
            }
        }
    }
    if (!l) state.SkipWithError(("netns lab unavailable: " + why).c_str());
    return l.get();
}

// One command per iteration; the cache is made warm first.
void command(benchmark::State& state, const std::vector<std::string>& args) {
    Lab* l = lab(state);
    if (!l) return;
    // Held until the function returns, because run starts its child in the namespaces of the
    // calling thread.
    auto host = l->lab.inHost();
    // If this fails, the marked state makes the timed loop below end without running a single
    // command.
    if (l->run({"discover", "--timeout", "3"}) != 0) state.SkipWithError("discover found nothing");
    for (auto _ : state)
        if (l->run(args) != 0) {
            state.SkipWithError("the command failed");
            break;
        }
}

// Goes through command like the others, so it too is preceded by an untimed discover; the timed
// part is just the process start.
void BM_BareKtoconfigVersion(benchmark::State& state) { command(state, {"--version"}); }
void BM_CliStatusWarmCache(benchmark::State& state) { command(state, {"status", "--array", "DEMO001"}); }
void BM_CliBlinkWarmCache(benchmark::State& state) { command(state, {"blink", "--array", "DEMO001"}); }
void BM_CliDisksWarmCache(benchmark::State& state) { command(state, {"disks", "--array", "DEMO002"}); }

// A fresh array for every configure: ctrlsim restarted (not timed).
void configure(benchmark::State& state, const std::vector<std::string>& extra) {
    // Each iteration restarts the simulator and warms the cache with the clock stopped, then times
    // one configure command. The simulator is restarted while no host guard is held: the one in
    // the loop body ends with each iteration.
    Lab* l = lab(state);
    if (!l) return;
    std::vector<std::string> args = {"configure", "--array", "SIM0001", "--settings", l->settings,
                                     "--password-file", l->password};
    args.insert(args.end(), extra.begin(), extra.end());
    for (auto _ : state) {
        state.PauseTiming();
        l->lab.restartSim(l->profile);
        bool warm = false;
        {
            // Scoped so that this guard is gone before the timed part takes its own.
            auto host = l->lab.inHost();
            warm = l->run({"discover", "--timeout", "3"}) == 0;
        }
        state.ResumeTiming();
        auto host = l->lab.inHost();
        // A failed discover is reported only here, after timing has resumed, so that PauseTiming
        // is always matched.
        if (!warm || l->run(args) != 0) {
            state.SkipWithError("configure failed");
            break;
        }
    }
    // Zero without extra arguments, since the plain command is not asked to watch the steps. For
    // the watched run, subtract this from the wall time to see the client's own share.
    state.counters["simulated_steps_ms"] = extra.empty() ? 0 : kSteps * kStepDelayMs;
}

void BM_CliConfigure(benchmark::State& state) { configure(state, {}); }
void BM_CliConfigureWatchToDone(benchmark::State& state) { configure(state, {"--watch", "--interval", "0.1"}); }

// The floor: a hello request on a bare packet socket and the first answer.
void BM_BarePacketRoundTripToCtrlsim(benchmark::State& state) {
    Lab* l = lab(state);
    if (!l) return;
    auto host = l->lab.inHost();
    const std::string iface = l->lab.hostIfaces()[0];
    // ETH_P_ALL also delivers the frames this host sends, so the receive loop has to sort them
    // out.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
        state.SkipWithError("no packet socket");
        return;
    }
    const CHello4::Request request = CHello4::buildRequest();
    const std::vector<uint8_t> frame = kto::link::encodeFrame(std::nullopt, l->lab.hostMac(0), request);
    uint8_t buf[2048];
    for (auto _ : state) {
        if (send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
            state.SkipWithError("send failed");
            break;
        }
        for (;;) {
            // The 1000 ms apply to each wait for a frame, not to the answer as a whole; unrelated
            // traffic starts the wait anew.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                state.SkipWithError("no answer");
                close(fd);
                return;
            }
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Without the PACKET_OUTGOING test the socket's copy of our own request could be
            // examined as if it were the reply.
            if (n > 24 && from.sll_pkttype != PACKET_OUTGOING && buf[24] == 0 && buf[25] == 2) break;
        }
    }
    close(fd);
}

}  // namespace

BENCHMARK(BM_BarePacketRoundTripToCtrlsim)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_BareKtoconfigVersion)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CliStatusWarmCache)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CliBlinkWarmCache)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CliDisksWarmCache)->Unit(benchmark::kMillisecond)->Iterations(20);
// A configure takes long and needs a simulator restart, so three rounds have to do. Wall time is
// used because the work happens in child processes, whose CPU time is not the benchmark's.
BENCHMARK(BM_CliConfigure)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CliConfigureWatchToDone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
