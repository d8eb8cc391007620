#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "discovery/DiscoveryState.h"
#include "discovery/Manager.h"
#include "errors/ConfigErrors.h"
#include "tests/discovery/HelloFrames.h"
#include "tests/model/TraceCapture.h"

using namespace kto::test;

namespace {

// One memory wire per adapter ("dev0", "dev1", ...). Each discovery thread
// reads the clock of the wire it opened, so time runs per adapter.
thread_local kto::link::MemoryWire* t_wire = nullptr;

// The callbacks made by environment() capture this object's address, so a Segments has to outlive
// the CManager that uses them. The tests get this by declaring it first.
struct Segments {
    std::map<std::string, std::shared_ptr<kto::link::MemoryWire>> wires;
    // Atomic because the opener runs on the discovery threads, which may increment it at the same
    // time.
    std::atomic<int> opens{0};
    int adapters = 0;

    // Every wire is created here and the map never changes afterwards, so openers on several
    // threads can look up their wires without a lock.
    explicit Segments(int count) : adapters(count) {
        for (int i = 0; i < count; ++i) wires["dev" + std::to_string(i)] = std::make_shared<kto::link::MemoryWire>();
    }
    // An index without an adapter makes at() throw, where operator[] would quietly add a null
    // wire.
    kto::link::MemoryWire& wire(int i) { return *wires.at("dev" + std::to_string(i)); }

