/*
 * Simulates named mutexes within one process: opens of the same name share a State holding a real
 * timed mutex and a queue of forced results. Tests queue results or make opening fail, and waits
 * use up one queued result before trying the real mutex.
 */
#include <cerrno>
#include <deque>

#include "platform/Sync.h"

namespace kto::platform {

struct SimSync::State {
    std::timed_mutex m;
    // Separate from m so that results can be queued while the mutex is held.
    std::mutex forcedLock;
    std::deque<WaitResult> forced;
};

namespace {
class SimMutex final : public NamedMutex {
public:
    explicit SimMutex(std::shared_ptr<SimSync::State> s) : s_(std::move(s)) {}
    WaitResult wait(std::chrono::milliseconds limit, int& error) override {
        WaitResult forced = WaitResult::Acquired;
        {
            std::lock_guard<std::mutex> g(s_->forcedLock);
            if (!s_->forced.empty()) {
                forced = s_->forced.front();
                s_->forced.pop_front();
            }
        }
        // Forced timeouts and failures return without taking m, so the caller must not release. A
        // forced Abandoned still has to win the lock, and is used up even if that times out.
        if (forced == WaitResult::TimedOut) return forced;
        if (forced == WaitResult::Failed) {
            error = EIO;
            return forced;
        }
        if (!s_->m.try_lock_for(limit)) return WaitResult::TimedOut;
        return forced;  // Acquired, or Abandoned (owned all the same)
    }
    void release() override { s_->m.unlock(); }

private:
    std::shared_ptr<SimSync::State> s_;
};
}  // namespace

// The sim machine has one namespace of mutexes: the folder is ignored.
int SimSync::openMutex(const std::string& name, const std::string&, std::unique_ptr<NamedMutex>& out) {
    std::lock_guard<std::mutex> g(m_);
    if (openError_) return openError_;
    auto& s = mutexes_[name];
    if (!s) s = std::make_shared<State>();
    out = std::make_unique<SimMutex>(s);
    return 0;
}

void SimSync::forceResult(const std::string& name, WaitResult result, int count) {
    std::lock_guard<std::mutex> g(m_);
    auto& s = mutexes_[name];
    // Creating the state here lets results be queued before the mutex is first opened.
    if (!s) s = std::make_shared<State>();
    std::lock_guard<std::mutex> f(s->forcedLock);
    for (int i = 0; i < count; ++i) s->forced.push_back(result);
}

void SimSync::failOpen(int error) {
    std::lock_guard<std::mutex> g(m_);
    // Stays in force until 0 is passed.
    openError_ = error;
}

std::unique_ptr<Sync> makeSimSync() { return std::make_unique<SimSync>(); }

}  // namespace kto::platform
