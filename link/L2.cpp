#include "link/L2.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "link/DeviceLink.h"
#include "trace/ArvTrace.h"

namespace kto::link {

// unique_ptr skips its deleter for null by itself, so the test matters only to direct callers.
void PcapCloser::operator()(pcap* p) const {
    if (p) pcap_close(p);
}

// Monotonic, so setting the system time cannot stretch or cut a read's limit. Fractions are
// dropped: readings 1.9 s apart can differ by 1 or by 2.
int64_t steadySeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

LinkOpener pcapOpener() {
    return [](const MacAddress& mac, const std::string& device) { return CL2::GetInterface(mac, device); };
}

namespace {

// Kernel-side twin of the accept test in read(): our SNAP header, one of
// our two destinations, at least 34 bytes on the wire. read() still applies
// the full test, so a filter the kernel refuses costs speed, not correctness.
std::string acceptFilter(const MacAddress& own, const MacAddress& filter, const SnapHeader& snap) {
    // With 17-character MAC texts and a two-digit minimum the expression is 133 characters, so it
    // fits whole.
    char text[256];
    auto mac = [](const MacAddress& m) { return macToString(m, ':'); };
    // ether[14:4] loads four bytes in network order just past the 14-byte Ethernet header, so the
    // SNAP bytes are compared as two words. "greater" means "at least" in the filter language, so
    // a frame of exactly kMinAcceptedFrame bytes passes.
    std::snprintf(text, sizeof text,
                  "ether[14:4] = 0x%02x%02x%02x%02x and ether[18:4] = 0x%02x%02x%02x%02x"
                  " and (ether dst %s or ether dst %s) and greater %zu",
                  snap[0], snap[1], snap[2], snap[3], snap[4], snap[5], snap[6], snap[7], mac(own).c_str(),
                  mac(filter).c_str(), kMinAcceptedFrame);
    return text;
}

}  // namespace

std::span<const uint8_t> detail::buildFrame(const char* function, ArvHeapAlloc& alloc,
                                            const std::optional<MacAddress>& destination, const MacAddress& own,
                                            std::span<const uint8_t> payload) {
    if (payload.size() > kMaxPayload) {
        KTO_TRACE(1, function, L"Error sending the frame: a payload of %lu bytes does not fit a frame",
                  static_cast<unsigned long>(payload.size()));
        return {};
    }
    const size_t size = payload.size() + kFrameHeaderSize;
    uint8_t* frame = alloc.allocate(size);
    if (!frame) {
        KTO_TRACE(1, function, L"allocator(%lu) failed", static_cast<unsigned long>(size));
        return {};
    }
    encodeFrameHeader(std::span<uint8_t>(frame, size), destination, own, payload.size());
    if (!payload.empty()) std::memcpy(frame + kFrameHeaderSize, payload.data(), payload.size());
    return {frame, size};
}

void detail::traceStatistics(const char* function, unsigned long received, unsigned long dropped,
                             unsigned long delivered) {
    KTO_TRACE(2, function, L"Packets recvd (%d), Packets dropped (%d), Packets recvd by application (%d)",
              static_cast<int>(received), static_cast<int>(dropped), static_cast<int>(delivered));
}

namespace {

// Cuts the text at 255 characters and always terminates it; null gives an empty text.
void copyText(std::array<char, 256>& out, const char* text) {
    std::snprintf(out.data(), out.size(), "%s", text ? text : "");
}

}  // namespace
}  // namespace kto::link

using namespace kto::link;

uint8_t* ArvHeapAlloc::allocate(size_t size) {
    // The old buffer goes first, so pointers from an earlier call are dead even when this call
    // returns none.
    buffer_.reset();
    if (size == 0) return nullptr;
    buffer_.reset(new (std::nothrow) uint8_t[size]);
    return buffer_.get();
}

std::unique_ptr<ReusableLink> kto::link::openCaptureLink(const MacAddress& adapterMac, const std::string& deviceName) {
    auto link = std::make_unique<CL2_Inner>(adapterMac, deviceName);
    // A constructor has no result to report failure with, so the open handle is the test of
    // success.
    if (!link->isOpen()) return nullptr;
    return link;
}

std::unique_ptr<CL2> CL2::GetInterface(const MacAddress& adapterMac, const std::string& deviceName) {
    return openCaptureLink(adapterMac, deviceName);
}