    CManager::Environment environment() {
        CManager::Environment env;
        // Builds a singly linked list in index order: head owns the first entry and each entry
        // owns the next, so returning head hands over the whole chain.
        env.probe = [this]() -> std::unique_ptr<AdapterEntry> {
            std::unique_ptr<AdapterEntry> head;
            AdapterEntry* tail = nullptr;
            for (int i = 0; i < adapters; ++i) {
                auto e = std::make_unique<AdapterEntry>(kto::link::MacAddress{2, 0, 0, 0, 0, static_cast<uint8_t>(i)},
                                                        "eth" + std::to_string(i), "dev" + std::to_string(i),
                                                        "adapter");
                // The raw pointer is taken before the move leaves e empty; it stays valid because
                // the list now owns the entry, and it becomes the tail to which the next one is
                // attached.
                AdapterEntry* raw = e.get();
                if (tail) tail->next = std::move(e);
                else head = std::move(e);
                tail = raw;
            }
            return head;
        };
        env.opener = [this](const kto::link::MacAddress& mac, const std::string& device) -> std::unique_ptr<CL2> {
            // Counted before the open is tried, so a failing open counts too.
            ++opens;
            auto wire = wires.at(device);
            // Set before the wire is opened, so that a clock read on this thread already gets this
            // wire's time.
            t_wire = wire.get();
            return kto::link::memoryOpener(wire)(mac, device);
        };
        // A thread that has opened no wire reads time 0.
        env.clock = [] { return t_wire ? t_wire->nowMs : 0; };
        return env;
    }
    // A controller answering on adapter i (to the adapter's own address).
    void answer(int i, const std::vector<uint8_t>& frame) {
        // Works on a copy because byte 5, the last of the destination address at the front of the
        // frame, is changed to match the adapter. For i = 3 the destination 02:00:00:00:00:00 from
        // ctrl() becomes 02:00:00:00:00:03, the address probe gives eth3.
        auto f = frame;
        f[5] = static_cast<uint8_t>(i);
        wire(i).queueFrame(f);
    }
};

// A controller's frame with n as the fifth byte of its source address, so n = 2 answers from
// 00:0A:1B:2C:02:00. The destination is overwritten with adapter 0's address, and answer() then
// adjusts its last byte.
std::vector<uint8_t> ctrl(uint8_t n, const std::string& serial, const std::string& tag, uint16_t version = 11,
                          bool initialized = false) {
    auto f = controllerFrame(ctrlMac(n), serial, tag, version, initialized);
    const kto::link::MacAddress dst{2, 0, 0, 0, 0, 0};
    std::copy(dst.begin(), dst.end(), f.begin());
    return f;
}

std::vector<std::wstring> serials(const IktoArrayPtr& a) {
    std::vector<std::wstring> out;
    for (const auto& c : a->getControllers()) out.push_back(c->getSerialNumber());
    return out;
}

TEST(Manager, NoAdaptersReportsBeforeAnyDiscovery) {
    // Only probe is set, since with no adapters neither query should get as far as opening a wire.
    CManager::Environment env;
    env.probe = [] { return std::unique_ptr<AdapterEntry>(); };
    CManager m(3, 3, env);
    EXPECT_FALSE(m.InitializeAdapters());
    EXPECT_EQ(m.errorText(), L"Error: No network adapters found. ");
    IktoArrayList arrays;
    std::wstring error;
    EXPECT_EQ(m.DiscoverArrays(arrays, L"", error, false), 1007);
    EXPECT_EQ(error, L"Uninitialized adapters, cannot run discovery.");
    CManager::TarnelControllerList controllers;
    // Cleared so that the next check proves the second query writes the message itself.
    error.clear();
    EXPECT_EQ(m.DiscoverTarnelControllers(controllers, error, false), 1007);
    EXPECT_EQ(error, L"Uninitialized adapters, cannot run discovery.");
    EXPECT_TRUE(arrays.empty());
    EXPECT_TRUE(controllers.empty());
}

TEST(Manager, ProbesAtMost24Adapters) {
    Segments s(30);
    CManager m(3, 3, s.environment());
    ASSERT_TRUE(m.InitializeAdapters());
    EXPECT_EQ(m.adapterCount(), 30u);
    // Each adapter gets a different serial, so the 24 controllers expected below also show that no
    // two answers were merged.
    for (int i = 0; i < 30; ++i) s.answer(i, ctrl(static_cast<uint8_t>(i), "SN" + std::to_string(i), "T"));
    EXPECT_EQ(m.FindControllersOnHost(), 0);
    EXPECT_EQ(s.opens.load(), 24);
    EXPECT_EQ(m.controllers().size(), 24u);
    for (int i = 24; i < 30; ++i) EXPECT_EQ(s.wire(i).opened, 0) << i;
}

TEST(Manager, SameControllerOnTwoAdaptersIsKeptOnce) {
    Segments s(2);
    s.answer(0, ctrl(1, "SN-A", "TAG"));
    s.answer(1, ctrl(1, "SN-A", "TAG"));
    s.answer(1, ctrl(2, "SN-B", "TAG"));
    CManager m(3, 3, s.environment());
    ASSERT_TRUE(m.InitializeAdapters());
    IktoArrayList arrays;
    std::wstring error;
    ASSERT_EQ(m.DiscoverArrays(arrays, L"", error, false), 0);
    ASSERT_EQ(m.controllers().size(), 2u);
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(serials(arrays[0]), (std::vector<std::wstring>{L"SN-A", L"SN-B"}));
    // The shared state holds all three answers, including SN-A's second one, while controllers()
    // above holds one entry for each of the two serials.
    EXPECT_EQ(kto::discoveryState()->discoveredControllers.size(), 3u);
    EXPECT_FALSE(kto::discoveryState()->discoveryLock) << "the lock exists only while a discovery runs";
}

TEST(Manager, JoinsArraysByProductVersionAndServiceTag) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> answers;
        std::vector<std::vector<std::wstring>> arrays;  // serials per array, in order
    };
    // Where order matters, the answers are queued in a different order from the result, so the
    // sorting cannot come from arrival. Versions are ordered as numbers: 9 comes before 11, though
    // as text "11" would come first.
    const Case cases[] = {
        {"one tag, two serials: one array of two", {ctrl(2, "SN-B", "T1"), ctrl(1, "SN-A", "T1")}, {{L"SN-A", L"SN-B"}}},
        {"empty serial left out", {ctrl(1, "", "T1"), ctrl(2, "SN-B", "T1")}, {{L"SN-B"}}},
        {"same tag, versions 11 and 9: two arrays", {ctrl(1, "SN-A", "T1", 11), ctrl(2, "SN-B", "T1", 9)},
         {{L"SN-B"}, {L"SN-A"}}},
        {"arrays in tag order", {ctrl(1, "SN-Z", "T2"), ctrl(2, "SN-Y", "T1"), ctrl(3, "SN-X", "T1")},
         {{L"SN-X", L"SN-Y"}, {L"SN-Z"}}},
        {"nothing answers", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segments s(1);
        for (const auto& f : c.answers) s.answer(0, f);
        CManager m(3, 3, s.environment());
        ASSERT_TRUE(m.InitializeAdapters());
        IktoArrayList arrays;
        std::wstring error;
        // Capture starts after InitializeAdapters, so the line looked for below comes from the
        // discovery itself.
        TraceCapture trace;
        ASSERT_EQ(m.DiscoverArrays(arrays, L"", error, false), 0);
        std::vector<std::vector<std::wstring>> got;
        for (const auto& a : arrays) got.push_back(serials(a));
        EXPECT_EQ(got, c.arrays);
        EXPECT_TRUE(trace.contains(L"Found " + std::to_wstring(c.arrays.size()) + L" matching arrays", 2));
    }
}

