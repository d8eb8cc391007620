#include "link/LinkPool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "link/SocketL2.h"
#include "platform/Process.h"

namespace kto::link {

namespace {

using Clock = std::chrono::steady_clock;

struct Key {
    std::string device;
    MacAddress mac{};
    uint64_t netns = 0;
    LinkKind kind = LinkKind::CaptureRing;
    bool operator==(const Key&) const = default;
};

struct Idle {
    Key key;
    std::unique_ptr<ReusableLink> link;
    Clock::time_point since;
};

}  // namespace

struct LinkPool::State {
    std::chrono::milliseconds idleLimit;
    ReusableLinkOpener open, openPlain;

    mutable std::mutex m;
    std::condition_variable wake;
    std::vector<Idle> idle;                             // most recently given back last
    std::vector<std::unique_ptr<ReusableLink>> doomed;  // closed by the closer
    std::atomic<uint32_t> owner{0};                     // process the links belong to
    std::atomic<uint32_t> adopting{0};                  // a forked child is taking over
    // The closer: a plain thread handle, so a forked child can simply forget
    // its parent's (which does not exist there).
    pthread_t closer{};
    bool closerJoinable = false;
    bool closerRunning = false;
    bool closing = false;  // closeAll or the destructor is at work
    bool gone = false;     // the pool is destroyed: links given back are closed at once

    std::vector<ReusableLink*> forsaken;  // a forked child's copies of its parent's links

    void forsake(std::unique_ptr<ReusableLink> link) {
        if (!link) return;
        link->forsake();
        forsaken.push_back(link.release());
    }

    // Called before m is taken. A forked child has none of its parent's
    // threads: the lock and the wake-up it copied may be held or waited on
    // by threads that do not exist here, so it starts both afresh, and it
    // lets go of its copies of the parent's links instead of sharing them.
    void adoptAfterFork() {
        const uint32_t pid = platform::currentProcessId();
        if (owner.load(std::memory_order_acquire) == pid) return;
        uint32_t none = 0;
        if (!adopting.compare_exchange_strong(none, pid)) {
            while (owner.load(std::memory_order_acquire) != pid) std::this_thread::yield();
            return;
        }
        new (&m) std::mutex();
        new (&wake) std::condition_variable();
        for (Idle& i : idle) forsake(std::move(i.link));
        idle.clear();
        for (auto& d : doomed) forsake(std::move(d));
        doomed.clear();
        closerJoinable = closerRunning = closing = false;
        owner.store(pid, std::memory_order_release);
        adopting.store(0);
    }

    // Under m: every idle and doomed link, to be closed once m is released.
    std::vector<std::unique_ptr<ReusableLink>> takeAll() {
        std::vector<std::unique_ptr<ReusableLink>> all = std::move(doomed);
        doomed.clear();
        for (Idle& i : idle) all.push_back(std::move(i.link));
        idle.clear();
        return all;
    }

    // Under m. False when no thread can be had; the caller closes itself.
    bool ensureCloser() {
        if (closerRunning) return true;
        if (closerJoinable) {
            // It has said it is done (closerRunning false under m) and only
            // has to return.
            pthread_join(closer, nullptr);
            closerJoinable = false;
        }
        if (pthread_create(&closer, nullptr, &State::closerMain, this) != 0) return false;
        closerJoinable = closerRunning = true;
        return true;
    }

    static void* closerMain(void* self) {
        static_cast<State*>(self)->closeWhenIdle();
        return nullptr;
    }

    // Closes links as they reach the idle limit (and doomed ones at once);
    // ends when nothing is left to wait for.
    void closeWhenIdle() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            std::vector<std::unique_ptr<ReusableLink>> now = std::move(doomed);
            doomed.clear();
            const Clock::time_point t = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = idle.begin(); it != idle.end();) {
                if (closing || t - it->since >= idleLimit) {
                    now.push_back(std::move(it->link));
                    it = idle.erase(it);
                } else {
                    next = std::min(next, it->since + idleLimit);
                    ++it;
                }
            }
            if (!now.empty()) {
                // The kernel's release takes its time; nobody waits on it.
                lock.unlock();
                now.clear();
                lock.lock();
                continue;
            }
            if (idle.empty()) {
                closerRunning = false;
                return;
            }
            wake.wait_until(lock, next);
        }
    }

    void giveBack(Key key, std::unique_ptr<ReusableLink> link, bool sound) {
        adoptAfterFork();
        std::vector<std::unique_ptr<ReusableLink>> closeHere;  // closed once m is released
        std::lock_guard<std::mutex> lock(m);
        if (gone || closing) {
            closeHere.push_back(std::move(link));
            return;
        }
        if (sound)
            idle.push_back({std::move(key), std::move(link), Clock::now()});
        else
            doomed.push_back(std::move(link));
        if (ensureCloser()) {
            wake.notify_all();
            return;
        }
        // No background thread to be had: close here, as without a pool.
        closeHere = takeAll();
    }
};

