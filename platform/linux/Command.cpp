#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

int exitStatusOf(int ws) {
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
    return -1;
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

        const pid_t pid = ::fork();
        if (pid < 0) return notStarted(errnoMessage("fork", errno));
        if (pid == 0) child(argv.data(), inChild.fd, outW.fd, errW.fd, execW.fd);
        ::setpgid(pid, pid);  // also in the child: whichever runs first
        outW.reset();
        errW.reset();
        execW.reset();
        inChild.reset();

        int execErr = 0;
        if (::read(execR.fd, &execErr, sizeof execErr) == static_cast<ssize_t>(sizeof execErr)) {
            reap(pid);
            return notStarted(errnoMessage(r.program.c_str(), execErr));
        }
        return supervise(r, pid, inParent, outR, errR);
    }

private:
    [[noreturn]] static void child(char* const* argv, int in, int out, int err, int execErr) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            const int e = errno;
            (void)!::write(execErr, &e, sizeof e);
            ::_exit(127);
        }
        // The program gets stdin, stdout, stderr and the exec report pipe
        // (close-on-exec) and nothing else of ours.
        if (execErr != 3) {
            if (::dup3(execErr, 3, O_CLOEXEC) < 0) ::_exit(127);
            execErr = 3;
        }
        ::close_range(4, ~0U, 0);
        ::execve(argv[0], argv, const_cast<char* const*>(kEnvironment));
        const int e = errno;
        (void)!::write(execErr, &e, sizeof e);
        ::_exit(127);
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
                    res.exitStatus = exitStatusOf(reap(pid));
                    reaped = true;
                }
            }
            if (reaped) {
                in.reset();  // nobody is left to read it
                if (out.fd < 0 && err.fd < 0) break;
            }
            const auto now = Steady::now();
            if (now >= deadline) {
                if (!reaped) {
                    ::kill(-pid, SIGKILL);
                    res.timedOut = true;
                    res.exitStatus = exitStatusOf(reap(pid));
                    res.error = describeCommand(r) + " did not finish within " +
                                std::to_string(r.timeout.count()) + " ms";
                }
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
        if (!reaped && !res.timedOut) {
            ::kill(-pid, SIGKILL);
            res.exitStatus = exitStatusOf(reap(pid));
        }
        return res;
    }
};

}  // namespace

std::unique_ptr<CommandRunner> makeLinuxCommandRunner() { return std::make_unique<LinuxCommandRunner>(); }

}  // namespace kto::platform
