#include "link/SocketL2.h"

#include "link/DeviceLink.h"
#include "link/PacketFilter.h"
#include "trace/ArvTrace.h"

using namespace kto::link;

std::unique_ptr<ReusableLink> kto::link::openSocketLink(const MacAddress& adapterMac, const std::string& deviceName) {
    auto link = std::make_unique<CL2_Socket>(adapterMac, deviceName);
    if (!link->isOpen()) return nullptr;
    return link;
}

LinkOpener kto::link::socketOpener() {
    return [](const MacAddress& mac, const std::string& device) -> std::unique_ptr<CL2> {
        return openSocketLink(mac, device);
    };
}

CL2_Socket::CL2_Socket(const MacAddress& ownMac, const std::string& deviceName, SecondsClock clock)
    : ownMac_(ownMac), clock_(clock ? std::move(clock) : SecondsClock(steadySeconds)) {
    if (!socket_.open(deviceName, refuseAllProgram(), errorText_))
        KTO_TRACE(1, "CL2_Socket::CL2_Socket", L"packet socket open failed: %hs", errorText_.c_str());
}

void CL2_Socket::setSources(std::vector<MacAddress> sources) {
    if (sources == sources_) return;
    sources_ = std::move(sources);
    if (filterSet_) applyFilter();
}

int CL2_Socket::setfilter(const MacAddress& filterMac, const SnapHeader& snapHeader) {
    // A link kept between exchanges is asked for the same filter each time.
    if (filterSet_ && filterMac == filterMac_ && snapHeader == snapHeader_) return 0;
    filterMac_ = filterMac;
    snapHeader_ = snapHeader;
    applyFilter();
    return 0;
}

void CL2_Socket::applyFilter() {
    filterSet_ = true;
    if (!socket_.isOpen()) return;
    std::string error;
    if (!socket_.setFilter(acceptProgram(ownMac_, filterMac_, snapHeader_, sources_), error)) {
        // Without the kernel's filter nothing comes in: the refuse-all one stays.
        KTO_TRACE(1, "CL2_Socket::setfilter", L"the frame filter failed: %hs", error.c_str());
        filterSet_ = false;
    }
}

int CL2_Socket::read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) {
    constexpr const char* fn = "CL2_Socket::read";
    KTO_TRACE(2, fn, L"Packet Read Begin...");
    if (!socket_.isOpen()) {
        KTO_TRACE(1, fn, L"adapter not initialized correctly.");
        return -1;
    }
    const detail::Accepting accepting{fn, ownMac_, filterMac_, snapHeader_, clock_, delivered_};
    return detail::readAccepted(accepting, buffer, timeLimitSeconds,
                                [&](int waitMs, size_t capacity, std::span<const uint8_t>& frame, size_t& wireLength) {
        size_t copied = 0;
        std::string error;
        switch (socket_.receive(buffer.first(capacity), waitMs, copied, wireLength, error)) {
            case kto::platform::PacketSocket::Received::Frame:
                frame = buffer.first(copied);
                return detail::Fetched::Frame;
            case kto::platform::PacketSocket::Received::Quiet:
                return detail::Fetched::Quiet;
            case kto::platform::PacketSocket::Received::Failed:
                break;
        }
        KTO_TRACE(1, fn, L"receive failed: %hs", error.c_str());
        return detail::Fetched::Failed;
    });
}

int CL2_Socket::write(const std::optional<MacAddress>& destination, std::span<const uint8_t> payload) {
    constexpr const char* fn = "CL2_Socket::write";
    if (!socket_.isOpen()) {
        KTO_TRACE(1, fn, L"adapter not initialized correctly.");
        return -1;
    }
    ArvHeapAlloc alloc;
    const std::span<const uint8_t> frame = detail::buildFrame(fn, alloc, destination, ownMac_, payload);
    if (frame.empty()) return -1;
    std::string error;
    if (!socket_.send(frame, error)) {
        KTO_TRACE(1, fn, L"Error sending the frame: %hs", error.c_str());
        return -1;
    }
    return static_cast<int>(frame.size());
}

void CL2_Socket::GetPcapStats() {
    constexpr const char* fn = "CL2_Socket::GetPcapStats";
    if (!socket_.isOpen()) {
        KTO_TRACE(1, fn, L"adapter not initialized correctly.");
        return;
    }
    uint64_t received = 0, dropped = 0;
    std::string error;
    if (!socket_.takeStatistics(received, dropped, error)) {
        KTO_TRACE(1, fn, L"Error retrieving pcap stats: %hs", error.c_str());
        return;
    }
    received_ += received;
    dropped_ += dropped;
    detail::traceStatistics(fn, received_, dropped_, delivered_ - baseDelivered_);
}

void CL2_Socket::discardPending() {
    if (!socket_.isOpen()) return;
    // Bounded, so a sender that never pauses cannot hold the exchange here.
    constexpr int kMaxFrames = 4096;
    std::array<uint8_t, 64> sink{};
    size_t copied = 0, wire = 0;
    std::string error;
    for (int i = 0; i < kMaxFrames; ++i)
        if (socket_.receive(sink, 0, copied, wire, error) != kto::platform::PacketSocket::Received::Frame) break;
}

void CL2_Socket::restartStats() {
    baseDelivered_ = delivered_;
    received_ = dropped_ = 0;
    uint64_t r = 0, d = 0;
    std::string error;
    (void)socket_.takeStatistics(r, d, error);
}