CL2_Inner::CL2_Inner(const MacAddress& ownMac, const std::string& deviceName, SecondsClock clock)
    : ownMac_(ownMac), clock_(clock ? std::move(clock) : SecondsClock(steadySeconds)) {
    char err[PCAP_ERRBUF_SIZE] = {};
    // The capture is set up in a local handle and becomes the member only after the checked steps
    // succeed, so isOpen() never reports a half-configured one.
    PcapHandle h(pcap_create(deviceName.c_str(), err));
    int status = 0;
    if (h) {
        // These options must be set between pcap_create and pcap_activate; an active handle
        // refuses them.
        pcap_set_snaplen(h.get(), static_cast<int>(kCaptureSnapLength));
        pcap_set_promisc(h.get(), 0);
        pcap_set_timeout(h.get(), kReadTimeoutMs);
        // Deliver each frame as it lands instead of waiting for a full buffer.
        pcap_set_immediate_mode(h.get(), 1);
        status = pcap_activate(h.get());
        // Positive values are warnings and the capture still works, so only negative ones count as
        // failure.
        if (status < 0) {
            const char* detail = pcap_geterr(h.get());
            // pcap_geterr points into the handle, so its text is copied before the reset frees it.
            std::snprintf(err, sizeof err, "%s: %s", deviceName.c_str(),
                          detail && *detail ? detail : pcap_statustostr(status));
            h.reset();
        } else if (pcap_datalink(h.get()) != DLT_EN10MB) {
            std::snprintf(err, sizeof err, "%s is not an Ethernet device", deviceName.c_str());
            h.reset();
        } else if (pcap_setnonblock(h.get(), 1, err) != 0 || (fd_ = pcap_get_selectable_fd(h.get())) < 0) {
            // With immediate delivery the capture library waits for a frame
            // as long as it takes; read() bounds the wait on this descriptor.
            if (!*err) std::snprintf(err, sizeof err, "%s has no selectable descriptor", deviceName.c_str());
            h.reset();
        } else {
            // Our own requests are not answers; keep them out of read().
            pcap_setdirection(h.get(), PCAP_D_IN);
        }
    }
    if (!h) {
        copyText(errorText_, err);
        KTO_TRACE(1, "CL2_Inner::CL2_Inner", L"pcap_open failed: %hs", errorText_.data());
        return;
    }
    handle_ = std::move(h);
}

CL2_Inner::~CL2_Inner() = default;

