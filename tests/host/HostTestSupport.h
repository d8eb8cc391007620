#pragma once
// What the host tests share: a fake clock that records the waits, installed
// for the test's life.
#include <chrono>
#include <vector>

#include "platform/Clock.h"

namespace kto::test {

class WaitRecorder final : public kto::platform::Clock {
public:
    WaitRecorder() { previous_ = kto::platform::setClock(this); }
    ~WaitRecorder() override { kto::platform::setClock(previous_); }
    WaitRecorder(const WaitRecorder&) = delete;
    WaitRecorder& operator=(const WaitRecorder&) = delete;

    int64_t nowSeconds() override { return inner_.nowSeconds(); }
    std::tm localTime(int64_t s) override { return inner_.localTime(s); }
    std::chrono::steady_clock::time_point steadyNow() override { return inner_.steadyNow(); }
    void sleepFor(std::chrono::milliseconds d) override {
        waits.push_back(d);
        inner_.sleepFor(d);
    }

    std::vector<std::chrono::milliseconds> waits;

private:
    kto::platform::SimClock inner_;
    kto::platform::Clock* previous_ = nullptr;
};

}  // namespace kto::test
