#pragma once
// Plays the unprivileged local user of an attack: runs a step as uid/gid
// 65534 in a forked process. Needs root; callers skip where it is not.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kto::attack {

inline constexpr uid_t kOtherUser = 65534;

// True when `step` ran as the other user and returned true.
inline bool asAnotherUser(const std::function<bool()>& step, uid_t user = kOtherUser) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(99);
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kto::attack
