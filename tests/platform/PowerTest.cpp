// Restart: the command's outcome as an errno value, the Linux backend's
// request (always to a recording command runner here) and right check, and
// the choice of the recorder whenever a host profile is set.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/HostProfile.h"
#include "platform/Platform.h"
#include "platform/Power.h"

namespace {

using namespace kto::platform;

// Checks how a finished command becomes an errno value, how the Linux backend asks for a restart
// and tests the right to do so, and which backend power() hands out. The machine is not restarted:
// the Linux backend gets a recording runner that answers with a preset result, and the selection
// tests confirm that they hold a RecordingPower before calling restart. The capability is dropped
// in a forked child, so the test process keeps its own. ProfileEnv steers the selection by
// changing the variable and reloading the profile.
TEST(RestartCommandError, OutcomeBecomesErrnoWithDetail) {
    struct Case {
        bool started, timedOut;
        int exitStatus;
        const char* err;
        int want;
        const char* detailHas;
    } cases[] = {
        {true, false, 0, "", 0, ""},
        {false, false, -1, "", EACCES, "cannot be run: exec failed"},
        {true, true, 137, "", ETIMEDOUT, "did not finish within"},
        {true, false, 1, "Failed to connect to bus\n", ECANCELED, "exited with status 1: Failed to connect to bus"},
        {true, false, 4, "", ECANCELED, "/usr/bin/systemctl reboot exited with status 4"},
    };
    for (const Case& c : cases) {
        CommandRequest req;
        req.program = "/usr/bin/systemctl";
        req.args = {"reboot"};
        CommandResult res;
        res.started = c.started;
        // A timeout takes precedence over the exit status: the row with status 137 must give
        // ETIMEDOUT, not ECANCELED.
        res.timedOut = c.timedOut;
        res.exitStatus = c.exitStatus;
        res.err = c.err;
        res.error = c.started ? "" : "exec failed";
        std::string detail;
        EXPECT_EQ(restartCommandError(req, res, detail), c.want) << c.detailHas;
        EXPECT_NE(detail.find(c.detailHas), std::string::npos) << detail;
        // The detail has to stay on one line, so the newline that ends the bus message must be
        // dropped.
        EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
    }
}

TEST(LinuxPower, AsksSystemctlThroughTheGivenRunnerOnly) {
    RecordingCommandRunner runner;
    runner.setFallback(RecordingCommandRunner::exited(1, "", "System has not been booted with systemd\n"));
    auto p = makeLinuxPower(&runner);
    std::string detail;
    const int e = p->restart(detail);
    // With no executable systemctl at either path, restart must give ENOENT before the runner is
    // asked at all.
    if (::access("/usr/bin/systemctl", X_OK) != 0 && ::access("/bin/systemctl", X_OK) != 0) {
        EXPECT_EQ(e, ENOENT);
        EXPECT_TRUE(runner.calls().empty());
        return;
    }
    EXPECT_EQ(e, ECANCELED);
    EXPECT_NE(detail.find("System has not been booted with systemd"), std::string::npos) << detail;
    ASSERT_EQ(runner.argvs().size(), 1u);
    const auto argv = runner.argvs()[0];
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_TRUE(argv[0] == "/usr/bin/systemctl" || argv[0] == "/bin/systemctl") << argv[0];
    EXPECT_EQ(argv[1], "reboot");

    // p still uses the same runner, so changing its fallback answer changes the next outcome.
    runner.setFallback(RecordingCommandRunner::exited(0));
    EXPECT_EQ(p->restart(detail), 0);
}

// Runs restartRight in a child whose effective set keeps or drops CAP_SYS_BOOT.
int rightInChild(bool keepSysBoot) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A pid of 0 in the header means the calling thread.
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct d[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &h, d) != 0) ::_exit(100);
        // Capabilities are spread over 32-bit words. CAP_SYS_BOOT is 22, so this clears bit 22 of
        // word 0, and only in the effective set; the permitted set keeps it.
        if (!keepSysBoot) d[CAP_SYS_BOOT / 32].effective &= ~(1u << (CAP_SYS_BOOT % 32));
        if (::syscall(SYS_capset, &h, d) != 0) ::_exit(101);
        std::string detail;
        const int e = makeLinuxPower()->restartRight(detail);
        // The child reports through its exit status: 0 or the errno value from restartRight, and
        // 100 to 102 when a step of the test itself fails. _exit avoids running the exit handlers
        // inherited from the parent.
        if (e == EPERM && detail.find("CAP_SYS_BOOT") == std::string::npos) ::_exit(102);
        ::_exit(e);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches neither 0 nor EPERM.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LinuxPower, RightFollowsTheEffectiveCapability) {
    // The child that keeps the capability runs first. Unless it succeeds, a refusal in the other
    // child would prove nothing about the dropped bit.
    if (::geteuid() != 0 || rightInChild(true) != 0) GTEST_SKIP() << "needs a process holding CAP_SYS_BOOT";
    EXPECT_EQ(rightInChild(false), EPERM);
}