namespace {

// What a borrower holds: the pool's link, given back when it is destroyed.
// A receive or send failure marks it unsound, so it is closed instead.
class LentLink final : public CL2 {
public:
    LentLink(std::shared_ptr<LinkPool::State> pool, Key key, std::unique_ptr<ReusableLink> link)
        : pool_(std::move(pool)), key_(std::move(key)), link_(std::move(link)) {}
    ~LentLink() override { pool_->giveBack(std::move(key_), std::move(link_), sound_); }

    int setfilter(const MacAddress& filterMac, const SnapHeader& snapHeader) override {
        return link_->setfilter(filterMac, snapHeader);
    }
    int read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) override {
        const int n = link_->read(buffer, timeLimitSeconds);
        if (n < 0) sound_ = false;
        return n;
    }
    int write(const std::optional<MacAddress>& destination, std::span<const uint8_t> payload) override {
        // Whatever arrived before the request cannot be its answer.
        link_->discardPending();
        const int n = link_->write(destination, payload);
        if (n < 0) sound_ = false;
        return n;
    }
    void GetPcapStats() override { link_->GetPcapStats(); }

private:
    std::shared_ptr<LinkPool::State> pool_;
    Key key_;
    std::unique_ptr<ReusableLink> link_;
    bool sound_ = true;
};

}  // namespace

LinkPool::LinkPool(std::chrono::milliseconds idleLimit, ReusableLinkOpener open, ReusableLinkOpener openPlain)
    : state_(std::make_shared<State>()) {
    state_->idleLimit = idleLimit;
    state_->openPlain = openPlain ? std::move(openPlain) : open ? open : ReusableLinkOpener(&openSocketLink);
    state_->open = open ? std::move(open) : ReusableLinkOpener(&openCaptureLink);
    state_->owner.store(platform::currentProcessId());
}

LinkPool::~LinkPool() {
    closeAll();
    std::lock_guard<std::mutex> lock(state_->m);
    state_->gone = true;
}

std::unique_ptr<CL2> LinkPool::lend(const MacAddress& adapterMac, const std::string& deviceName, LinkKind kind) {
    Key key{deviceName, adapterMac, platform::currentNetworkNamespace(), kind};
    std::unique_ptr<ReusableLink> link;
    state_->adoptAfterFork();
    {
        std::lock_guard<std::mutex> lock(state_->m);
        auto& idle = state_->idle;
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->key == key) {
                link = std::move(it->link);
                idle.erase(std::next(it).base());
                break;
            }
        }
    }
    if (link && !link->healthy()) {
        // Its adapter went down or away since: drop it and open once more.
        state_->giveBack(key, std::move(link), false);
    }
    if (link) {
        link->restartStats();
    } else {
        link = (kind == LinkKind::PlainSocket ? state_->openPlain : state_->open)(adapterMac, deviceName);
        if (!link) return nullptr;
    }
    return std::make_unique<LentLink>(state_, std::move(key), std::move(link));
}

LinkOpener LinkPool::opener(LinkKind kind) {
    return [this, kind](const MacAddress& mac, const std::string& device) { return lend(mac, device, kind); };
}

void LinkPool::closeAll() {
    State& s = *state_;
    std::vector<std::unique_ptr<ReusableLink>> now;
    pthread_t closer{};
    bool join = false;
    s.adoptAfterFork();
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.closing = true;
        s.wake.notify_all();
        join = s.closerJoinable;
        closer = s.closer;
        s.closerJoinable = false;
    }
    if (join) pthread_join(closer, nullptr);
    {
        std::lock_guard<std::mutex> lock(s.m);
        now = s.takeAll();
        s.closing = false;
    }
    now.clear();
}

size_t LinkPool::idleCount() const {
    state_->adoptAfterFork();
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->idle.size();
}

}  // namespace kto::link
