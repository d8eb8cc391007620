#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "link/L2.h"

// A CL2 without a network, for unit tests of the exchanges: a test queues
// the frames the link will receive and inspects the frames it sent. Reads
// judge each queued frame exactly as the capture link does (runts, foreign
// protocols and other destinations are skipped), and a read with nothing
// queued behaves as the 500 ms capture time-out: it returns 0 and moves the
// wire's clock on by 500 ms.
namespace kto::link {

struct MemoryWire {
    struct Incoming {
        std::vector<uint8_t> frame;  // empty: a quiet read
        bool error = false;          // a receive error (read returns -1)
    };

    std::deque<Incoming> incoming;
    std::vector<std::vector<uint8_t>> sent;  // whole frames, as written

    // Fault switches.
    bool failOpen = false;     // GetInterface gives none
    int setfilterResult = 0;   // what setfilter returns
    bool failWrite = false;    // write returns -1

    // Seen from the links.
    int opened = 0;
    int closed = 0;
    int reads = 0;
    MacAddress filterMac{};
    SnapHeader snapHeader{};
    std::string lastDevice;

    // Called after each frame written (a stand-in controller may queue its answers here).
    std::function<void(MemoryWire&, std::span<const uint8_t> frame)> onWrite;

    // Milliseconds; a quiet read adds 500. clock() reads it in whole seconds.
    int64_t nowMs = 0;
    SecondsClock clock() { return [this] { return nowMs / 1000; }; }

    void queueFrame(std::vector<uint8_t> frame) { incoming.push_back({std::move(frame), false}); }
    void queueQuiet() { incoming.push_back({}); }
    void queueError() { incoming.push_back({{}, true}); }
};

class MemoryLink final : public CL2 {
public:
    MemoryLink(std::shared_ptr<MemoryWire> wire, const MacAddress& ownMac);
    ~MemoryLink() override;

    int setfilter(const MacAddress& filterMac, const SnapHeader& snapHeader) override;
    int read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) override;
    int write(const std::optional<MacAddress>& destination, std::span<const uint8_t> payload) override;
    void GetPcapStats() override {}

private:
    std::shared_ptr<MemoryWire> wire_;
    MacAddress ownMac_;
    MacAddress filterMac_{};
    SnapHeader snapHeader_{};
};

// Opens MemoryLinks on the wire (none while wire->failOpen is set).
LinkOpener memoryOpener(std::shared_ptr<MemoryWire> wire);

}  // namespace kto::link
