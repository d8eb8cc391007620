#include <fcntl.h>
#include <sched.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/Command.h"

namespace kto::platform {

namespace {

// The limit is on a real process, so it runs on the real monotonic clock even
// when a test has installed a sim clock (which would never reach it).
using Steady = std::chrono::steady_clock;

constexpr const char* kEnvironment[] = {"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::string errnoMessage(const char* what, int e) { return std::string(what) + ": " + std::strerror(e); }

CommandResult notStarted(std::string why) {
    CommandResult c;
    c.error = std::move(why);
    return c;
}

// Keeps at most `cap` bytes, drains the rest so the program never blocks on a full pipe.
void keep(std::string& into, const char* p, size_t n, size_t cap) {
    if (into.size() < cap) into.append(p, std::min(n, cap - into.size()));
}

// Waits for the program's end; the wait status.
int reap(pid_t pid) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    return ws;
}

// Set by ownTheProcess: we are the subreaper of what our commands leave.
std::atomic<bool> g_ownProcess{false};
// Held over each fork and its registration, and over a sweep, so a sweep
// never takes a command's own first process for something left behind.
std::mutex g_childrenMutex;
std::set<pid_t> g_firstProcesses;  // forked and not yet reaped

// Commands running now, by first process: what our end on a signal kills.
std::mutex g_runningMutex;
std::set<pid_t> g_running;

// Whether commands get a PID namespace of their own (needs root's rights):
// unknown until the first try, then remembered.
enum class Namespaces { Unknown, Available, Unavailable };
std::atomic<Namespaces> g_namespaces{Namespaces::Unknown};

// fork() without the C library's bookkeeping (its fork handlers may take
// locks another thread holds): the child only makes system calls.
pid_t rawClone(unsigned long flags) { return static_cast<pid_t>(::syscall(SYS_clone, flags | SIGCHLD, 0, 0, 0, 0)); }

// Our children as the system lists them (any thread's, zombies included).
std::vector<pid_t> childrenOfOurs() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    // Inside a PID namespace whose /proc is another's, its numbers are not
    // ours: a kill by them would hit other processes (even our own threads).
    char link[32] = {};
    if (::readlink("/proc/self", link, sizeof link - 1) <= 0 || std::strtol(link, nullptr, 10) != self) return found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* f = std::fopen(path, "re");
        if (!f) continue;
        char buf[512];
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so from its last ')'.
        const char* close = std::strrchr(buf, ')');
        char state = 0;
        long ppid = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

// Kills and reaps every child that is not one of our commands' first
// processes: as our own subreaper those are what ended commands left
// behind. Their own children come to us as they die, so it repeats.
void killLeftBehind() {
    std::lock_guard<std::mutex> g(g_childrenMutex);
    for (int round = 0; round < 1000; ++round) {
        std::vector<pid_t> left;
        for (pid_t p : childrenOfOurs())
            if (!g_firstProcesses.count(p)) left.push_back(p);
        if (left.empty()) return;
        for (pid_t p : left) ::kill(p, SIGKILL);
        for (pid_t p : left)
            while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
}

// Reaps a command's first process, then, where we own the process, what it left.
int reapCommand(pid_t pid) {
    const int ws = reap(pid);
    {
        std::lock_guard<std::mutex> g(g_runningMutex);
        g_running.erase(pid);
    }
    {
        std::lock_guard<std::mutex> g(g_childrenMutex);
        g_firstProcesses.erase(pid);
    }
    if (g_ownProcess.load()) killLeftBehind();
    return ws;
}

int exitStatusOf(int ws) {
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
    return -1;
}

// In the child: says why it cannot exec (errno) on the report pipe and ends.
[[noreturn]] void failChild(int report) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

class LinuxCommandRunner final : public CommandRunner {
public:
    CommandResult run(const CommandRequest& r) override {
        if (r.program.empty() || r.program[0] != '/')
            return notStarted("program \"" + r.program + "\" is not an absolute path");
        if (r.program.find('\0') != std::string::npos) return notStarted("program path holds a NUL byte");
        for (const auto& a : r.args)
            if (a.find('\0') != std::string::npos)
                return notStarted("an argument of " + r.program + " holds a NUL byte");
        if (r.timeout.count() <= 0) return notStarted("time limit for " + r.program + " is not positive");

        // Everything the child needs is built before fork: after it only
        // async-signal-safe calls are allowed.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(r.program.c_str()));
        for (const auto& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        int outPipe[2], errPipe[2], execPipe[2], inPair[2] = {-1, -1};
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return notStarted(errnoMessage("pipe", errno));
        Fd outR(outPipe[0]), outW(outPipe[1]);
        if (::pipe2(errPipe, O_CLOEXEC) != 0) return notStarted(errnoMessage("pipe", errno));
        Fd errR(errPipe[0]), errW(errPipe[1]);
        if (::pipe2(execPipe, O_CLOEXEC) != 0) return notStarted(errnoMessage("pipe", errno));
        Fd execR(execPipe[0]), execW(execPipe[1]);
        // stdin is a socket so that writing to a program that stopped reading
        // is an error (MSG_NOSIGNAL), not a SIGPIPE for the whole process.
        Fd inParent, inChild;
        if (!r.input.empty()) {
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0)
                return notStarted(errnoMessage("socketpair", errno));
            inParent.fd = inPair[0];
            inChild.fd = inPair[1];
        } else {
            inChild.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (inChild.fd < 0) return notStarted(errnoMessage("/dev/null", errno));
        }

        // Closing by hand (where close_range is missing) goes this far.
        rlimit files{};
        int fdLimit = 1 << 16;
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            fdLimit = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));

        // In a PID namespace of its own the command's first process is pid 1
        // there: when it ends, or is killed at the limit, the kernel ends
        // everything else the command started, whatever it did to get away.
        pid_t pid = -1;
        {
            std::lock_guard<std::mutex> g(g_childrenMutex);
            bool own = g_namespaces.load() != Namespaces::Unavailable;
            if (own) {
                pid = rawClone(CLONE_NEWPID);
                if (pid == 0) namespaceInit(argv.data(), inChild.fd, outW.fd, errW.fd, execW.fd, fdLimit);
                if (pid < 0 && (errno == EPERM || errno == EINVAL || errno == ENOSPC || errno == EUSERS)) {
                    g_namespaces.store(Namespaces::Unavailable);
                    own = false;
                } else if (pid > 0) {
                    g_namespaces.store(Namespaces::Available);
                }
            }
            if (!own) {
                pid = rawClone(0);
                if (pid == 0) child(argv.data(), inChild.fd, outW.fd, errW.fd, execW.fd, fdLimit);
            }
            if (pid > 0) g_firstProcesses.insert(pid);
        }
        if (pid < 0) return notStarted(errnoMessage("fork", errno));
        {
            std::lock_guard<std::mutex> g(g_runningMutex);
            g_running.insert(pid);
        }
        ::setpgid(pid, pid);  // also in the child: whichever runs first
        outW.reset();
        errW.reset();
        execW.reset();
        inChild.reset();

        int execErr = 0;
        if (::read(execR.fd, &execErr, sizeof execErr) == static_cast<ssize_t>(sizeof execErr)) {
            reapCommand(pid);
            return notStarted(errnoMessage(r.program.c_str(), execErr));
        }
        return supervise(r, pid, inParent, outR, errR);
    }

private:
    // Pid 1 of the command's namespace: runs the program as its child and
    // ends with the program's status once it ends (the kernel then ends what
    // is left in the namespace); reaps whatever else ends before.
    [[noreturn]] static void namespaceInit(char* const* argv, int in, int out, int err, int execErr, int fdLimit) {
        // The namespace's own /proc (in a mount namespace of the command's,
        // over a /proc made private there), so that a command finds itself
        // by its pid (/proc/$$); where that cannot be, it sees the machine's.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/proc", nullptr, MS_PRIVATE | MS_REC, nullptr) == 0)
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        const pid_t program = rawClone(0);
        if (program == 0) child(argv, in, out, err, execErr, fdLimit);
        if (program < 0) failChild(execErr);
        // Nothing of ours is held here: the pipes end with the program.
        if (::close_range(0, ~0U, 0) != 0)
            for (int fd = 0; fd < fdLimit; ++fd) ::close(fd);
        for (;;) {
            int ws = 0;
            const pid_t ended = ::waitpid(-1, &ws, 0);
            if (ended == program) ::_exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
            if (ended < 0 && errno != EINTR) ::_exit(127);
        }
    }