TEST(Manager, ArrayQueries) {
    struct Case {
        const char* name;
        std::wstring mac;
        bool uninitializedOnly;
        std::vector<std::wstring> firstSerials;  // of each array returned
    };
    // The address ending 02:00 is SN-B's, yet SN-A is expected: a match on one controller returns
    // its whole array, whose first serial is SN-A. An unknown address still returns 0, with an
    // empty list.
    const Case cases[] = {
        {"all", L"", false, {L"SN-A", L"SN-C"}},
        {"uninitialised only", L"", true, {L"SN-C"}},
        {"by MAC ignoring case", L"00:0a:1b:2c:02:00", false, {L"SN-A"}},
        {"by MAC, flag plays no part", L"00:0A:1B:2C:03:00", true, {L"SN-C"}},
        {"unknown MAC", L"00:0A:1B:2C:09:00", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segments s(1);
        s.answer(0, ctrl(1, "SN-A", "T1", 11, true));
        s.answer(0, ctrl(2, "SN-B", "T1", 11, true));
        s.answer(0, ctrl(3, "SN-C", "T2", 11, false));
        CManager m(3, 3, s.environment());
        ASSERT_TRUE(m.InitializeAdapters());
        IktoArrayList arrays;
        std::wstring error;
        ASSERT_EQ(m.DiscoverArrays(arrays, c.mac, error, c.uninitializedOnly), 0);
        std::vector<std::wstring> got;
        for (const auto& a : arrays) got.push_back(a->getController(0)->getSerialNumber());
        EXPECT_EQ(got, c.firstSerials);
    }
}

TEST(Manager, ControllerQueriesKeepVersion11) {
    Segments s(1);
    // Called once per pass, because the first discovery uses up the frames it reads.
    auto queue = [&s] {
        s.answer(0, ctrl(1, "SN-A", "T1", 11, true));
        s.answer(0, ctrl(2, "SN-B", "T1", 11, false));
        s.answer(0, ctrl(3, "SN-C", "T2", 9, false));
    };
    CManager m(3, 3, s.environment());
    ASSERT_TRUE(m.InitializeAdapters());
    for (bool uninitializedOnly : {false, true}) {
        SCOPED_TRACE(uninitializedOnly);
        queue();
        CManager::TarnelControllerList out;
        std::wstring error;
        ASSERT_EQ(m.DiscoverTarnelControllers(out, error, uninitializedOnly), 0);
        std::vector<std::wstring> got;
        for (const auto& c : out) got.push_back(c->getSerialNumber());
        // The flag is applied to each controller by itself: SN-B is kept although SN-A, with the
        // same service tag, is initialised. SN-C is uninitialised too but is dropped for its
        // version 9.
        const std::vector<std::wstring> want =
            uninitializedOnly ? std::vector<std::wstring>{L"SN-B"} : std::vector<std::wstring>{L"SN-A", L"SN-B"};
        EXPECT_EQ(got, want);
    }
}

TEST(Manager, FindBySerialProbesAgainEachTime) {
    Segments s(1);
    CManager m(3, 3, s.environment());
    ASSERT_TRUE(m.InitializeAdapters());
    s.answer(0, ctrl(1, "SN-Abc", "T1"));
    s.answer(0, ctrl(2, "SN-Nine", "T1", 9));
    // The search ignores case, while the controller found keeps its own spelling.
    auto found = m.FindControllerBySerialNumber(L"sn-abc");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->getSerialNumber(), L"SN-Abc");
    EXPECT_FALSE(m.FindControllerBySerialNumber(L"SN-Nine")) << "only version 11, and it answered only once";
    // One adapter and two lookups make two opens, so the second lookup was not answered from the
    // first one's results.
    EXPECT_EQ(s.opens.load(), 2);
    s.answer(0, ctrl(2, "SN-Nine", "T1", 9));
    EXPECT_FALSE(m.FindControllerBySerialNumber(L"SN-Nine")) << "version 9 is never returned";
    EXPECT_FALSE(m.FindControllerBySerialNumber(L"SN-Abc")) << "gone from the segment";
}

