#pragma once
// Network-namespace test lab: a "host" and a "sim" namespace joined by veth
// pairs, ctrlsim serving a profile in the sim namespace, and the calling
// thread moved into the host namespace while a test talks to it.
//
//   TEST(Discovery, FindsDemo) {
//       KTO_REQUIRE_NETNS_LAB();
//       kto::test::NetnsLab lab(1);
//       lab.startSim(kto::test::NetnsLab::profile("demo.json"));
//       auto host = lab.inHost();          // back out when `host` ends
//       ... lab.hostIfaces()[0] ...
//       auto recs = lab.waitRecords(1);     // what ctrlsim received
//   }
//
// Everything is removed by the destructor, also when a test fails; names
// carry the pid so parallel test processes never clash.
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kto::test {

class NetnsLab {
public:
    // Empty when the lab can run here; otherwise why it cannot (not root,
    // no namespaces, no raw sockets, no ip tool, no ctrlsim), for GTEST_SKIP.
    static std::string skipReason();
    // tools/ctrlsim/profiles/<name> in the source tree.
    static std::string profile(const std::string& name);
    static std::string ctrlsimPath();

    // Creates the namespaces and `pairs` veth pairs (host kto0.. / sim sim0..,
    // MACs 02:4b:54:ff:<i>:01 / :02), all up. Throws std::runtime_error.
    explicit NetnsLab(int pairs = 1);
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    // Starts ctrlsim on every sim interface with a profile file or inline
    // JSON (text starting with '{'), and waits until it listens. The record
    // file starts empty. Call from the test's own thread (ctrlsim stops
    // when the thread that started it ends).
    void startSim(const std::string& profile, const std::vector<std::string>& extraArgs = {});
    void restartSim(const std::string& profile, const std::vector<std::string>& extraArgs = {});
    // SIGTERM and wait; gives ctrlsim's exit status (-1 when it was not running).
    int stopSim();
    bool simRunning();
    std::string simLog() const;  // ctrlsim's stderr

    // Moves the calling thread into the host namespace (with a private /sys
    // of that namespace, so /sys/class/net lists its interfaces); threads it
    // starts from then on are there too. leaveHost() goes back.
    void enterHost();
    void leaveHost();
    bool inHostNow() const { return inHost_; }
    class HostScope {
    public:
        explicit HostScope(NetnsLab& lab) : lab_(&lab) { lab.enterHost(); }
        ~HostScope() {
            if (lab_) lab_->leaveHost();
        }
        HostScope(HostScope&& o) noexcept : lab_(o.lab_) { o.lab_ = nullptr; }
        HostScope(const HostScope&) = delete;

    private:
        NetnsLab* lab_;
    };
    [[nodiscard]] HostScope inHost() { return HostScope(*this); }

    const std::vector<std::string>& hostIfaces() const { return hostIfaces_; }
    const std::vector<std::string>& simIfaces() const { return simIfaces_; }
    std::array<uint8_t, 6> hostMac(size_t i) const;
    std::array<uint8_t, 6> simMac(size_t i) const;
    const std::string& hostNamespace() const { return hostNs_; }
    const std::string& simNamespace() const { return simNs_; }
    const std::string& recordPath() const { return recordPath_; }
    const std::string& workDir() const { return work_; }
    // The XDG_CACHE_HOME runInHost gives the commands it runs (ktoconfig's
    // discovery cache lives below it).
    std::string cacheHome() const { return work_ + "/cache"; }
    // The known-controllers store runInHost gives the commands it runs.
    std::string knownControllersPath() const { return work_ + "/state/known-controllers.json"; }

    // Every whole line of the record file, parsed.
    std::vector<nlohmann::json> records() const;
    // Those of one operation ("setup", "poll", ...).
    std::vector<nlohmann::json> records(const std::string& op) const;
    // Waits until `count` records match `match` (all records when empty);
    // gives the matching ones (fewer when the time ran out).
    std::vector<nlohmann::json> waitRecords(size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                            const std::function<bool(const nlohmann::json&)>& match = {}) const;

    // Runs a command inside a namespace (e.g. "ip link set sim0 down"); gives
    // its exit status, output in `output` when given (stderr too, unless
    // `errors` is given to hold it apart).
    int runInHost(const std::vector<std::string>& argv, std::string* output = nullptr,
                  std::string* errors = nullptr) const;
    // The command line runInHost runs for argv, for a test that starts it
    // itself (to signal it, say).
    std::vector<std::string> hostCommand(const std::vector<std::string>& argv) const;
    int runInSim(const std::vector<std::string>& argv, std::string* output = nullptr,
                 std::string* errors = nullptr) const;

private:
    void create(int pairs);
    void destroy() noexcept;

    int id_ = 0;
    std::string hostNs_, simNs_, work_, recordPath_, readyPath_, logPath_;
    std::vector<std::string> hostIfaces_, simIfaces_;
    pid_t simPid_ = -1;
    bool inHost_ = false;
    int origNet_ = -1, origMnt_ = -1;
    bool ownMnt_ = false;
};

// Runs argv (no shell); exit status, or -1 when it could not start.
// stderr joins `output` unless `errors` is given.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr, std::string* errors = nullptr);

// Copies `program` (and the capture driver file beside it) into `folder`,
// readable and runnable by any user, and returns the copy's path: the build
// tree may lie under a folder other users cannot enter (a home of mode 0700).
std::string copyForAnyUser(const std::string& program, const std::string& folder);

}  // namespace kto::test

#define KTO_REQUIRE_NETNS_LAB()                                                      \
    do {                                                                             \
        const std::string kto_skip_ = ::kto::test::NetnsLab::skipReason();            \
        if (!kto_skip_.empty()) GTEST_SKIP() << "netns lab unavailable: " << kto_skip_; \
    } while (0)
