/*
 * Implements the clock interface on the system's own clocks: wall time in whole seconds, its local
 * calendar form, a monotonic reading and a real sleep.
 */
#include <ctime>
#include <thread>

#include "platform/Clock.h"

namespace kto::platform {

namespace {
class LinuxClock final : public Clock {
public:
    int64_t nowSeconds() override { return static_cast<int64_t>(::time(nullptr)); }
    std::tm localTime(int64_t seconds) override {
        const time_t t = static_cast<time_t>(seconds);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        return tm;
    }
    // Unaffected by changes to the wall clock, so it suits measuring intervals.
    std::chrono::steady_clock::time_point steadyNow() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

std::unique_ptr<Clock> makeLinuxClock() { return std::make_unique<LinuxClock>(); }

}  // namespace kto::platform
