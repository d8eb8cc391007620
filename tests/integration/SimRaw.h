/*
 * Sends hand-built frames on one interface, waits for the frames of one sender and takes their
 * fields and TLVs apart. requestFrame lays out 14 bytes of Ethernet header, 8 of LLC/SNAP and the
 * message, so the message starts at frame offset 22 and its TLVs at 36; be16At and rawTlvs read
 * answers by the same layout. 16-bit numbers are big-endian. A port belongs to the network
 * namespace its creating thread is in, so the thread enters the lab's host namespace first.
 */
#pragma once
// A bare AF_PACKET port for the simulator's own tests: they speak to
// ctrlsim without the library, so a fault in one side cannot hide in the other.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kto::test {

using Frame = std::vector<uint8_t>;
using MacAddr = std::array<uint8_t, 6>;

inline constexpr MacAddr kProtocolMulticast{0x01, 0x09, 0x8A, 0x00, 0x00, 0x01};

class RawPort {
public:
    explicit RawPort(const std::string& iface) {
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (fd_ < 0) throw std::runtime_error(std::string("AF_PACKET socket: ") + std::strerror(errno));
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        // The name is looked up in the thread's current namespace. Index 0 means unknown, and
        // binding to it would listen on all interfaces, so it is refused below.
        sll.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
        if (sll.sll_ifindex == 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
            // A constructor that throws gets no destructor call, so the socket is closed here.
            close(fd_);
            throw std::runtime_error("cannot bind to " + iface);
        }
    }
    ~RawPort() { close(fd_); }
    RawPort(const RawPort&) = delete;

    // Room for a flood: root may raise the buffer past the system limit.
    void setReceiveBuffer(int bytes) {
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

    void send(const Frame& f) {
        if (::send(fd_, f.data(), f.size(), 0) != static_cast<ssize_t>(f.size()))
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    }

    // Frames from `src` (incoming only) until `want` arrived or `timeout` passed.
    std::vector<Frame> collect(const MacAddr& src, size_t want, std::chrono::milliseconds timeout) {
        std::vector<Frame> out;
        // The deadline is fixed once, so unrelated traffic cannot stretch the wait. On time-out
        // the caller gets the frames so far, perhaps none.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            Frame buf(4096);
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Below 14 bytes there is no full Ethernet header. A packet socket also sees what this
            // host sends, which is dropped here.
            if (n < 14 || from.sll_pkttype == PACKET_OUTGOING) continue;
            buf.resize(static_cast<size_t>(n));
            // Frames from other senders are read off the socket and lost to later calls.
            if (std::equal(src.begin(), src.end(), buf.begin() + 6)) out.push_back(std::move(buf));
        }
        return out;
    }

private:
    int fd_ = -1;
};

// A request as the library sends it: 1470-byte message (12 for poll and
// disk requests), TLVs appended after the 14-byte header.
inline Frame requestFrame(const MacAddr& dst, const MacAddr& src, uint16_t opcode,
                          const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& tlvs = {}) {
    const bool shortMsg = opcode == 9 || opcode == 11;
    std::vector<uint8_t> msg(shortMsg ? 12 : 1470, 0);
    msg[1] = 4;
    msg[3] = static_cast<uint8_t>(opcode);
    msg[4] = static_cast<uint8_t>(msg.size() >> 8);
    msg[5] = static_cast<uint8_t>(msg.size());
    size_t area = 0;
    for (const auto& [type, value] : tlvs) {
        // Callers must keep the TLVs within 1470 - 14 = 1456 bytes and pass none with the 12-byte
        // messages, which end before this offset.
        uint8_t* at = msg.data() + 14 + area;
        at[0] = type;
        at[1] = static_cast<uint8_t>(value.size() >> 8);
        at[2] = static_cast<uint8_t>(value.size());
        std::memcpy(at + 3, value.data(), value.size());
        // Type, two length bytes and the value: the blink TLV {1, {0x02}} adds 3 + 1 = 4.
        area += 3 + value.size();
    }
    if (!shortMsg) {
        msg[12] = static_cast<uint8_t>(area >> 8);
        msg[13] = static_cast<uint8_t>(area);
    }
    Frame f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    // The 802.3 length covers the message and the 8 LLC/SNAP bytes: 1478 (05 C6) for a long
    // request and 20 for a short one.
    f.push_back(static_cast<uint8_t>((msg.size() + 8) >> 8));
    f.push_back(static_cast<uint8_t>(msg.size() + 8));
    for (uint8_t b : {0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01}) f.push_back(b);
    f.insert(f.end(), msg.begin(), msg.end());
    return f;
}

inline uint16_t be16At(const Frame& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

struct RawTlv {
    uint8_t type;
    // As claimed in the frame, so it may exceed value.size().
    uint16_t length;
    std::vector<uint8_t> value;  // cut at the frame's end
};
// TLVs from payload offset 14 (frame offset 36) to type 0 or the frame's end.
inline std::vector<RawTlv> rawTlvs(const Frame& f) {
    std::vector<RawTlv> out;
    size_t pos = 36;
    while (pos + 3 <= f.size() && f[pos] != 0) {
        const uint16_t len = be16At(f, pos + 1);
        const size_t end = std::min(f.size(), pos + 3 + len);
        out.push_back({f[pos], len, std::vector<uint8_t>(f.begin() + static_cast<long>(pos + 3), f.begin() + static_cast<long>(end))});
        // Stepping by the claimed length ends the loop after a TLV that overruns the frame.
        pos += 3 + len;
    }
    return out;
}

}  // namespace kto::test
