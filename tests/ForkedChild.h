#pragma once
// A test's forked child that never outlives the test: it leads a process
// group of its own, dies with the test process, and the guard kills that
// whole group when it goes (an ASSERT's early return included), so no
// paused child keeps ctest's output pipe open after the test.
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace kto::test {

class ForkedChild {
public:
    // Runs `body` in the child; what it returns is the child's exit status.
    // It never returns into the test's own code, not even by an exception.
    explicit ForkedChild(const std::function<int()>& body) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
            int status = 1;
            try {
                status = body();
            } catch (...) {
            }
            ::_exit(status);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);  // on both sides: no race with the first kill
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    ~ForkedChild() { wait(true); }

    pid_t pid() const { return pid_; }

    // Waits for the child's end (or ends it first with `kill`) and then ends
    // whatever it left in its group: its exit status, -1 when it did not
    // start or a signal ended it.
    int wait(bool kill = false) {
        if (pid_ <= 0) return -1;
        if (kill) ::kill(-pid_, SIGKILL);
        siginfo_t info{};
        // Not reaped yet, so its group's id cannot go to another process.
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        ::kill(-pid_, SIGKILL);
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// In a child: replaces it with `program` given `args` and exactly the
// environment `env`; returns 127 (for the child's exit status) when that fails.
inline int execWith(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv{const_cast<char*>(program)}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::execve(program, argv.data(), envp.data());
    return 127;
}

// Runs `step` as account `uid` (group `uid`, no supplementary groups) in a
// forked child: true when the child became that account and `step` returned
// true. Needs root.
inline bool asAccount(uid_t uid, const std::function<bool()>& step) {
    ForkedChild child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            return 99;
        return step() ? 0 : 1;
    });
    return child.wait() == 0;
}

}  // namespace kto::test