    [[noreturn]] static void child(char* const* argv, int in, int out, int err, int execErr, int fdLimit) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // Moved above the standard numbers first: one already on 0-2 (when we
        // were started with those closed) would otherwise be overwritten by
        // another, or keep its close-on-exec flag through a dup2 onto itself.
        const int from[4] = {in, out, err, execErr};
        int high[4];
        for (int i = 0; i < 4; ++i)
            if ((high[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, 10)) < 0) failChild(execErr);
        // The program gets stdin, stdout, stderr and the exec report pipe
        // (close-on-exec) and nothing else of ours.
        if (::dup2(high[0], 0) < 0 || ::dup2(high[1], 1) < 0 || ::dup2(high[2], 2) < 0 ||
            ::dup3(high[3], 3, O_CLOEXEC) < 0)
            failChild(high[3]);
        execErr = 3;
        if (::close_range(4, ~0U, 0) != 0)
            for (int fd = 4; fd < fdLimit; ++fd) ::close(fd);
        ::umask(022);
        if (::chdir("/") != 0) failChild(execErr);
        ::execve(argv[0], argv, const_cast<char* const*>(kEnvironment));
        failChild(execErr);
    }

    static CommandResult supervise(const CommandRequest& r, pid_t pid, Fd& in, Fd& out, Fd& err) {
        CommandResult res;
        res.started = true;
        const auto deadline = Steady::now() + r.timeout;
        size_t written = 0;
        if (in.fd >= 0) ::fcntl(in.fd, F_SETFL, O_NONBLOCK);
        // Readable when the program exits, so its end wakes the wait at once.
        Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        bool reaped = false;
        char buf[16384];
        while (out.fd >= 0 || err.fd >= 0 || !reaped) {
            if (!reaped) {
                // Looked at without reaping, so the group id cannot be reused
                // before what the program left running in it is killed too.
                siginfo_t info{};
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == pid) {
                    ::kill(-pid, SIGKILL);
                    res.exitStatus = exitStatusOf(reapCommand(pid));
                    reaped = true;
                }
            }
            if (reaped) {
                in.reset();  // nobody is left to read it
                if (out.fd < 0 && err.fd < 0) break;
            }
            const auto now = Steady::now();
            if (now >= deadline) {
                // Also when the first process has ended: something it started
                // outside its group still holds the output open.
                if (!reaped) {
                    ::kill(-pid, SIGKILL);
                    res.exitStatus = exitStatusOf(reapCommand(pid));
                    reaped = true;
                }
                res.timedOut = true;
                res.error = describeFailure(r, res);
                break;
            }
            pollfd fds[4];
            nfds_t n = 0;
            const auto add = [&](int fd, short ev) {
                if (fd >= 0) fds[n++] = pollfd{fd, ev, 0};
            };
            add(out.fd, POLLIN);
            add(err.fd, POLLIN);
            add(in.fd, POLLOUT);
            if (!reaped) add(exitFd.fd, POLLIN);
            int wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
            // Without a process descriptor the exit is looked for in short steps.
            if (!reaped && exitFd.fd < 0) wait = std::min(wait, 20);
            const int pr = ::poll(fds, n, wait);
            if (pr < 0 && errno != EINTR) {
                res.error = errnoMessage("poll", errno);
                break;
            }
            for (nfds_t i = 0; i < n && pr > 0; ++i) {
                if (!fds[i].revents || fds[i].fd == exitFd.fd) continue;
                if (fds[i].fd == in.fd) {
                    const ssize_t w = ::send(in.fd, r.input.data() + written, r.input.size() - written,
                                             MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (w > 0) written += static_cast<size_t>(w);
                    if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == r.input.size()) {
                        ::shutdown(in.fd, SHUT_WR);
                        in.reset();
                    }
                    continue;
                }
                Fd& f = fds[i].fd == out.fd ? out : err;
                std::string& into = fds[i].fd == out.fd ? res.out : res.err;
                const ssize_t got = ::read(f.fd, buf, sizeof buf);
                if (got > 0) keep(into, buf, static_cast<size_t>(got), r.outputCap);
                else if (got == 0 || (errno != EINTR && errno != EAGAIN)) f.reset();
            }
        }
        if (!reaped) {
            ::kill(-pid, SIGKILL);
            res.exitStatus = exitStatusOf(reapCommand(pid));
        }
        return res;
    }
};

}  // namespace