// A targeted discovery reads until what it is after has answered and leaves
// the rest of the wire unread; one whose goal is never met waits out the
// time limit as a full discovery does, with the same result.
struct TargetedCase {
    const char* name;
    int adapters;
    std::function<void(DiscoveryGoal&)> goal;
    std::vector<std::wstring> found;  // serials the engine keeps, in key order
    // Needs one element per adapter, as the check below indexes it by wire number. Quiet reads
    // still queued count as well as frames.
    std::vector<size_t> unread;       // frames left on each wire
    int opens;                        // adapters probed
};

TEST(Manager, TargetedDiscoveryEndsOnceTheGoalIsMet) {
    using Wanted = DiscoveryGoal::Wanted;
    const TargetedCase cases[] = {
        {"one controller by serial", 1, [](DiscoveryGoal& g) { g.want(Wanted{std::nullopt, L"sn-c", 11, "", L""}); },
         {L"SN-A", L"SN-C"}, {1}, 1},
        {"a serial of another product version is not it", 1,
         [](DiscoveryGoal& g) { g.want(Wanted{std::nullopt, L"SN-C", 9, "", L""}); },
         {L"SN-A", L"SN-C", L"SN-D"}, {0}, 1},
        {"a number of controllers", 1, [](DiscoveryGoal& g) { g.expectControllers(2); }, {L"SN-A", L"SN-C"}, {1}, 1},
        {"by MAC on their own adapters, only those probed", 3,
         [](DiscoveryGoal& g) {
             g.want(Wanted{ctrlMac(1), L"", 0, "eth0", L""});
             g.want(Wanted{ctrlMac(2), L"", 0, "eth1", L""});
             g.setOnlyWantedAdapters(true);
         },
         {L"SN-A", L"SN-B"}, {2, 2, 2}, 2},
        {"never met: the full wait", 3, [](DiscoveryGoal& g) { g.want(Wanted{std::nullopt, L"SN-GONE", 0, "", L""}); },
         {L"SN-A", L"SN-B", L"SN-C", L"SN-D", L"SN-E", L"SN-F"}, {0, 0, 0}, 3},
    };
    for (const TargetedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Segments s(c.adapters);
        s.answer(0, ctrl(1, "SN-A", "T1"));
        s.answer(0, ctrl(3, "SN-C", "T2"));
        s.answer(0, ctrl(4, "SN-D", "T2"));
        if (c.adapters == 3) {
            s.answer(1, ctrl(2, "SN-B", "T1"));
            s.wire(1).queueQuiet();
            s.answer(1, ctrl(5, "SN-E", "T3"));
            s.wire(2).queueQuiet();
            s.answer(2, ctrl(6, "SN-F", "T4"));
        }
        CManager m(3, 3, s.environment());
        ASSERT_TRUE(m.InitializeAdapters());
        DiscoveryGoal goal;
        c.goal(goal);
        m.FindControllersOnHost(&goal);
        std::vector<std::wstring> got;
        for (const auto& [key, ctl] : m.controllers()) got.push_back(key.second);
        EXPECT_EQ(got, c.found);
        for (int i = 0; i < c.adapters; ++i)
            EXPECT_EQ(s.wire(i).incoming.size(), c.unread[static_cast<size_t>(i)]) << "wire " << i;
        EXPECT_EQ(s.opens.load(), c.opens);
    }
}

