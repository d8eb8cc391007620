// Running programs: argv without a shell, clean environment, limits, recorder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/Command.h"
#include "platform/Secret.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;

// Leaves the time limit, output cap and input at their defaults; tests change those on the
// returned request.
CommandRequest req(std::string program, std::vector<std::string> args = {}) {
    CommandRequest r;
    r.program = std::move(program);
    r.args = std::move(args);
    return r;
}

TEST(LinuxCommand, RunsWhatItIsGiven) {
    struct Case {
        const char* what;
        CommandRequest request;
        bool started;
        int exitStatus;
        std::string out, err;
    };
    CommandRequest withInput = req("/bin/cat");
    withInput.input = "line one\nline two\n";
    // Each row compares both streams whole. "$HOME" and ";ls" would change or vanish if a shell
    // saw them, the environment must hold exactly two variables, and a program killed by SIGTERM
    // (15) reports 128 + 15 = 143.
    const Case cases[] = {
        {"argument reaches argv unchanged", req("/bin/echo", {"a b", "$HOME", ";ls"}), true, 0, "a b $HOME ;ls\n", ""},
        {"exit code", req("/bin/sh", {"-c", "exit 3"}), true, 3, "", ""},
        {"stderr kept apart", req("/bin/sh", {"-c", "echo e >&2; echo o"}), true, 0, "o\n", "e\n"},
        {"killed by a signal", req("/bin/sh", {"-c", "kill -TERM $$"}), true, 128 + SIGTERM, "", ""},
        {"clean environment", req("/usr/bin/env"), true, 0, "LC_ALL=C\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n", ""},
        {"input on stdin", withInput, true, 0, "line one\nline two\n", ""},
        {"no input: stdin is empty", req("/bin/cat"), true, 0, "", ""},
        {"starts in / with umask 022", req("/bin/sh", {"-c", "pwd; umask"}), true, 0, "/\n0022\n", ""},
    };
    const auto runner = makeLinuxCommandRunner();
    // Set to differ from the 022 the last row expects, so an inherited mask would show up as 0077.
    const mode_t ours = ::umask(077);  // not what the program is given
    for (const auto& c : cases) {
        const CommandResult r = runner->run(c.request);
        EXPECT_EQ(r.started, c.started) << c.what << ": " << r.error;
        EXPECT_FALSE(r.timedOut) << c.what;
        EXPECT_EQ(r.exitStatus, c.exitStatus) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    ::umask(ours);
}

TEST(LinuxCommand, RefusesWhatItCannotRun) {
    struct Case {
        CommandRequest request;
        // Only a part of the error text, since the rest may name the program or add detail.
        std::string errorHolds;
    };
    CommandRequest zeroLimit = req("/bin/true");
    zeroLimit.timeout = std::chrono::milliseconds(0);
    // A bare "echo" is refused rather than looked up in PATH. The NUL row gives the length 3
    // explicitly, because building the string from the literal alone would stop at "a"; in argv,
    // too, the argument would end there.
    const Case cases[] = {
        {req("echo", {"x"}), "\"echo\" is not an absolute path"},
        {req(""), "is not an absolute path"},
        {req("/nonexistent/program"), "No such file or directory"},
        {req("/etc"), "Permission denied"},
        {req("/bin/echo", {std::string("a\0b", 3)}), "NUL byte"},
        {zeroLimit, "not positive"},
    };
    const auto runner = makeLinuxCommandRunner();
    for (const auto& c : cases) {
        const CommandResult r = runner->run(c.request);
        EXPECT_FALSE(r.started) << c.request.program;
        EXPECT_NE(r.error.find(c.errorHolds), std::string::npos) << r.error;
    }
}

// Processes still running whose argv[0] is `token` (bash's exec -a): found
// by name, since a command in a PID namespace of its own sees other pids.
std::vector<pid_t> runningWith(const std::string& token) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmdline(e.path() / "cmdline");
        std::string arg0;
        std::getline(cmdline, arg0, '\0');
        if (arg0 != token) continue;
        std::ifstream stat(e.path() / "stat");
        std::string pidText, comm, state;
        // A killed process may stay a zombie a moment; it no longer runs.
        if (stat >> pidText >> comm >> state && state != "Z" && state != "X") found.push_back(std::stoi(name));
    }
    return found;
}

// Waits a moment for processes named `token` to go (SIGKILL is at once, the
// reaping of a zombie a little later); kills and names any left.
std::vector<pid_t> leftWith(const std::string& token) {
    std::vector<pid_t> left = runningWith(token);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = runningWith(token);
    }
    for (pid_t p : left) ::kill(p, SIGKILL);
    return left;
}

std::string token(const char* what) { return std::string("kto-") + what + "-" + std::to_string(::getpid()); }

