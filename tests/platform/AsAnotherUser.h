#pragma once
// Plays the unprivileged local user of an attack: runs a step as uid/gid
// 65534 in a forked process. Needs root; callers skip where it is not.
#include <unistd.h>

#include <functional>

#include "tests/ForkedChild.h"

namespace kto::attack {

inline constexpr uid_t kOtherUser = 65534;

// True when `step` ran as the other user and returned true.
inline bool asAnotherUser(const std::function<bool()>& step, uid_t user = kOtherUser) {
    return kto::test::asAccount(user, step);
}

}  // namespace kto::attack
