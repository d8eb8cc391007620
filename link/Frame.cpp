/*
 * Encodes and decodes the setup protocol's frames, and converts MAC addresses to and from text.
 * Outgoing frames get their header from encodeFrameHeader, while encodeMessageHeader fills the
 * start of the payload separately. For incoming bytes, classifyFrame is a cheap filter on SNAP
 * header and destination, decodeFrame parses both headers, and decodeResponse adds the length and
 * opcode checks. The functions share no mutable state.
 */
#include "link/Frame.h"

#include <algorithm>
#include <cstring>

#include "link/Bytes.h"

namespace kto::link {

const char* opcodeName(uint16_t opcode) {
    // Opcode has a fixed underlying type, so casting any uint16_t is valid; values without a case,
    // such as 7 and 8, reach the final return.
    switch (static_cast<Opcode>(opcode)) {
        case Opcode::HelloRequest: return "hello request";
        case Opcode::HelloResponse: return "hello response";
        case Opcode::BlinkRequest: return "blink request";
        case Opcode::BlinkResponse: return "blink response";
        case Opcode::SetupRequest: return "setup request";
        case Opcode::SetupResponse: return "setup response";
        case Opcode::PollRequest: return "configuration status poll request";
        case Opcode::PollResponse: return "configuration status poll response";
        case Opcode::DiskInfoRequest: return "disk information request";
        case Opcode::DiskInfoResponse: return "disk information response";
    }
    return "unknown";
}

bool encodeFrameHeader(std::span<uint8_t> out, const std::optional<MacAddress>& destination,
                       const MacAddress& source, size_t payloadLength) {
    if (out.size() < kFrameHeaderSize || payloadLength > kMaxPayload) return false;
    ByteWriter w(out);
    w.bytes(destination ? *destination : kMulticastMac);
    w.bytes(source);
    // The 802.3 length counts the SNAP header but not the addresses or the field itself: a
    // 1470-byte payload gives 1478.
    w.be16(static_cast<uint16_t>(payloadLength + kSnapHeader.size()));
    w.bytes(kSnapHeader);
    return w.ok();
}

std::vector<uint8_t> encodeFrame(const std::optional<MacAddress>& destination, const MacAddress& source,
                                 std::span<const uint8_t> payload) {
    // An empty vector means refusal only, since an empty payload still yields a 22-byte frame.
    if (payload.size() > kMaxPayload) return {};
    std::vector<uint8_t> frame(kFrameHeaderSize + payload.size());
    encodeFrameHeader(frame, destination, source, payload.size());
    if (!payload.empty()) std::memcpy(frame.data() + kFrameHeaderSize, payload.data(), payload.size());
    return frame;
}

// header.length is written as given and not checked against out, so the caller must set it to
// match the message.
bool encodeMessageHeader(std::span<uint8_t> out, const MessageHeader& header) {
    if (out.size() < kShortMessageSize) return false;
    ByteWriter w(out);
    w.be16(header.version);
    w.be16(header.opcode);
    w.be16(header.length);
    w.zeros(6);
    if (out.size() >= kFirstTlvOffset) w.be16(header.tlvAreaLength);
    return w.ok();
}

const char* frameVerdictName(FrameVerdict v) {
    switch (v) {
        case FrameVerdict::Accept: return "accept";
        case FrameVerdict::Runt: return "runt";
        case FrameVerdict::ForeignProtocol: return "foreign protocol";
        case FrameVerdict::NotForUs: return "not for us";
    }
    return "unknown";
}

FrameVerdict classifyFrame(std::span<const uint8_t> frame, size_t wireLength, const MacAddress& ownMac,
                           const MacAddress& filterMac, const SnapHeader& snap) {
    // The length test is on the wire length, but every byte compared must
    // have been captured.
    if (wireLength < kMinAcceptedFrame || frame.size() < kFrameHeaderSize) return FrameVerdict::Runt;
    // The 22-byte check above keeps this 8-byte comparison from offset 14 inside the frame.
    if (!std::equal(snap.begin(), snap.end(), frame.begin() + kSnapOffset)) return FrameVerdict::ForeignProtocol;
    auto dst = frame.first(6);
    if (!std::equal(dst.begin(), dst.end(), ownMac.begin()) && !std::equal(dst.begin(), dst.end(), filterMac.begin()))
        return FrameVerdict::NotForUs;
    return FrameVerdict::Accept;
}

const char* decodeStatusName(DecodeStatus s) {
    switch (s) {
        case DecodeStatus::Ok: return "ok";
        case DecodeStatus::Truncated: return "truncated";
        case DecodeStatus::ForeignProtocol: return "foreign protocol";
        case DecodeStatus::WrongVersion: return "wrong version";
        case DecodeStatus::ShortMessage: return "short message";
        case DecodeStatus::WrongOpcode: return "wrong opcode";
    }
    return "unknown";
}

DecodeStatus decodeFrame(std::span<const uint8_t> frame, DecodedFrame& out) {
    // Resets out so that no field from an earlier frame survives an early return.
    out = DecodedFrame{};
    ByteReader r(frame);
    // The reader's failure is sticky and copy zero-fills on failure, so one ok() test after the
    // run covers all four fields.
    r.copy(out.destination);
    r.copy(out.source);
    out.length8023 = r.be16();
    r.copy(out.snap);
    if (!r.ok()) return DecodeStatus::Truncated;
    // message is a view into frame, so the caller's buffer must outlive any use of it.
    out.message = r.rest();

    ByteReader m(out.message);
    out.header.version = m.be16();
    out.header.opcode = m.be16();
    out.header.length = m.be16();
    m.skip(6);  // reserved: ignored in what we receive
    if (!m.ok()) {
        // Drops half-read fields. The zeros are explicit because a default MessageHeader has
        // version 4 and would look valid.
        out.header = MessageHeader{0, 0, 0, 0};
        return DecodeStatus::Truncated;
    }
    // A message of 12 or 13 bytes is still valid and keeps tlvAreaLength at 0.
    if (m.has(2)) out.header.tlvAreaLength = m.be16();
    // Protocol and version are judged only after all fields are stored, so a caller can still
    // trace a rejected frame.
    if (out.snap != kSnapHeader) return DecodeStatus::ForeignProtocol;
    if (out.header.version != kProtocolVersion) return DecodeStatus::WrongVersion;
    return DecodeStatus::Ok;
}

DecodeStatus decodeResponse(std::span<const uint8_t> frame, Opcode expected, DecodedFrame& out,
                            size_t minFrameLength) {
    DecodeStatus s = decodeFrame(frame, out);
    if (s != DecodeStatus::Ok) return s;
    // Length is tested before opcode, so a short frame with the wrong opcode reports ShortMessage.
    // With the default minimum, anything under 1492 bytes stops here.
    if (frame.size() < minFrameLength) return DecodeStatus::ShortMessage;
    if (out.header.opcode != static_cast<uint16_t>(expected)) return DecodeStatus::WrongOpcode;
    return DecodeStatus::Ok;
}

std::string macToString(const MacAddress& mac, char separator) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(17);
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i) s.push_back(separator);
        // High nibble first: 0x8A gives '8' then 'A'.
        s.push_back(kHex[mac[i] >> 4]);
        s.push_back(kHex[mac[i] & 0xF]);
    }
    return s;
}

std::optional<MacAddress> macFromString(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Six pairs and five separators make 17 characters; this check also makes the fixed indexes
    // below safe to read.
    if (text.size() != 17) return std::nullopt;
    MacAddress mac{};
    char sep = text[2];
    // The first separator sets the one required throughout, so mixing ':' and '-' is rejected.
    if (sep != ':' && sep != '-') return std::nullopt;
    for (size_t i = 0; i < 6; ++i) {
        int hi = hex(text[i * 3]), lo = hex(text[i * 3 + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Pair i starts at i * 3, so the last pair ends at index 16 and has no separator after it
        // to test.
        if (i < 5 && text[i * 3 + 2] != sep) return std::nullopt;
        mac[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return mac;
}

}  // namespace kto::link
