#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "link/AdapterEntry.h"
#include "link/Frame.h"

struct pcap;

// Frame I/O on one host Ethernet adapter. An exchange gets one with
// GetInterface, calls setfilter once, writes its request and reads until its
// response handler is satisfied; it is used by one thread and destroyed with
// its exchange.
class CL2 {
public:
    virtual ~CL2() = default;

    // Sets the second accepted destination address and the SNAP header that
    // bytes 14..21 of an accepted frame must hold. 0 on success.
    virtual int setfilter(const kto::link::MacAddress& filterMac, const kto::link::SnapHeader& snapHeader) = 0;

    // Receives the next accepted frame into buffer (at most 65535 bytes of it
    // are used). Returns the frame length (never more than what was copied),
    // 0 when no frame came within the 500 ms capture time-out or a frame came
    // after more than timeLimitSeconds, -1 on a receive error.
    virtual int read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) = 0;

    // Builds and sends one frame to destination (the multicast address when
    // none). Returns payload length + 22, or -1.
    virtual int write(const std::optional<kto::link::MacAddress>& destination,
                      std::span<const uint8_t> payload) = 0;

    // Traces the capture statistics.
    virtual void GetPcapStats() = 0;

    // Opens the capture device; none when it cannot be opened (traced).
    static std::unique_ptr<CL2> GetInterface(const kto::link::MacAddress& adapterMac, const std::string& deviceName);
    static std::unique_ptr<CL2> GetInterface(const AdapterEntry& adapter) {
        return GetInterface(adapter.macAddress, adapter.deviceName);
    }
};

namespace kto::link {

// How exchanges open their link: CL2::GetInterface in the library, a memory
// link (link/MemoryL2.h) in tests.
using LinkOpener = std::function<std::unique_ptr<CL2>(const MacAddress& adapterMac, const std::string& deviceName)>;
LinkOpener pcapOpener();

// Whole seconds for the read time limit; replaceable so tests need not wait.
using SecondsClock = std::function<int64_t()>;
int64_t steadySeconds();

struct PcapCloser {
    void operator()(pcap* p) const;
};
using PcapHandle = std::unique_ptr<pcap, PcapCloser>;

// A link that can be kept open between exchanges (link/LinkPool.h): it can
// tell whether its adapter is still there, throw away what arrived while it
// sat unused, and count its statistics from the moment it is handed out.
class ReusableLink : public CL2 {
public:
    // False once the adapter went down or away under the link.
    virtual bool healthy() = 0;
    // Throws away every frame that arrived and was not read.
    virtual void discardPending() = 0;
    // GetPcapStats counts from here on, as it would on a link opened now.
    virtual void restartStats() = 0;
    // In a forked child, on its copy of the parent's link: lets go of the
    // descriptor without touching the socket the parent still reads (a
    // close would rebuild its ring and leave it deaf meanwhile). The object
    // is not used again and never destroyed.
    virtual void forsake() = 0;
};

// A capture link on the device (CL2::GetInterface's link); none when it
// cannot be opened (traced).
std::unique_ptr<ReusableLink> openCaptureLink(const MacAddress& adapterMac, const std::string& deviceName);
using ReusableLinkOpener =
    std::function<std::unique_ptr<ReusableLink>(const MacAddress& adapterMac, const std::string& deviceName)>;

}  // namespace kto::link

// Owns one byte buffer allocated with array new.
class ArvHeapAlloc {
public:
    virtual ~ArvHeapAlloc() = default;
    // Frees the current buffer, then allocates size bytes when size is not 0;
    // the new buffer, or none (size 0 or out of memory).
    virtual uint8_t* allocate(size_t size);
    uint8_t* data() const { return buffer_.get(); }

private:
    std::unique_ptr<uint8_t[]> buffer_;
};

// CL2 on libpcap: snapshot length 1500, no promiscuous mode, 500 ms read
// time-out, immediate non-blocking delivery, and a kernel filter for the protocol's SNAP
// header and our destinations once setfilter has run.
class CL2_Inner final : public kto::link::ReusableLink {
public:
    CL2_Inner(const kto::link::MacAddress& ownMac, const std::string& deviceName,
              kto::link::SecondsClock clock = {});
    ~CL2_Inner() override;

    bool isOpen() const { return static_cast<bool>(handle_); }
    const char* errorText() const { return errorText_.data(); }
    // Frames the capture library has handed to read() so far.
    unsigned long delivered() const { return delivered_; }

    int setfilter(const kto::link::MacAddress& filterMac, const kto::link::SnapHeader& snapHeader) override;
    int read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) override;
    int write(const std::optional<kto::link::MacAddress>& destination, std::span<const uint8_t> payload) override;
    void GetPcapStats() override;

    bool healthy() override;
    void discardPending() override;
    void restartStats() override;
    void forsake() override;

private:
    kto::link::PcapHandle handle_;
    int fd_ = -1;  // the capture's selectable descriptor, owned by handle_
    kto::link::MacAddress ownMac_{};
    kto::link::MacAddress filterMac_{};
    kto::link::SnapHeader snapHeader_{};
    std::array<char, 256> errorText_{};
    kto::link::SecondsClock clock_;
    unsigned long delivered_ = 0;  // frames the capture library handed us
    bool filterSet_ = false;       // the kernel holds the filter for filterMac_/snapHeader_
    // What GetPcapStats subtracts: the counts when the link was last handed out.
    unsigned long baseReceived_ = 0, baseDropped_ = 0, baseDelivered_ = 0;
};
