#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The setup protocol's frame: IEEE 802.3 header, LLC/SNAP header, the
// setup-message header and (in link/Tlv.h) the TLV framing. Pure functions
// over byte spans; decoders never read past the bytes they are given and
// never trust a length field of the frame.
namespace kto::link {

using MacAddress = std::array<uint8_t, 6>;
using SnapHeader = std::array<uint8_t, 8>;

// Destination of every request sent without an explicit one.
inline constexpr MacAddress kMulticastMac{0x01, 0x09, 0x8A, 0x00, 0x00, 0x01};
// LLC DSAP/SSAP 0xAA, control 0x03, OUI 00 09 8A, protocol id 0x0001.
inline constexpr SnapHeader kSnapHeader{0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01};

inline constexpr uint16_t kProtocolVersion = 4;

// Frame offsets and sizes.
inline constexpr size_t kDestinationOffset = 0;
inline constexpr size_t kSourceOffset = 6;
inline constexpr size_t kLengthOffset = 12;
inline constexpr size_t kSnapOffset = 14;
inline constexpr size_t kFrameHeaderSize = 22;  // payload (the message) starts here
inline constexpr size_t kMinAcceptedFrame = 34;  // shorter frames are runts to the reader
inline constexpr size_t kCaptureSnapLength = 1500;
inline constexpr size_t kReadBufferSize = 1500;
inline constexpr int kReadTimeoutMs = 500;

// Message offsets (from the first payload byte) and sizes.
inline constexpr size_t kVersionOffset = 0;
inline constexpr size_t kOpcodeOffset = 2;
inline constexpr size_t kMessageLengthOffset = 4;
inline constexpr size_t kReservedOffset = 6;
inline constexpr size_t kTlvAreaLengthOffset = 12;
inline constexpr size_t kFirstTlvOffset = 14;
inline constexpr size_t kShortMessageSize = 12;   // poll and disk-information requests
inline constexpr size_t kFullMessageSize = 1470;  // hello, setup, blink requests; every response
inline constexpr size_t kFullFrameSize = kFrameHeaderSize + kFullMessageSize;  // 1492
inline constexpr size_t kTlvAreaCapacity = kFullMessageSize - kFirstTlvOffset;  // 1456
inline constexpr size_t kTlvWalkLimit = 1469;  // a TLV never starts at or beyond this offset
inline constexpr size_t kMaxPayload = 1492;    // 22 + 1492 = the largest Ethernet frame

enum class Opcode : uint16_t {
    HelloRequest = 1,
    HelloResponse = 2,
    BlinkRequest = 3,
    BlinkResponse = 4,
    SetupRequest = 5,
    SetupResponse = 6,
    PollRequest = 9,
    PollResponse = 10,
    DiskInfoRequest = 11,
    DiskInfoResponse = 12,
};

// "hello request", …; "unknown" for a code outside the table.
const char* opcodeName(uint16_t opcode);

// --- encoding --------------------------------------------------------------

// Writes the 22-byte header of a frame carrying payloadLength bytes: the
// destination (the multicast address when none is given), the source, the
// 802.3 length (payload + 8) and the SNAP header. False when out is shorter
// than 22 bytes or the payload does not fit an Ethernet frame.
bool encodeFrameHeader(std::span<uint8_t> out, const std::optional<MacAddress>& destination,
                       const MacAddress& source, size_t payloadLength);

// The whole frame: header and payload. Empty when the payload is longer than
// kMaxPayload.
std::vector<uint8_t> encodeFrame(const std::optional<MacAddress>& destination,
                                 const MacAddress& source, std::span<const uint8_t> payload);

struct MessageHeader {
    uint16_t version = kProtocolVersion;
    uint16_t opcode = 0;
    uint16_t length = 0;         // message length, header included
    uint16_t tlvAreaLength = 0;  // only in messages of 14 bytes or more
};

// Writes version, opcode, length and six zero reserved bytes, and the TLV
// area length when out has room for it (14 bytes or more). False when out is
// shorter than 12 bytes.
bool encodeMessageHeader(std::span<uint8_t> out, const MessageHeader& header);

// --- decoding --------------------------------------------------------------

// How the reader of a link judges one captured frame.
enum class FrameVerdict : uint8_t {
    Accept,           // ours: read returns it
    Runt,             // shorter than 34 bytes
    ForeignProtocol,  // bytes 14..21 differ from the expected SNAP header
    NotForUs,         // destination is neither our MAC nor the filter MAC
};
const char* frameVerdictName(FrameVerdict v);

// frame: the captured bytes; wireLength: the frame's length on the wire
// (at least frame.size()). Judged on what was captured only.
FrameVerdict classifyFrame(std::span<const uint8_t> frame, size_t wireLength, const MacAddress& ownMac,
                           const MacAddress& filterMac, const SnapHeader& snap);

// Result of decoding a frame as a setup message.
enum class DecodeStatus : uint8_t {
    Ok,
    Truncated,        // fewer bytes than the frame and message headers need
    ForeignProtocol,  // SNAP header is not the protocol's
    WrongVersion,     // message version is not 4
    ShortMessage,     // frame shorter than the caller's minimum
    WrongOpcode,      // opcode is not the expected one
};
const char* decodeStatusName(DecodeStatus s);

struct DecodedFrame {
    MacAddress destination{};
    MacAddress source{};
    uint16_t length8023 = 0;  // as sent; not trusted for anything
    SnapHeader snap{};
    MessageHeader header;            // tlvAreaLength is 0 when the message has no room for it
    std::span<const uint8_t> message;  // the payload: every byte from frame offset 22 on
};

// Decodes the headers of any frame of the protocol (at least 22 + 12 bytes).
// The length fields are read and kept, never used to size anything.
DecodeStatus decodeFrame(std::span<const uint8_t> frame, DecodedFrame& out);

// The response check every exchange makes: decodeFrame, then the frame is at
// least minFrameLength bytes, version 4 and the expected opcode. out is filled
// as far as it could be decoded, so a caller can trace version and opcode.
DecodeStatus decodeResponse(std::span<const uint8_t> frame, Opcode expected, DecodedFrame& out,
                            size_t minFrameLength = kFullFrameSize);

// "01-09-8A-00-00-01" (upper-case hexadecimal, dash-separated).
std::string macToString(const MacAddress& mac, char separator = '-');
// Reads 6 hexadecimal pairs separated by ':' or '-'; nullopt otherwise.
std::optional<MacAddress> macFromString(std::string_view text);

}  // namespace kto::link