// Returns 0 on every path; a kernel filter that could not be compiled or installed shows only in
// the trace.
int CL2_Inner::setfilter(const MacAddress& filterMac, const SnapHeader& snapHeader) {
    // A link kept between exchanges is asked for the same filter each time;
    // the kernel already holds it.
    if (filterSet_ && filterMac == filterMac_ && snapHeader == snapHeader_) return 0;
    filterMac_ = filterMac;
    snapHeader_ = snapHeader;
    // Stays false until the kernel has taken the new filter, so after a failure the same request
    // is tried again instead of being skipped.
    filterSet_ = false;
    if (!handle_) return 0;
    std::string expr = acceptFilter(ownMac_, filterMac_, snapHeader_);
    bpf_program prog{};
    if (pcap_compile(handle_.get(), &prog, expr.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        KTO_TRACE(1, "CL2_Inner::setfilter", L"pcap_compile failed: %hs", pcap_geterr(handle_.get()));
        return 0;
    }
    if (pcap_setfilter(handle_.get(), &prog) != 0)
        KTO_TRACE(1, "CL2_Inner::setfilter", L"pcap_setfilter failed: %hs", pcap_geterr(handle_.get()));
    else
        filterSet_ = true;
    // The compiled program is no longer needed once pcap_setfilter has returned, whether it
    // succeeded or not.
    pcap_freecode(&prog);
    return 0;
}

int CL2_Inner::read(std::span<uint8_t> buffer, int32_t timeLimitSeconds) {
    constexpr const char* fn = "CL2_Inner::read";
    KTO_TRACE(2, fn, L"Packet Read Begin...");
    if (!handle_) {
        KTO_TRACE(1, fn, L"adapter not initialized correctly.");
        return -1;
    }
    pcap_t* h = handle_.get();
    const detail::Accepting accepting{fn, ownMac_, filterMac_, snapHeader_, clock_, delivered_};
    return detail::readAccepted(accepting, buffer, timeLimitSeconds,
                                [&](int waitMs, size_t, std::span<const uint8_t>& frame, size_t& wireLength) {
        for (;;) {
            pcap_pkthdr* hdr = nullptr;
            const u_char* data = nullptr;
            const int rc = pcap_next_ex(h, &hdr, &data);
            if (rc > 0) {
                frame = std::span<const uint8_t>(data, hdr->caplen);
                wireLength = hdr->len;
                return detail::Fetched::Frame;
            }
            if (rc < 0) {
                KTO_TRACE(1, fn, L"pcap_next_ex failed: %hs", pcap_geterr(h));
                return detail::Fetched::Failed;
            }
            // With immediate delivery the capture library waits for a frame
            // as long as it takes; the wait is bounded on the descriptor.
            pollfd p{fd_, POLLIN, 0};
            const int ready = waitMs > 0 ? ::poll(&p, 1, waitMs) : 0;
            if (ready < 0 && errno != EINTR) {
                KTO_TRACE(1, fn, L"pcap_next_ex failed: poll: %hs", std::strerror(errno));
                return detail::Fetched::Failed;
            }
            if (ready == 0) return detail::Fetched::Quiet;
        }
    });
}

int CL2_Inner::write(const std::optional<MacAddress>& destination, std::span<const uint8_t> payload) {
    if (!handle_) {
        KTO_TRACE(1, "CL2_Inner::write", L"adapter not initialized correctly.");
        return -1;
    }
    ArvHeapAlloc alloc;
    const std::span<const uint8_t> frame = detail::buildFrame("CL2_Inner::write", alloc, destination, ownMac_, payload);
    if (frame.empty()) return -1;
    if (pcap_sendpacket(handle_.get(), frame.data(), static_cast<int>(frame.size())) != 0) {
        KTO_TRACE(1, "CL2_Inner::write", L"Error sending the frame: %hs", pcap_geterr(handle_.get()));
        return -1;
    }
    return static_cast<int>(frame.size());
}

void CL2_Inner::GetPcapStats() {
    if (!handle_) {
        KTO_TRACE(1, "CL2_Inner::GetPcapStats", L"adapter not initialized correctly.");
        return;
    }
    pcap_stat st{};
    if (pcap_stats(handle_.get(), &st) != 0) {
        KTO_TRACE(1, "CL2_Inner::GetPcapStats", L"Error retrieving pcap stats: %hs", pcap_geterr(handle_.get()));
        return;
    }
    detail::traceStatistics("CL2_Inner::GetPcapStats", st.ps_recv - baseReceived_, st.ps_drop - baseDropped_,
                            delivered_ - baseDelivered_);
}

bool CL2_Inner::healthy() {
    if (!handle_) return false;
    // The kernel flags the socket with an error when its device goes down
    // or is removed; a zero wait reads that flag without taking a frame.
    pollfd p{fd_, POLLIN, 0};
    // An interrupted poll says nothing about the device, so the link still counts as healthy.
    if (::poll(&p, 1, 0) < 0) return errno == EINTR;
    // poll reports these three flags unasked; POLLIN alone means frames are waiting and is no
    // fault.
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void CL2_Inner::discardPending() {
    if (!handle_) return;
    // Bounded, so a sender that never pauses cannot hold the exchange here.
    constexpr int kMaxRounds = 64;
    auto drop = [](u_char*, const pcap_pkthdr*, const u_char*) {};
    // Each round drops one batch. Nothing left (0) or an error (negative) ends the loop, and these
    // frames do not enter delivered_.
    for (int round = 0; round < kMaxRounds && pcap_dispatch(handle_.get(), -1, drop, nullptr) > 0; ++round) {
    }
}

// release() keeps PcapCloser from running and leaves handle_ null, so later calls take their
// not-open paths.
void CL2_Inner::forsake() {
    if (!handle_) return;
    ::close(fd_);
    (void)handle_.release();
}

void CL2_Inner::restartStats() {
    // delivered_ itself is not reset, so delivered() keeps the lifetime total.
    baseDelivered_ = delivered_;
    pcap_stat st{};
    if (handle_ && pcap_stats(handle_.get(), &st) == 0) {
        baseReceived_ = st.ps_recv;
        baseDropped_ = st.ps_drop;
    }
}