void killRunningCommands() {
    {
        std::lock_guard<std::mutex> g(g_runningMutex);
        for (pid_t p : g_running) {
            ::kill(-p, SIGKILL);
            ::kill(p, SIGKILL);
        }
    }
    if (g_ownProcess.load()) killLeftBehind();
}

bool commandsHaveOwnNamespace() {
    if (g_namespaces.load() == Namespaces::Unknown) {
        const pid_t probe = rawClone(CLONE_NEWPID);
        if (probe == 0) ::_exit(0);
        if (probe > 0) reap(probe);
        g_namespaces.store(probe > 0 ? Namespaces::Available : Namespaces::Unavailable);
    }
    return g_namespaces.load() == Namespaces::Available;
}

void ownTheProcess() {
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0) break;
        if (fd > 2) {
            ::close(fd);
            break;
        }
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) g_ownProcess.store(true);
}

namespace {
std::mutex g_secretsMutex;
int g_secrets = 0;
int g_dumpableBefore = 1;
}  // namespace

// Where we own the process, no core dump and no attach while a secret lives.
void secretsHeld(int change) noexcept {
    if (!g_ownProcess.load()) return;
    std::lock_guard<std::mutex> g(g_secretsMutex);
    if (change > 0 && g_secrets++ == 0) {
        g_dumpableBefore = ::prctl(PR_GET_DUMPABLE);
        ::prctl(PR_SET_DUMPABLE, 0);
    } else if (change < 0 && g_secrets > 0 && --g_secrets == 0 && g_dumpableBefore > 0) {
        ::prctl(PR_SET_DUMPABLE, g_dumpableBefore);
    }
}

std::unique_ptr<CommandRunner> makeLinuxCommandRunner() { return std::make_unique<LinuxCommandRunner>(); }

}  // namespace kto::platform