TEST(RecordingPower, CountsAndRecordsRestartsAndFailsWhenTold) {
    const auto dir = std::filesystem::temp_directory_path() / ("kto-power-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    RecordingPower r;
    r.setRecordFile((dir / "restarts").string());
    std::string detail;
    EXPECT_EQ(r.restartRight(detail), 0);
    EXPECT_EQ(r.restart(detail), 0);
    EXPECT_EQ(r.restart(detail), 0);
    r.failRestart(EBUSY, "busy");
    // The refused restart is neither counted nor recorded, so both the counter and the file stay
    // at 2.
    EXPECT_EQ(r.restart(detail), EBUSY);
    EXPECT_EQ(detail, "busy");
    EXPECT_EQ(r.restarts(), 2);
    std::ifstream in(dir / "restarts");
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
        EXPECT_EQ(l.rfind("{\"op\":\"restart\",\"pid\":", 0), 0u) << l;
        ++lines;
    }
    EXPECT_EQ(lines, 2);
    std::filesystem::remove_all(dir);
}

// Sets KTO_HOST_PROFILE for the test's life and re-reads it.
class ProfileEnv {
public:
    explicit ProfileEnv(const std::string& path) {
        ::setenv("KTO_HOST_PROFILE", path.c_str(), 1);
        reloadHostProfile();
    }
    ~ProfileEnv() {
        ::unsetenv("KTO_HOST_PROFILE");
        // Without this second reload, a later test could still see the profile of this one.
        reloadHostProfile();
    }
};

TEST(PowerSelection, AnyHostProfileChoosesTheRecorder) {
    const auto dir = std::filesystem::temp_directory_path() / ("kto-power-sel-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        const char* text;  // null: no file at all
        int rightError, restartError;
    } cases[] = {
        {"plain", "{}", 0, 0},
        {"refusing", R"({"power": {"rightError": 1, "rightDetail": "no right in the profile"}})", 1, 0},
        {"failing", R"({"power": {"restartError": 16}})", 0, 16},
        {"broken", "{ not json", EINVAL, EINVAL},
        {"missing", nullptr, EINVAL, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / (std::string(c.name) + ".json");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // ProfileEnv loads it.
        if (c.text) std::ofstream(file) << c.text;
        ProfileEnv env(file.string());
        Power& p = power();
        // This must be an ASSERT: it leaves the test before restart could reach a backend other
        // than the recorder.
        ASSERT_NE(dynamic_cast<RecordingPower*>(&p), nullptr);
        std::string detail;
        EXPECT_EQ(p.restartRight(detail), c.rightError);
        if (c.rightError == EINVAL) {
            EXPECT_NE(detail.find(file.string()), std::string::npos) << detail;
        } else if (c.rightError == 1) {
            EXPECT_EQ(detail, "no right in the profile");
        }
        EXPECT_EQ(p.restart(detail), c.restartError);
    }
    std::filesystem::remove_all(dir);
}

TEST(PowerSelection, InstalledBackendWinsOverTheProfile) {
    RecordingPower mine;
    mine.failRight(EPERM);
    // This missing profile alone would give EINVAL, as in the "missing" row above, so EPERM shows
    // that the installed backend answered.
    ProfileEnv env("/nonexistent/profile.json");
    ScopedBackend<Power> guard(mine, &setPower);
    std::string detail;
    EXPECT_EQ(power().restartRight(detail), EPERM);
    EXPECT_EQ(mine.rightChecks(), 1);
}

}  // namespace
