#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

// Wall clock, monotonic clock and sleeping, injectable so retry loops and
// time-stamped output can be tested in milliseconds and to the character.
namespace kto::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1 January 1970 UTC.
    virtual int64_t nowSeconds() = 0;
    // Broken-down local time of `seconds` (the sim clock uses UTC).
    virtual std::tm localTime(int64_t seconds) = 0;
    // Monotonic time for time limits.
    virtual std::chrono::steady_clock::time_point steadyNow() = 0;
    virtual void sleepFor(std::chrono::milliseconds d) = 0;
};

Clock& clock();
Clock* setClock(Clock* c);  // nullptr restores the default; returns the previous one

std::unique_ptr<Clock> makeLinuxClock();
std::unique_ptr<Clock> makeSimClock();

// A clock that only moves when told to: sleeping advances it at once.
class SimClock final : public Clock {
public:
    explicit SimClock(int64_t startSeconds = 1700000000) : seconds_(startSeconds) {}
    int64_t nowSeconds() override;
    std::tm localTime(int64_t seconds) override;
    std::chrono::steady_clock::time_point steadyNow() override;
    void sleepFor(std::chrono::milliseconds d) override;
    void set(int64_t seconds);
    void advance(std::chrono::milliseconds d);

private:
    std::mutex m_;
    int64_t seconds_;
    std::chrono::milliseconds sub_{0};  // sub-second part and steady offset
    std::chrono::milliseconds steady_{0};
};

}  // namespace kto::platform
