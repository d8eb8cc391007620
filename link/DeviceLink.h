#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "link/Frame.h"
#include "link/L2.h"
#include "trace/ArvTrace.h"

// What every CL2 on a real device shares, whatever moves its frames: the
// frame it writes and the read loop (the time limit tested when a frame
// arrives, the 500 ms quiet spell that ends a read, the accept test).
// Internal to link/.
namespace kto::link::detail {

// The whole frame for payload in alloc's buffer; empty (traced under
// `function`) when the payload cannot be a frame or memory is short.
std::span<const uint8_t> buildFrame(const char* function, ArvHeapAlloc& alloc,
                                    const std::optional<MacAddress>& destination, const MacAddress& own,
                                    std::span<const uint8_t> payload);

// Traces the statistics line of GetPcapStats.
void traceStatistics(const char* function, unsigned long received, unsigned long dropped, unsigned long delivered);

enum class Fetched { Frame, Quiet, Failed };

// What the accept test needs from a link.
struct Accepting {
    const char* function;  // the trace name of the link's read
    const MacAddress& own;
    const MacAddress& filter;
    const SnapHeader& snap;
    const SecondsClock& clock;
    unsigned long& delivered;  // frames handed to the loop so far
};

// fetch(waitMs, capacity, frame, wireLength): the next frame the kernel let
// through (frame: its captured bytes, at most capacity of them), nothing
// within waitMs, or a failure it has traced.
template <class Fetch>
int readAccepted(const Accepting& a, std::span<uint8_t> buffer, int32_t timeLimitSeconds, Fetch&& fetch) {
    const size_t capacity = std::min<size_t>(buffer.size(), std::numeric_limits<uint16_t>::max());
    const int64_t start = a.clock();
    long count = 0;
    using Clock = std::chrono::steady_clock;
    // No frame for the capture time-out ends the read; every frame starts
    // the wait afresh, as a blocking capture's own time-out would.
    auto quietUntil = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quietUntil - Clock::now()).count();
        std::span<const uint8_t> frame;
        size_t wireLength = 0;
        const Fetched got = fetch(static_cast<int>(std::max<int64_t>(left, 0)), capacity, frame, wireLength);
        if (got == Fetched::Failed) return -1;
        if (got == Fetched::Quiet) {
            KTO_TRACE(2, a.function, L"Packet Read Done. (0)");
            return 0;
        }
        quietUntil = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
        ++a.delivered;
        if (++count % 10 == 0) KTO_TRACE(3, a.function, L"packet count: %ld", count);
        if (a.clock() - start > timeLimitSeconds) {
            KTO_TRACE(2, a.function, L"Timed out after %d seconds.", timeLimitSeconds);
            return 0;
        }
        if (classifyFrame(frame, wireLength, a.own, a.filter, a.snap) != FrameVerdict::Accept) continue;
        // Never more than was captured and copied, so a caller sizing its
        // parse by the result stays inside its buffer.
        const size_t n = std::min({frame.size(), wireLength, capacity});
        if (n && frame.data() != buffer.data()) std::memmove(buffer.data(), frame.data(), n);
        KTO_TRACE(2, a.function, L"Packet Read Done. (len=%d) Read our packet", static_cast<int>(wireLength));
        return static_cast<int>(n);
    }
}

}  // namespace kto::link::detail
