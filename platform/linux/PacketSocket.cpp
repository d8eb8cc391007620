#include "platform/PacketSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace kto::platform {

static_assert(sizeof(FilterStep) == sizeof(sock_filter) && alignof(FilterStep) == alignof(sock_filter));
static_assert(filter::kLoadWord == (BPF_LD | BPF_W | BPF_ABS) && filter::kLoadHalf == (BPF_LD | BPF_H | BPF_ABS) &&
              filter::kLoadLength == (BPF_LD | BPF_W | BPF_LEN) && filter::kJumpEqual == (BPF_JMP | BPF_JEQ | BPF_K) &&
              filter::kJumpAtLeast == (BPF_JMP | BPF_JGE | BPF_K) && filter::kReturn == (BPF_RET | BPF_K) && filter::kJump == (BPF_JMP | BPF_JA));

namespace {

std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool attach(int fd, std::span<const FilterStep> program, std::string& error) {
    if (program.empty() || program.size() > filter::kMaxSteps) {
        error = "a frame filter of " + std::to_string(program.size()) + " steps";
        return false;
    }
    sock_fprog prog{static_cast<unsigned short>(program.size()),
                    const_cast<sock_filter*>(reinterpret_cast<const sock_filter*>(program.data()))};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0) return true;
    error = why("the frame filter");
    return false;
}

}  // namespace

PacketSocket::~PacketSocket() {
    if (fd_ >= 0) ::close(fd_);
}

PacketSocket::PacketSocket(PacketSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PacketSocket& PacketSocket::operator=(PacketSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool PacketSocket::open(const std::string& interfaceName, std::span<const FilterStep> program, std::string& error) {
    *this = PacketSocket();
    auto fail = [&](std::string reason) {
        error = interfaceName + ": " + reason;
        return false;
    };
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    if (index == 0) return fail(why("no such interface"));
    // Protocol 0: the socket takes in nothing until it is bound, by which
    // time the filter is there.
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(why("packet socket"));
    PacketSocket owned;
    owned.fd_ = fd;
    std::string reason;
    if (!attach(fd, program, reason)) return fail(reason);
    const int ignore = 1;  // older kernels lack it; receive() checks the direction too
    (void)::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sll), sizeof sll) != 0) return fail(why("bind"));
    // Loopback and other link types carry no Ethernet frames of ours.
    sockaddr_ll bound{};
    socklen_t blen = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen) == 0 && bound.sll_hatype != ARPHRD_ETHER)
        return fail("not an Ethernet interface");
    *this = std::move(owned);
    return true;
}

bool PacketSocket::setFilter(std::span<const FilterStep> program, std::string& error) {
    if (fd_ < 0) {
        error = "no socket";
        return false;
    }
    return attach(fd_, program, error);
}

bool PacketSocket::send(std::span<const uint8_t> frame, std::string& error) {
    for (;;) {
        const ssize_t n = ::send(fd_, frame.data(), frame.size(), 0);
        if (n == static_cast<ssize_t>(frame.size())) return true;
        if (n >= 0) {
            error = "the frame went out cut short";
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            // The device queue is full for a moment.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 100) >= 0) continue;
        }
        error = why("send");
        return false;
    }
}

PacketSocket::Received PacketSocket::receive(std::span<uint8_t> buffer, int waitMs, size_t& copied,
                                             size_t& wireLength, std::string& error) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        // MSG_TRUNC: the result is the length on the wire, whatever fits.
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0) {
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            wireLength = static_cast<size_t>(n);
            copied = std::min(wireLength, buffer.size());
            return Received::Frame;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = why("receive");
            return Received::Failed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return Received::Quiet;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            error = why("poll");
            return Received::Failed;
        }
    }
}

bool PacketSocket::takeStatistics(uint64_t& received, uint64_t& dropped, std::string& error) {
    tpacket_stats st{};
    socklen_t len = sizeof st;
    if (fd_ < 0 || ::getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &st, &len) != 0) {
        error = fd_ < 0 ? std::string("no socket") : why("statistics");
        return false;
    }
    received = st.tp_packets;
    dropped = st.tp_drops;
    return true;
}

bool PacketSocket::healthy() const {
    if (fd_ < 0) return false;
    // The kernel flags the socket with an error when its interface goes
    // down or is removed; a zero wait reads that flag without taking a frame.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return errno == EINTR;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void PacketSocket::forget() {
    if (fd_ >= 0) ::close(fd_);  // the child's reference only: the parent's socket lives on
    fd_ = -1;
}

}  // namespace kto::platform
