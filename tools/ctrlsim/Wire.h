#pragma once
// The simulator's own frame, header, TLV and record codec. It is written
// apart from the library's link/ and protocol/ code on purpose: each side
// checks the other on the wire.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kto::sim {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip4 = std::array<uint8_t, 4>;   // network order
using Ip6 = std::array<uint8_t, 16>;

inline constexpr Mac kMulticastMac{0x01, 0x09, 0x8A, 0x00, 0x00, 0x01};
inline constexpr std::array<uint8_t, 8> kSnapHeader{0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01};
inline constexpr size_t kFrameHeaderLen = 22;   // 802.3 header + LLC/SNAP
inline constexpr size_t kMessageLen = 1470;     // a full message
inline constexpr size_t kShortMessageLen = 12;  // poll and disk-information requests
inline constexpr size_t kTlvOffset = 14;        // first TLV, from the payload start
inline constexpr size_t kTlvSpace = kMessageLen - kTlvOffset;  // 1456
inline constexpr uint16_t kVersion = 4;

enum Opcode : uint16_t {
    kHelloRequest = 1,
    kHelloResponse = 2,
    kBlinkRequest = 3,
    kBlinkResponse = 4,
    kSetupRequest = 5,
    kSetupResponse = 6,
    kPollRequest = 9,
    kPollResponse = 10,
    kDiskRequest = 11,
    kDiskResponse = 12,
};

std::string macText(const Mac& mac);                 // "02:00:00:00:00:01"
std::optional<Mac> parseMac(const std::string& text);  // ':' or '-' separated
std::string ip4Text(const Ip4& ip);
std::optional<Ip4> parseIp4(const std::string& text);
std::string ip6Text(const Ip6& ip);
std::optional<Ip6> parseIp6(const std::string& text);
std::string hexText(ByteView bytes);
std::optional<Bytes> parseHex(const std::string& text);  // spaces allowed

// Bounded cursor: every read checks what is left; the first short read
// fails the cursor and every later read returns zero.
class Cursor {
public:
    explicit Cursor(ByteView data) : data_(data) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t left() const { return ok_ ? data_.size() - pos_ : 0; }
    uint8_t u8();
    uint16_t be16();
    uint16_t le16();
    uint32_t le32();
    uint64_t le64();
    ByteView take(size_t n);
    template <size_t N>
    std::array<uint8_t, N> array() {
        std::array<uint8_t, N> out{};
        ByteView v = take(N);
        for (size_t i = 0; i < v.size(); ++i) out[i] = v[i];
        return out;
    }

private:
    bool need(size_t n);
    ByteView data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Little-endian and big-endian appenders.
void putBe16(Bytes& out, uint16_t v);
void putLe16(Bytes& out, uint16_t v);
void putLe32(Bytes& out, uint32_t v);
void putLe64(Bytes& out, uint64_t v);

struct Frame {
    Mac dst{};
    Mac src{};
    uint16_t lengthField = 0;
    std::array<uint8_t, 8> snap{};
    ByteView payload;  // everything after the 22 header bytes
};
// Splits a frame; none when it is shorter than the 22 header bytes.
std::optional<Frame> splitFrame(ByteView frame);

// Builds one frame: header template, destination, source, 802.3 length.
Bytes buildFrame(const Mac& dst, const Mac& src, ByteView payload);

struct Header {
    uint16_t version = 0;
    uint16_t opcode = 0;
    uint16_t length = 0;
    std::array<uint8_t, 6> reserved{};
    std::optional<uint16_t> tlvAreaLength;  // absent when the payload ends at 12
};
std::optional<Header> parseHeader(ByteView payload);

struct Tlv {
    uint8_t type = 0;
    uint16_t length = 0;   // as written on the wire
    size_t offset = 0;     // payload offset of the type byte
    ByteView value;        // the part of the value inside the payload
    bool overrun = false;  // length runs past the payload
};
// Walks TLVs from payload offset 14 until type 0, the end of the payload or
// a TLV that runs past it (kept, marked overrun, and the walk stops).
std::vector<Tlv> walkTlvs(ByteView payload);

// Builds one message: header first, then TLVs appended while they fit.
class MessageBuilder {
public:
    MessageBuilder(uint16_t opcode, size_t length = kMessageLen);
    // Appends one TLV; false (and nothing written) when it does not fit.
    bool add(uint8_t type, ByteView value);
    bool addU8(uint8_t type, uint8_t v) { return add(type, ByteView(&v, 1)); }
    bool addLe16(uint8_t type, uint16_t v);
    bool addLe32(uint8_t type, uint32_t v);
    bool addBe16(uint8_t type, uint16_t v);
    bool addText(uint8_t type, const std::string& text);
    uint16_t tlvAreaLength() const { return area_; }
    size_t dropped() const { return dropped_; }  // TLVs that did not fit
    // Bytes written after the header: the TLV area end, payload-relative.
    size_t end() const { return kTlvOffset + area_; }
    Bytes& bytes() { return msg_; }
    const Bytes& bytes() const { return msg_; }

private:
    Bytes msg_;
    uint16_t area_ = 0;
    size_t dropped_ = 0;
};

// ---- records carried inside TLVs ----

struct PortEntry {
    uint8_t slot = 0;
    Ip4 ip{}, netmask{}, gateway{};
    uint8_t transport = 0;
    uint8_t location = 0;
    uint8_t slotPort = 0;
    uint8_t configured = 0;
    uint8_t embedded = 0;
    uint8_t network = 0;
    uint8_t status = 0;
    uint64_t controllerIndex = 0;
    uint8_t cardModel = 0;
    bool operator==(const PortEntry&) const = default;
};
struct FaultDomainEntry {
    uint8_t id = 0;
    Ip4 ip{}, netmask{}, gateway{};
    uint8_t portCount = 0;  // as on the wire
    uint8_t transport = 0;
    uint8_t embedded = 0;
    std::vector<PortEntry> ports;
    bool operator==(const FaultDomainEntry&) const = default;
};
struct ControllerEntry {
    std::vector<FaultDomainEntry> faultDomains;
    bool operator==(const ControllerEntry&) const = default;
};
using PortConfig = std::vector<ControllerEntry>;

inline constexpr size_t kPortEntryLen = 29;
inline constexpr size_t kPortEntryCounted = 32;  // what the counted size reserves
inline constexpr size_t kFaultDomainHeaderLen = 16;

// Encodes with the counted size (32 per port) so the value ends with
// 3 zero bytes per port, the way the library's writer lays it out.
Bytes encodePortConfig(const PortConfig& config);

struct PortConfigDecode {
    PortConfig config;
    size_t consumed = 0;
    std::string error;  // empty when the record is whole
};
// Strict decoder: counts are unsigned, every entry must lie inside `value`.
PortConfigDecode decodePortConfig(ByteView value);

struct StepEntry {
    uint8_t id = 0;
    uint8_t status = 0;
};
Bytes encodeSteps(const std::vector<StepEntry>& steps);

struct DiskEntry {
    uint64_t enclosureIndex = 0;
    uint64_t enclosurePosition = 0;
    uint64_t status = 0;
};
Bytes encodeDisks(const std::vector<DiskEntry>& disks);

}  // namespace kto::sim