// A full discovery tells of each answer as it is handled, while it still
// waits, and its result is the same as without a listener.
TEST(Manager, TellsOfEachAnswerWhileTheWaitRuns) {
    Segments s(1);
    s.answer(0, ctrl(1, "SN-A", "T1"));
    s.wire(0).queueQuiet();
    s.answer(0, ctrl(2, "", "T1"));  // no serial number: in no result, told of neither
    s.wire(0).queueQuiet();
    s.answer(0, ctrl(3, "SN-C", "T2"));
    CManager m(3, 3, s.environment());
    ASSERT_TRUE(m.InitializeAdapters());
    std::vector<std::pair<std::wstring, int64_t>> told;  // serial, wire time when told
    m.setAnswerListener([&](const CKTOTarnelControllerPtr& c) { told.emplace_back(c->getSerialNumber(), s.wire(0).nowMs); });
    IktoArrayList arrays;
    std::wstring text;
    ASSERT_EQ(m.DiscoverArrays(arrays, L"", text, false), 0);
    EXPECT_EQ(told, (std::vector<std::pair<std::wstring, int64_t>>{{L"SN-A", 0}, {L"SN-C", 1000}}));
    EXPECT_GE(s.wire(0).nowMs, 3000) << "the listener does not shorten the wait";
    EXPECT_EQ(arrays.size(), 2u);
}

// Finding a controller by its serial number waits out the time limit even
// once it has answered: a later answer claiming the same serial number with
// another MAC address must be seen, or the first answer would win unseen.
TEST(Manager, FindBySerialWaitsForEveryClaimOfTheSerialNumber) {
    Segments s(1);
    s.answer(0, ctrl(1, "SN-A", "T1"));
    s.answer(0, ctrl(2, "SN-B", "T1"));
    s.wire(0).queueQuiet();
    s.answer(0, ctrl(9, "SN-B", "T1"));
    CManager m(3, 3, s.environment());
    ASSERT_TRUE(m.InitializeAdapters());
    auto found = m.FindControllerBySerialNumber(L"SN-B");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->InConflict());
    EXPECT_TRUE(s.wire(0).incoming.empty());
}

TEST(Manager, AnAdapterThatFailsContributesNothing) {
    Segments s(2);
    s.wire(0).failOpen = true;
    // Queued although the open will fail, so SN-A's absence below is due to the failure and not to
    // an empty wire.
    s.answer(0, ctrl(1, "SN-A", "T1"));
    s.answer(1, ctrl(2, "SN-B", "T1"));
    CManager m(3, 3, s.environment());
    ASSERT_TRUE(m.InitializeAdapters());
    TraceCapture trace;
    m.FindControllersOnHost();
    ASSERT_EQ(m.controllers().size(), 1u);
    EXPECT_EQ(m.controllers().begin()->first.second, L"SN-B");
    EXPECT_TRUE(trace.contains(L"Probing 'dev0': Returned error 1004.", 1));
}

}  // namespace
