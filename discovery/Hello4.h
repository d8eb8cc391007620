#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "link/AdapterEntry.h"
#include "link/L2.h"
#include "model/TarnelController.h"
#include "protocol/PortConfigRecord.h"
#include "util/ArvIpAddress.h"

// Which controller products a discovery run accepts (bits of the product
// selection; other bits are not tested).
inline constexpr uint16_t kSelectProductVersion11 = 1;
inline constexpr uint16_t kSelectProductVersion9 = 2;

// What one hello response says about one controller. The fields start with
// the values a response without the matching TLV leaves (blink value
// 0xFFFFFFFF, model number 999, everything else empty or zero).
class CKTOControllerDiscovery4 : public kto::ControllerFacts {
public:
    // The controller entries of the port configuration (TLV 35); a
    // controller expects exactly one.
    ZELPortConfigDataReader portConfigReader;

    // A new controller when the record is of a wanted product (family 2 and
    // version 11 with flag 1, or version 9 with flag 2); none (traced) otherwise.
    CKTOTarnelControllerPtr GetInfo(const AdapterEntry& adapter, uint16_t productSelection) const;
    // A new controller filled from the record, found on `adapter`.
    CKTOTarnelControllerPtr GetTarnelInfo(const AdapterEntry& adapter) const;
};

using CKTOControllerDiscovery4Ptr = std::shared_ptr<CKTOControllerDiscovery4>;

// The hello exchange on one adapter: one hello request to the protocol's
// multicast address, every frame collected until the time limit has passed,
// then each valid hello response turned into a controller.
class CHello4 {
public:
    // One stored frame: the read buffer and what read returned.
    struct PacketStruct {
        std::array<uint8_t, 1500> data{};
        int32_t length = 0;
    };
    // What one run keeps: frames beyond this are read and dropped (traced
    // once), so a flood on the segment cannot grow memory without bound.
    static constexpr size_t kMaxStoredPackets = 4096;

    // Milliseconds of a monotonic clock; replaceable so tests need not wait.
    using MillisClock = std::function<int64_t()>;
    static int64_t steadyMillis();

    // adapter is not owned and must outlive the exchange. opener and clock
    // default to the capture link and the steady clock.
    CHello4(const AdapterEntry* adapter, uint16_t productSelection, kto::link::LinkOpener opener = {},
            MillisClock clock = {}, size_t maxStoredPackets = kMaxStoredPackets);
    ~CHello4();
    CHello4(const CHello4&) = delete;
    CHello4& operator=(const CHello4&) = delete;

    // Runs the exchange for timeLimitSeconds and appends the controllers
    // found. 0 when it ran (whatever was found), 1004 when the adapter
    // cannot be opened, 1005 when the filter cannot be set, 1006 when the
    // request cannot be sent.
    int run(std::vector<CKTOTarnelControllerPtr>& out, int32_t timeLimitSeconds);
    // Asked after every read with the controllers this run has found so
    // far; true ends the reads there (a targeted discovery that has what it
    // is after).
    using Enough = std::function<bool(const std::vector<CKTOTarnelControllerPtr>& found)>;
    // run, but with `enough` each frame is handled as it arrives and the
    // reads end as soon as `enough` says so (or at the time limit).
    int run(std::vector<CKTOTarnelControllerPtr>& out, int32_t timeLimitSeconds, const Enough& enough);

    // With a filter, a frame whose source address it refuses is dropped as
    // soon as it is read: never stored, never parsed.
    using SourceFilter = std::function<bool(const kto::link::MacAddress& source)>;
    void setSourceFilter(SourceFilter filter) { sourceFilter_ = std::move(filter); }

    // Interprets one stored frame (length as read returned it) and appends
    // its controller, if any. Always false.
    bool packet_handler(int32_t length, const PacketStruct* packet, std::vector<CKTOTarnelControllerPtr>& out);

    // Version 4 and opcode 2 (hello response); both are read either way.
    static bool validatePkt(std::span<const uint8_t> frame, uint16_t& version, uint16_t& opcode);
    // The record of one hello response. frame: the received bytes (at least
    // the 22-byte frame header; nothing past it is read).
    static CKTOControllerDiscovery4Ptr ParseHello4Data(std::span<const uint8_t> frame);
    // Traces an address field of a response.
    static void PrintIPAddress(uint8_t type, const ARV_IP_ADDRESS_s& address);

    using Request = std::array<uint8_t, 1470>;
    // The hello request: version 4, opcode 1, length 1470, nothing else.
    static Request buildRequest();

    size_t storedPackets() const { return packets_.size(); }
    // Frames read after the store was full (and so never handled).
    size_t droppedPackets() const { return dropped_; }
    // Frames the source filter refused.
    size_t refusedPackets() const { return refused_; }

private:
    const AdapterEntry* adapter_;
    std::unique_ptr<CL2> link_;
    uint16_t productSelection_;
    std::vector<std::shared_ptr<PacketStruct>> packets_;
    kto::link::LinkOpener opener_;
    MillisClock clock_;
    size_t maxStored_;
    size_t dropped_ = 0;
    SourceFilter sourceFilter_;
    size_t refused_ = 0;
};
