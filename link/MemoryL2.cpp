/*
 * Plays the part of the capture link from memory: links on one MemoryWire take received frames
 * from the front of its queue and append what they send to its record. Opener, links and test
 * share the wire, which also carries clock, counters and fault switches. Nothing here locks, so a
 * wire belongs to one thread.
 */
#include "link/MemoryL2.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kto::link {

MemoryLink::MemoryLink(std::shared_ptr<MemoryWire> wire, const MacAddress& ownMac)
    : wire_(std::move(wire)), ownMac_(ownMac) {
    ++wire_->opened;
}

MemoryLink::~MemoryLink() { ++wire_->closed; }

int MemoryLink::setfilter(const MacAddress& filterMac, const SnapHeader& snapHeader) {
    filterMac_ = filterMac;
    snapHeader_ = snapHeader;
    wire_->filterMac = filterMac;
    wire_->snapHeader = snapHeader;
    return wire_->setfilterResult;
}

int MemoryLink::read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) {
    MemoryWire& w = *wire_;
    ++w.reads;
    const int64_t start = w.nowMs / 1000;
    const size_t capacity = std::min<size_t>(buffer.size(), std::numeric_limits<uint16_t>::max());
    for (;;) {
        if (w.incoming.empty() || (w.incoming.front().frame.empty() && !w.incoming.front().error)) {
            // A queued quiet entry is used up by one read; an empty queue stays quiet for every
            // read.
            if (!w.incoming.empty()) w.incoming.pop_front();
            w.nowMs += kReadTimeoutMs;
            return 0;
        }
        MemoryWire::Incoming in = std::move(w.incoming.front());
        w.incoming.pop_front();
        if (in.error) return -1;
        // The late frame has already left the queue and is lost, as on the capture link.
        if (w.nowMs / 1000 - start > timeLimitSeconds) return 0;
        if (classifyFrame(in.frame, in.frame.size(), ownMac_, filterMac_, snapHeader_) != FrameVerdict::Accept)
            continue;
        const size_t n = std::min(in.frame.size(), capacity);
        if (n) std::memcpy(buffer.data(), in.frame.data(), n);
        return static_cast<int>(n);
    }
}

int MemoryLink::write(const std::optional<MacAddress>& destination, std::span<const uint8_t> payload) {
    if (wire_->failWrite || payload.size() > kMaxPayload) return -1;
    std::vector<uint8_t> frame = encodeFrame(destination, ownMac_, payload);
    wire_->sent.push_back(frame);
    // Runs after the frame is recorded, so the callback already finds it in sent.
    if (wire_->onWrite) wire_->onWrite(*wire_, frame);
    return static_cast<int>(frame.size());
}

LinkOpener memoryOpener(std::shared_ptr<MemoryWire> wire) {
    return [wire](const MacAddress& mac, const std::string& device) -> std::unique_ptr<CL2> {
        // Noted before the fault switch, so a refused opening still shows its device.
        wire->lastDevice = device;
        if (wire->failOpen) return nullptr;
        return std::make_unique<MemoryLink>(wire, mac);
    };
}

}  // namespace kto::link
