/*
 * Reads and builds messages whose body is a run of type, length and value entries. The reader
 * keeps an offset and a status between calls, and once the status leaves Walking further calls
 * return false. The builder tracks how much of its TLV area is used and rewrites that length in
 * the message after each append, so bytes() can be read at any point.
 */
#include "link/Tlv.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kto::link {

const char* tlvStatusName(TlvStatus s) {
    switch (s) {
        case TlvStatus::Walking: return "walking";
        case TlvStatus::End: return "end";
        case TlvStatus::Limit: return "limit";
        case TlvStatus::Truncated: return "truncated";
    }
    return "unknown";
}

bool TlvReader::next(Tlv& out) {
    if (status_ != TlvStatus::Walking) return false;
    // A last TLV that ends flush with the message leaves pos_ equal to its size, so that walk ends
    // as Limit, not Truncated.
    if (pos_ >= kTlvWalkLimit || pos_ >= message_.size()) {
        status_ = TlvStatus::Limit;
        return false;
    }
    ByteReader r(message_);
    r.seek(pos_);
    uint8_t type = r.u8();
    if (type == 0) {
        status_ = TlvStatus::End;
        return false;
    }
    uint16_t length = r.be16();
    auto value = r.bytes(length);
    // One check covers both reads. Neither out nor pos_ has changed yet, so position() stays at
    // the TLV that did not fit.
    if (!r.ok()) {
        status_ = TlvStatus::Truncated;
        return false;
    }
    out = Tlv{type, length, value, pos_};
    pos_ = r.position();
    return true;
}

MessageBuilder::MessageBuilder(uint16_t opcode, uint16_t length) : message_(length, 0) {
    encodeMessageHeader(message_, MessageHeader{kProtocolVersion, opcode, length, 0});
}

size_t MessageBuilder::tlvRoom() const {
    // The subtraction below is unsigned and would wrap for a shorter message. With 6 bytes after
    // the offset, one TLV with a 3-byte value (3 + 3) fills the area.
    if (message_.size() < kFirstTlvOffset) return 0;
    size_t capacity = std::min(kTlvAreaCapacity, message_.size() - kFirstTlvOffset);
    return capacity - tlvAreaLength_;
}

bool MessageBuilder::add(uint8_t type, std::span<const uint8_t> value) {
    if (value.size() > std::numeric_limits<uint16_t>::max()) return false;
    size_t need = 3 + value.size();
    // Checked before the first write, so a refusal leaves the message unchanged. A one-byte value
    // needs 3 + 1 = 4 bytes.
    if (need > tlvRoom()) return false;
    ByteWriter w(message_);
    w.seek(kFirstTlvOffset + tlvAreaLength_);
    w.u8(type);
    w.be16(static_cast<uint16_t>(value.size()));
    w.bytes(value);
    tlvAreaLength_ = static_cast<uint16_t>(tlvAreaLength_ + need);
    ByteWriter h(message_);
    h.seek(kTlvAreaLengthOffset);
    h.be16(tlvAreaLength_);
    return w.ok() && h.ok();
}

bool MessageBuilder::addU8(uint8_t type, uint8_t v) { return add(type, std::span<const uint8_t>(&v, 1)); }

bool MessageBuilder::addLe16(uint8_t type, uint16_t v) {
    uint8_t b[2];
    ByteWriter(b).le16(v);
    return add(type, b);
}

bool MessageBuilder::addBe16(uint8_t type, uint16_t v) {
    uint8_t b[2];
    ByteWriter(b).be16(v);
    return add(type, b);
}

bool MessageBuilder::addLe32(uint8_t type, uint32_t v) {
    uint8_t b[4];
    ByteWriter(b).le32(v);
    return add(type, b);
}

bool MessageBuilder::addBe32(uint8_t type, uint32_t v) {
    uint8_t b[4];
    ByteWriter(b).be32(v);
    return add(type, b);
}

bool MessageBuilder::addText(uint8_t type, std::string_view text) {
    return add(type, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace kto::link
