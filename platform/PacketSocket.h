#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A plain packet socket on one Ethernet interface: raw frames out and in,
// no receive ring. The frame filter is in place before the socket is bound,
// so nothing it refuses is ever queued, and our own sends are never read
// back. Opening and using one costs a few system calls, against the tens of
// milliseconds of building a capture ring.
namespace kto::platform {

// One classic socket-filter instruction (the kernel's own layout).
struct FilterStep {
    uint16_t code;
    uint8_t jumpTrue;
    uint8_t jumpFalse;
    uint32_t k;
};

// The instruction codes the frame filters use.
namespace filter {
inline constexpr uint16_t kLoadWord = 0x20;      // A = 32-bit word at k
inline constexpr uint16_t kLoadHalf = 0x28;      // A = 16-bit half-word at k
inline constexpr uint16_t kLoadLength = 0x80;    // A = frame length on the wire
inline constexpr uint16_t kJumpEqual = 0x15;     // A == k ? jumpTrue : jumpFalse
inline constexpr uint16_t kJumpAtLeast = 0x35;   // A >= k ? jumpTrue : jumpFalse
inline constexpr uint16_t kJump = 0x05;          // on by k steps
inline constexpr uint16_t kReturn = 0x06;        // keep k bytes of the frame (0: drop it)
inline constexpr uint16_t kMaxSteps = 4096;      // the kernel's limit
}  // namespace filter

class PacketSocket {
public:
    enum class Received { Frame, Quiet, Failed };

    PacketSocket() = default;
    ~PacketSocket();
    PacketSocket(PacketSocket&& other) noexcept;
    PacketSocket& operator=(PacketSocket&& other) noexcept;
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Opens the socket on `interfaceName` with `program` as its filter.
    // False with error filled (the interface, then why) when it cannot.
    bool open(const std::string& interfaceName, std::span<const FilterStep> program, std::string& error);
    bool isOpen() const { return fd_ >= 0; }

    // Replaces the filter at once; frames already queued stay queued.
    bool setFilter(std::span<const FilterStep> program, std::string& error);
    // Sends one whole frame.
    bool send(std::span<const uint8_t> frame, std::string& error);
    // The next incoming frame, waiting at most waitMs (0: only what is
    // queued): copies at most buffer.size() bytes into buffer, `copied` of
    // them, and wireLength is the frame's length on the wire.
    Received receive(std::span<uint8_t> buffer, int waitMs, size_t& copied, size_t& wireLength, std::string& error);
    // Frames the filter let through and frames dropped for want of room,
    // since the previous call (the kernel restarts its counts when read).
    bool takeStatistics(uint64_t& received, uint64_t& dropped, std::string& error);
    // False once the interface went down or away under the socket.
    bool healthy() const;
    // Lets go of the descriptor of a forked child's copy, leaving the socket
    // to the parent.
    void forget();

private:
    int fd_ = -1;
};

}  // namespace kto::platform
