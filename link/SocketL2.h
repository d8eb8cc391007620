#pragma once
#include <array>
#include <string>
#include <vector>

#include "link/L2.h"
#include "platform/PacketSocket.h"

// CL2 on a plain packet socket, for unicast exchanges and short targeted
// lookups: the same frames, accept test and time-outs as CL2_Inner, but no
// capture ring, so it opens in a fraction of a millisecond where the ring
// takes tens. The frame filter is set before the socket is bound and
// replaced by setfilter (and setSources); frames that arrive before
// setfilter are refused.
class CL2_Socket final : public kto::link::ReusableLink {
public:
    CL2_Socket(const kto::link::MacAddress& ownMac, const std::string& deviceName,
               kto::link::SecondsClock clock = {});

    bool isOpen() const { return socket_.isOpen(); }
    const char* errorText() const { return errorText_.c_str(); }
    unsigned long delivered() const { return delivered_; }

    // Narrows the kernel filter to frames from these sources (none: any
    // source); read() applies no source test of its own.
    void setSources(std::vector<kto::link::MacAddress> sources);

    int setfilter(const kto::link::MacAddress& filterMac, const kto::link::SnapHeader& snapHeader) override;
    int read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) override;
    int write(const std::optional<kto::link::MacAddress>& destination, std::span<const uint8_t> payload) override;
    void GetPcapStats() override;

    bool healthy() override { return socket_.healthy(); }
    void discardPending() override;
    void restartStats() override;
    void forsake() override { socket_.forget(); }

private:
    void applyFilter();

    kto::platform::PacketSocket socket_;
    kto::link::MacAddress ownMac_{};
    kto::link::MacAddress filterMac_{};
    kto::link::SnapHeader snapHeader_{};
    std::vector<kto::link::MacAddress> sources_;
    std::string errorText_;
    kto::link::SecondsClock clock_;
    unsigned long delivered_ = 0;
    bool filterSet_ = false;
    // Kernel counts since the link was last handed out (the kernel restarts
    // its own each time they are read).
    unsigned long received_ = 0, dropped_ = 0, baseDelivered_ = 0;
};

namespace kto::link {
// A plain-socket link on the device; none when it cannot be opened (traced).
std::unique_ptr<ReusableLink> openSocketLink(const MacAddress& adapterMac, const std::string& deviceName);
// openSocketLink as exchanges take their links, one per exchange.
LinkOpener socketOpener();
}  // namespace kto::link
