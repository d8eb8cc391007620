#include "platform/Random.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kto::platform {

uint32_t randomWord() noexcept {
    uint32_t word = 0;
    for (;;) {
        const ssize_t n = ::getrandom(&word, sizeof word, 0);
        if (n == static_cast<ssize_t>(sizeof word)) return word;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // No generator (a kernel without getrandom): the names stay unique by
    // the clock, the process and a counter, and O_EXCL guards the rest.
    static std::atomic<uint32_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(::getpid()) << 16) ^
           (counter.fetch_add(0x9e3779b9u) + static_cast<uint32_t>(now.tv_sec));
}

}  // namespace kto::platform
