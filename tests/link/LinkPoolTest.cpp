// The link pool over stand-in links: what is reused, what is dropped, what
// a borrower sees of a reused link, and when links are closed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/LinkPool.h"

using namespace kto::link;
using namespace std::chrono_literals;

namespace {

const MacAddress kMacA{0x02, 0, 0, 0, 0, 0x0A};
const MacAddress kMacB{0x02, 0, 0, 0, 0, 0x0B};

// What the stand-in links did, in order, and how they behave.
struct Bench {
    std::mutex m;
    std::vector<std::string> events;
    std::atomic<int> opened{0}, closed{0}, forsaken{0};
    std::atomic<bool> healthy{true}, openFails{false};
    std::atomic<int> readResult{0}, writeResult{34};

    void note(const std::string& e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(events, {});
    }
};

class StandInLink final : public ReusableLink {
public:
    StandInLink(Bench& b, int id) : b_(b), id_(id) {}
    ~StandInLink() override {
        ++b_.closed;
        b_.note("close " + std::to_string(id_));
    }
    int setfilter(const MacAddress&, const SnapHeader&) override { return 0; }
    int read(std::span<uint8_t>, int32_t) override { return b_.readResult; }
    int write(const std::optional<MacAddress>&, std::span<const uint8_t>) override {
        b_.note("write " + std::to_string(id_));
        return b_.writeResult;
    }
    void GetPcapStats() override {}
    bool healthy() override { return b_.healthy; }
    void discardPending() override { b_.note("discard " + std::to_string(id_)); }
    void restartStats() override { b_.note("restartStats " + std::to_string(id_)); }
    void forsake() override { ++b_.forsaken; }

private:
    Bench& b_;
    int id_;
};

ReusableLinkOpener openerOn(Bench& b) {
    return [&b](const MacAddress&, const std::string& device) -> std::unique_ptr<ReusableLink> {
        if (b.openFails) return nullptr;
        const int id = ++b.opened;
        b.note("open " + std::to_string(id) + " " + device);
        return std::make_unique<StandInLink>(b, id);
    };
}

// One exchange: send a request on a borrowed link and give it back.
bool exchangeOn(LinkPool& pool, const MacAddress& mac, const std::string& device) {
    std::unique_ptr<CL2> link = pool.lend(mac, device);
    if (!link) return false;
    const uint8_t request[12] = {};
    link->write(std::nullopt, request);
    uint8_t buffer[1500];
    link->read(buffer, 8);
    return true;
}

bool waitFor(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

}  // namespace

// A given-back link serves the next exchange on the same adapter; what
// arrived in between is thrown away before the request goes out, and its
// statistics start afresh. Another adapter gets a link of its own.
TEST(LinkPool, ReusesALinkPerAdapter) {
    Bench b;
    LinkPool pool(1h, openerOn(b));
    ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
    ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
    ASSERT_TRUE(exchangeOn(pool, kMacB, "kto1"));
    ASSERT_TRUE(exchangeOn(pool, kMacA, "kto1")) << "same device, another MAC: not the same adapter";
    EXPECT_EQ(b.take(), (std::vector<std::string>{"open 1 kto0", "discard 1", "write 1", "restartStats 1",
                                                  "discard 1", "write 1", "open 2 kto1", "discard 2", "write 2",
                                                  "open 3 kto1", "discard 3", "write 3"}));
    EXPECT_EQ(pool.idleCount(), 3u);
    EXPECT_EQ(b.closed, 0);
}

// Each kind of link comes from its own opener and is reused only for the
// same kind: a ring-less socket never serves a full discovery.
TEST(LinkPool, KeepsTheKindsApart) {
    Bench ring, plain;
    LinkPool pool(1h, openerOn(ring), openerOn(plain));
    for (LinkKind kind : {LinkKind::PlainSocket, LinkKind::CaptureRing, LinkKind::PlainSocket, LinkKind::CaptureRing})
        ASSERT_TRUE(pool.lend(kMacA, "kto0", kind));
    EXPECT_EQ(ring.opened, 1);
    EXPECT_EQ(plain.opened, 1);
    EXPECT_EQ(pool.idleCount(), 2u);
}

// A link whose adapter went down, or that failed a read or a send, is
// closed instead of reused and the next exchange opens once; when that open
// fails the borrower gets none, as without a pool.
TEST(LinkPool, DropsUnsoundLinksAndOpensOnce) {
    struct Case {
        const char* name;
        bool unhealthy;
        int readResult, writeResult;
    };
    const Case cases[] = {
        {"adapter went down", true, 0, 34},
        {"read failed", false, -1, 34},
        {"send failed", false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        LinkPool pool(1h, openerOn(b));
        b.readResult = c.readResult;
        b.writeResult = c.writeResult;
        ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
        b.readResult = 0;
        b.writeResult = 34;
        b.healthy = !c.unhealthy;
        b.openFails = true;
        EXPECT_EQ(pool.lend(kMacA, "kto0"), nullptr);
        EXPECT_EQ(b.opened, 1) << "one open attempt, which failed";
        ASSERT_TRUE(waitFor([&] { return b.closed == 1; })) << "the unsound link is closed";
        b.openFails = false;
        b.healthy = true;
        ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
        EXPECT_EQ(b.opened, 2);
    }
}

// Idle links close on their own after the idle limit, and at once on
// closeAll; a link still lent is closed when it comes back to a pool that
// is gone.
TEST(LinkPool, ClosesIdleLinks) {
    Bench b;
    {
        LinkPool pool(50ms, openerOn(b));
        ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
        EXPECT_TRUE(waitFor([&] { return pool.idleCount() == 0 && b.closed == 1; }));
        ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
        EXPECT_EQ(b.opened, 2) << "closed links are not reused";
    }
    b.opened = b.closed = 0;
    std::unique_ptr<CL2> stillLent;
    {
        LinkPool pool(1h, openerOn(b));
        ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
        ASSERT_TRUE(exchangeOn(pool, kMacB, "kto1"));
        pool.closeAll();
        EXPECT_EQ(pool.idleCount(), 0u);
        EXPECT_EQ(b.closed, 2);
        ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0")) << "the pool serves again after closeAll";
        stillLent = pool.lend(kMacB, "kto1");
        ASSERT_TRUE(stillLent);
    }
    EXPECT_EQ(b.closed, 3) << "the pool's idle link closes with it";
    stillLent.reset();
    EXPECT_EQ(b.closed, 4);
}

// Exchanges on different adapters at once (discovery) each get their own link.
TEST(LinkPool, LendsToThreadsAtOnce) {
    Bench b;
    LinkPool pool(1h, openerOn(b));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                if (exchangeOn(pool, kMacA, "kto" + std::to_string(i))) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 160);
    EXPECT_EQ(b.opened, 8);
    EXPECT_EQ(pool.idleCount(), 8u);
}

// A forked child shares its parent's sockets, so it never borrows the
// parent's links: it lets go of them without closing them and opens its
// own, and the parent's stay as they were.
TEST(LinkPool, ForkedChildOpensItsOwn) {
    Bench b;
    LinkPool pool(1h, openerOn(b));
    ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ok = exchangeOn(pool, kMacA, "kto0") && b.opened == 2 && b.forsaken == 1 && b.closed == 0 &&
                        pool.idleCount() == 1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(exchangeOn(pool, kMacA, "kto0"));
    EXPECT_EQ(b.opened, 1) << "the parent still reuses its link";
}