TEST(LinuxCommand, TimeLimitKillsTheWholeGroup) {
    const std::string name = token("limit");
    CommandRequest r = req("/bin/sh", {"-c", "/bin/bash -c 'exec -a " + name + " sleep 30' & echo started; wait"});
    r.timeout = std::chrono::milliseconds(300);
    const CommandResult res = makeLinuxCommandRunner()->run(r);
    EXPECT_TRUE(res.started);
    EXPECT_TRUE(res.timedOut);
    EXPECT_EQ(res.exitStatus, 128 + SIGKILL);
    EXPECT_EQ(res.out, "started\n");
    EXPECT_NE(res.error.find("did not finish within 300 ms"), std::string::npos) << res.error;
    EXPECT_EQ(leftWith(name), std::vector<pid_t>{});
}

// Where commands get a PID namespace of their own (root), nothing a command
// started outlives it: not a child that left its group (setsid) when the
// command ends, not a chain that forks faster than anyone could kill it at
// the limit.
TEST(LinuxCommand, NothingACommandStartedOutlivesItInItsOwnNamespace) {
    if (!commandsHaveOwnNamespace()) GTEST_SKIP() << "no PID namespace for commands here (needs root)";
    const std::string name = token("ns");
    struct Case {
        const char* what;
        std::string script;
        std::chrono::milliseconds limit;
        bool timedOut;
    } cases[] = {
        {"a setsid child when the command ends",
         "setsid /bin/bash -c 'exec -a " + name + " sleep 30' & sleep 0.2; echo done", std::chrono::seconds(20), false},
        {"a fork chain at the limit",
         "while :; do ( setsid /bin/bash -c 'exec -a " + name + " sleep 30' & ); sleep 0.005; done",
         std::chrono::milliseconds(800), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandRequest r = req("/bin/sh", {"-c", c.script});
        r.timeout = c.limit;
        const auto began = std::chrono::steady_clock::now();
        const CommandResult res = makeLinuxCommandRunner()->run(r);
        EXPECT_EQ(res.timedOut, c.timedOut) << res.error;
        // Nothing held the output open past the command's end.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
        EXPECT_EQ(leftWith(name), std::vector<pid_t>{});
    }
    // The command's /proc is its namespace's: it finds itself by its pid.
    const CommandResult self = makeLinuxCommandRunner()->run(req("/bin/sh", {"-c", "cat /proc/$$/comm"}));
    EXPECT_EQ(self.out, "sh\n") << self.error << self.err;
}

TEST(LinuxCommand, OutputBeyondTheCapIsDrainedNotKept) {
    // 300000 bytes are more than a pipe holds by default, so if reading stopped at the cap, head
    // would block and the run would hit its limit. Exit status 0 shows the rest was read and
    // thrown away. The cap holds for each stream on its own.
    CommandRequest r = req("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 5000 /dev/zero >&2"});
    r.outputCap = 1000;
    const CommandResult res = makeLinuxCommandRunner()->run(r);
    EXPECT_EQ(res.exitStatus, 0);
    EXPECT_EQ(res.out.size(), 1000u);
    EXPECT_EQ(res.err.size(), 1000u);
}

TEST(LinuxCommand, InputNobodyReadsIsNoSignal) {
    CommandRequest r = req("/bin/true");
    // 4 MiB does not fit into a pipe, so the runner is still writing when the program exits. That
    // write fails with EPIPE, and unless SIGPIPE is kept off it would kill the test process
    // itself.
    r.input.assign(4 << 20, 'x');
    const CommandResult res = makeLinuxCommandRunner()->run(r);
    EXPECT_TRUE(res.started);
    EXPECT_EQ(res.exitStatus, 0);
}

TEST(LinuxCommand, OurDescriptorsStayOurs) {
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    ASSERT_GE(fd, 0);
    // What the program holds, seen by itself (a command in a PID namespace
    // of its own has other pids than /proc shows): ls's own 3 lists them.
    const CommandResult res = makeLinuxCommandRunner()->run(req("/bin/sh", {"-c", "exec ls /proc/self/fd"}));
    ::close(fd);
    EXPECT_EQ(res.out, "0\n1\n2\n3\n");
}

