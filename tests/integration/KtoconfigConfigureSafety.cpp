// configure cannot be sent twice by mistake: while the array reports a
// configuration under way it is refused with how to follow it (--force sends
// anyway); and Ctrl-C during a watch ends with 130, saying that the array
// keeps configuring and how to follow it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/integration/KtoconfigProgram.h"
#include "tests/integration/support/NetnsLab.h"

extern char** environ;

using namespace kto::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The single controller, configuring itself in three slow steps.
struct SlowLab {
    NetnsLab lab{1};
    fs::path work = lab.workDir();
    std::string settings, password;

    SlowLab() {
        json profile = json::parse(std::ifstream(NetnsLab::profile("single.json")));
        profile["controllers"][0]["configuration"] = {{"steps", {1, 2, 3}}, {"stepDelayMs", 20000}};
        std::ofstream(work / "slow.json") << profile.dump();
        lab.startSim((work / "slow.json").string());
        fs::create_directories(work / "data" / "Corvantis" / "TaviClient");
        settings = (work / "single-settings.json").string();
        std::ofstream(settings) << R"({"managementIp": "203.0.113.10", "dns": {"primary": "203.0.113.53"},
            "controllers": [{"eth0": {"ip": "203.0.113.11", "netmask": "255.255.255.0",
                                      "gateway": "203.0.113.1"}}]})";
        password = (work / "admin.pw").string();
        std::ofstream(password) << "Slow-Passw0rd\n";
        fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), {"env", "XDG_DATA_HOME=" + (work / "data").string(), kKtoconfig});
        return args;
    }
    int ktoconfig(std::vector<std::string> args, std::string* out, std::string* err) const {
        return lab.runInHost(command(std::move(args)), out, err);
    }
    std::vector<std::string> configure(std::vector<std::string> extra = {}) const {
        std::vector<std::string> a = {"configure", "--array", "SIM0001", "--settings", settings,
                                      "--password-file", password, "--timeout", "3"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

// A program started with its stdout and stderr on pipes, so a test can
// wait for a line and then signal it.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;

    explicit Child(const std::vector<std::string>& argv) {
        int o[2], e[2];
        if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out = o[0];
        err = e[0];
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
        if (err >= 0) ::close(err);
    }
    // Reads stdout until it holds `text` (true) or the time is up.
    bool waitFor(const std::string& text, std::string& seen, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (seen.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{out, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[512];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Waits for the exit; the exit status, and the rest of stderr.
    int finish(std::string& errors) {
        char buf[512];
        for (ssize_t n; (n = ::read(err, buf, sizeof buf)) > 0;) errors.append(buf, static_cast<size_t>(n));
        int st = 0;
        ::waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

size_t setups(const NetnsLab& lab) { return lab.records("setup").size(); }

}  // namespace

TEST(KtoconfigConfigureSafety, RefusedWhileConfiguringUnlessForcedAndCtrlCSaysHowToFollow) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    SlowLab l;
    std::string out, err;
    ASSERT_EQ(l.ktoconfig(l.configure(), &out, &err), 0) << out << err;
    ASSERT_EQ(l.lab.waitRecords(1, std::chrono::seconds(5), [](const json& r) { return r["op"] == "setup"; }).size(),
              1u);

    // Sent again while the first setup runs: refused, nothing sent.
    EXPECT_EQ(l.ktoconfig(l.configure(), &out, &err), 1);
    EXPECT_NE(err.find("ktoconfig: error: SIM0001 is being configured (step 1 of 3); follow it with: "
                       "ktoconfig status --array SIM0001 --watch\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(setups(l.lab), 1u);

    // --force sends anyway.
    l.ktoconfig(l.configure({"--force"}), &out, &err);
    EXPECT_EQ(l.lab.waitRecords(2, std::chrono::seconds(5), [](const json& r) { return r["op"] == "setup"; }).size(),
              2u)
        << err;

    // Ctrl-C while watching: 130, and how to follow it again.
    Child watch(l.lab.hostCommand(l.command({"status", "--array", "SIM0001", "--watch", "--interval", "1"})));
    ASSERT_GT(watch.pid, 0);
    std::string progress;
    ASSERT_TRUE(watch.waitFor("configuring", progress, std::chrono::seconds(15))) << progress;
    ASSERT_EQ(::kill(watch.pid, SIGINT), 0);
    std::string errors;
    EXPECT_EQ(watch.finish(errors), 130) << errors;
    EXPECT_NE(errors.find("ktoconfig: error: interrupted; array SIM0001 keeps configuring; follow it again with: "
                          "ktoconfig status --array SIM0001 --watch\n"),
              std::string::npos)
        << errors;
}
