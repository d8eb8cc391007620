/*
 * A clock that moves only when told to: wall seconds and steady time share one mutex, and a sleep
 * advances both at once without waiting.
 */
#include <ctime>

#include "platform/Clock.h"

namespace kto::platform {

int64_t SimClock::nowSeconds() {
    std::lock_guard<std::mutex> g(m_);
    return seconds_;
}

std::tm SimClock::localTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    // Read as UTC, so results do not depend on the host's time zone.
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return tm;
}

std::chrono::steady_clock::time_point SimClock::steadyNow() {
    std::lock_guard<std::mutex> g(m_);
    return std::chrono::steady_clock::time_point(steady_);
}

void SimClock::sleepFor(std::chrono::milliseconds d) { advance(d); }

void SimClock::set(int64_t seconds) {
    std::lock_guard<std::mutex> g(m_);
    seconds_ = seconds;
    sub_ = std::chrono::milliseconds(0);
}

void SimClock::advance(std::chrono::milliseconds d) {
    if (d.count() <= 0) return;
    std::lock_guard<std::mutex> g(m_);
    steady_ += d;
    sub_ += d;
    seconds_ += sub_.count() / 1000;
    // The remainder is carried: two advances of 600 ms add one second and leave 200 ms.
    sub_ = std::chrono::milliseconds(sub_.count() % 1000);
}

std::unique_ptr<Clock> makeSimClock() { return std::make_unique<SimClock>(); }

}  // namespace kto::platform