// Runs `body` in a forked process (which may change what a test process must
// not: its descriptors, its reaper role) and gives back what it returned.
std::string inChildProcess(const std::function<std::string()>& body) {
    int p[2];
    if (::pipe(p) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        // What the body changes ends with the child. The child leaves through _exit, so it does
        // not run the test program's exit handlers or go on with the remaining tests.
        const std::string said = body();
        (void)!::write(p[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string said;
    char buf[4096];
    // Reads until no write end is open, which is why the parent closes its own first. Waiting for
    // the child before reading could hang if it wrote more than the pipe holds.
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return said;
}

// Flattens a result to one text, so it can pass through the pipe of inChildProcess and be checked
// in a single comparison. The error text is not included.
std::string summary(const CommandResult& r) {
    return "started=" + std::to_string(r.started) + " timedOut=" + std::to_string(r.timedOut) +
           " status=" + std::to_string(r.exitStatus) + " out=" + r.out + " err=" + r.err;
}

TEST(LinuxCommand, StartedWithStandardDescriptorsClosed) {
    // Our own pipes then land on 0-2; the program must still get them right.
    const std::string said = inChildProcess([] {
        ::close(0);
        ::close(1);
        ::close(2);
        // Uses all three descriptors, so a mix-up between any two of them changes the result.
        CommandRequest r = req("/bin/sh", {"-c", "cat; echo e >&2"});
        r.input = "in";
        return summary(makeLinuxCommandRunner()->run(r));
    });
    EXPECT_EQ(said, "started=1 timedOut=0 status=0 out=in err=e\n");
}

TEST(LinuxCommand, DescriptorsAreClosedByHandWhereCloseRangeIsMissing) {
    const std::string said = inChildProcess([] {
        // As an older kernel answers: close_range does not exist.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            return std::string("no seccomp here");
        const int fd = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
        return fd < 0 ? "no fd" : makeLinuxCommandRunner()->run(req("/bin/sh", {"-c", "exec ls /proc/self/fd"})).out;
    });
    if (said == "no seccomp here") GTEST_SKIP() << "seccomp filters cannot be installed here";
    EXPECT_EQ(said, "0\n1\n2\n3\n");
}

TEST(LinuxCommand, OwningTheProcessOpensTheStandardDescriptors) {
    const std::string said = inChildProcess([] {
        ::close(0);
        ::close(2);
        ownTheProcess();
        std::string s;
        // F_GETFD fails on a closed descriptor, which makes it a test for being open.
        for (int fd = 0; fd < 3; ++fd) s += ::fcntl(fd, F_GETFD) >= 0 ? "open " : "closed ";
        // open gives the lowest free number, so a result above 2 confirms that 0 to 2 are taken
        // and no later file can land on them.
        const int next = ::open("/dev/null", O_RDONLY);
        return s + (next > 2 ? "next above 2" : "next is " + std::to_string(next));
    });
    EXPECT_EQ(said, "open open open next above 2");
}

// A program that owns its process is not dumped while it holds a secret; a
// library in someone else's program leaves that program's setting alone.
TEST(Secret, NoCoreDumpWhileOneIsHeldWhereWeOwnTheProcess) {
    // Returns three digits, the dumpable setting before, during and after the secret's life. An
    // owned process gives 1, 0, 1; otherwise the setting stays 1 throughout.
    const auto dumpable = [](bool own) {
        return inChildProcess([own] {
            if (own) ownTheProcess();
            std::string said = std::to_string(::prctl(PR_GET_DUMPABLE));
            {
                Secret s("chap-secret", 11);
                // The move checks the bookkeeping: the setting must still be off after it, and
                // back on once both objects are destroyed, so the moved-from one may neither
                // release it early nor keep it.
                Secret moved(std::move(s));
                said += std::to_string(::prctl(PR_GET_DUMPABLE));
            }
            return said + std::to_string(::prctl(PR_GET_DUMPABLE));
        });
    };
    EXPECT_EQ(dumpable(true), "101");
    EXPECT_EQ(dumpable(false), "111");
}

// A descendant that leaves the process group (setsid) and keeps the output
// open, named `name`; the first process ends once it runs.
CommandRequest escapingDescendant(const std::string& name, std::chrono::milliseconds limit) {
    CommandRequest r = req("/bin/sh", {"-c", "setsid /bin/bash -c 'exec -a " + name + " sleep 30' & "
                                             "while ! pgrep -f '^" + name + "' >/dev/null; do sleep 0.01; done; "
                                             "echo first done"});
    r.timeout = limit;
    return r;
}

// Gives up the right to make namespaces (as a process without root's has
// none), so commands run as they do for anyone else.
bool withoutNamespaceRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].permitted &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(LinuxCommand, DescendantOutsideTheGroupMakesATimeOut) {
    // In a process we do not own, without a namespace per command, what left
    // the group cannot be found: the run lasts to its limit and must say so,
    // though its first process exited 0.
    const std::string name = token("esc");
    const std::string said = inChildProcess([&] {
        if (!withoutNamespaceRights()) return std::string("no capset");
        const CommandResult res = makeLinuxCommandRunner()->run(escapingDescendant(name, std::chrono::milliseconds(500)));
        return summary(res) + " " + res.error;
    });
    for (pid_t p : runningWith(name)) ::kill(p, SIGKILL);
    EXPECT_EQ(said.rfind("started=1 timedOut=1 status=0 out=first done\n err= ", 0), 0u) << said;
    EXPECT_NE(said.find("did not finish within 500 ms"), std::string::npos) << said;
}

TEST(LinuxCommand, OwnedProcessKillsWhatACommandLeft) {
    const std::string name = token("own");
    const std::string said = inChildProcess([&] {
        ownTheProcess();
        // The limit is far: ending before it means what was left was killed.
        const CommandResult res = makeLinuxCommandRunner()->run(escapingDescendant(name, std::chrono::seconds(20)));
        return summary(res) + (runningWith(name).empty() ? " descendant gone" : " descendant alive");
    });
    EXPECT_EQ(leftWith(name), std::vector<pid_t>{});
    EXPECT_EQ(said, "started=1 timedOut=0 status=0 out=first done\n err= descendant gone");
}

TEST(RecordingCommand, AnswersByArgvAndRecordsEveryCall) {
    // Answers are sought from the most to the least specific: the exact argv, then the longest
    // matching prefix. With neither, and no fallback set, the result says the program did not
    // start.
    RecordingCommandRunner rec;
    rec.script({"/bin/x", "a", "b"}, RecordingCommandRunner::exited(1, "first"));
    rec.script({"/bin/x", "a", "b"}, RecordingCommandRunner::exited(2, "second"));
    rec.scriptPrefix({"/bin/x"}, RecordingCommandRunner::exited(10, "short prefix"));
    rec.scriptPrefix({"/bin/x", "a"}, RecordingCommandRunner::exited(11, "long prefix"));
    struct Case {
        std::vector<std::string> argv;
        bool started;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"/bin/x", "a", "b"}, true, 1, "first"},   // answers in turn
        {{"/bin/x", "a", "b"}, true, 2, "second"},  // the last one repeats
        {{"/bin/x", "a", "b"}, true, 2, "second"},
        {{"/bin/x", "a", "c"}, true, 11, "long prefix"},
        {{"/bin/x", "z"}, true, 10, "short prefix"},
        {{"/bin/y"}, false, -1, ""},
    };
    for (const auto& c : cases) {
        CommandRequest r = req(c.argv[0], {c.argv.begin() + 1, c.argv.end()});
        r.input = "pw";
        const CommandResult res = rec.run(r);
        EXPECT_EQ(res.started, c.started) << describeCommand(r);
        EXPECT_EQ(res.exitStatus, c.status) << describeCommand(r);
        EXPECT_EQ(res.out, c.out) << describeCommand(r);
    }
    EXPECT_EQ(rec.run(req("/bin/y", {"q"})).error, "no answer scripted for /bin/y q");
    rec.script({"/bin/x", "a", "b"}, RecordingCommandRunner::exited(3, "third"));  // replaces the repeating one
    EXPECT_EQ(rec.run(req("/bin/x", {"a", "b"})).out, "third");
    // Six table rows and the two calls after them; the ones without an answer are recorded too.
    ASSERT_EQ(rec.calls().size(), std::size(cases) + 2);
    EXPECT_EQ(rec.calls()[0].input, "pw");
    EXPECT_EQ(rec.argvs()[3], (std::vector<std::string>{"/bin/x", "a", "c"}));

    // /bin/y matches no script, and now succeeds where the table saw it not start.
    rec.setFallback(RecordingCommandRunner::exited(0));
    EXPECT_TRUE(rec.run(req("/bin/y")).succeeded());
    // The handler is asked before the scripts: "/bin/x a b" was scripted to exit 3 and now gives
    // 42. Returning nullopt passes the call on, so the bare "/bin/x" still gets 10 from its
    // prefix.
    rec.setHandler([](const CommandRequest& r) -> std::optional<CommandResult> {
        if (r.args.empty()) return std::nullopt;
        return RecordingCommandRunner::exited(42);
    });
    EXPECT_EQ(rec.run(req("/bin/x", {"a", "b"})).exitStatus, 42);
    EXPECT_EQ(rec.run(req("/bin/x")).exitStatus, 10);
    rec.clearCalls();
    EXPECT_TRUE(rec.calls().empty());
}

TEST(CommandService, InstalledRunnerIsUsed) {
    RecordingCommandRunner rec;
    rec.script({"/bin/x"}, RecordingCommandRunner::exited(5));
    // The service keeps using a runner that lives on this test's stack, so the previous one must
    // be put back before the test returns. Each call hands back the runner it replaces.
    CommandRunner* previous = setCommands(&rec);
    EXPECT_EQ(commands().run(req("/bin/x")).exitStatus, 5);
    EXPECT_EQ(setCommands(previous), &rec);
}

}  // namespace
}  // namespace kto::platform
