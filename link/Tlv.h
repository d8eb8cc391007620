#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "link/Bytes.h"
#include "link/Frame.h"

// TLV framing of the setup messages: 1-byte type (0 ends the list), 2-byte
// big-endian value length, value; no gaps, no alignment.
namespace kto::link {

struct Tlv {
    uint8_t type = 0;
    uint16_t length = 0;              // as sent; value.size() == length always
    std::span<const uint8_t> value;   // lies wholly inside the received bytes
    size_t offset = 0;                // message offset of the type byte

    ByteReader reader() const { return ByteReader(value); }
};

// Why a TLV walk stopped.
enum class TlvStatus : uint8_t {
    Walking,    // not finished yet
    End,        // a type byte of 0
    Limit,      // the next TLV would start at or beyond offset 1469 or past the received bytes
    Truncated,  // a TLV's length or value runs past the received bytes; that TLV is not returned
};
const char* tlvStatusName(TlvStatus s);

// Walks the TLVs of one received message (the payload, from frame offset 22)
// from offset 14: stops at type 0, when the next TLV would start at or
// beyond offset 1469, or at the end of the received bytes. The TLV area
// length field is not used. A TLV whose value would run past the received
// bytes ends the walk as Truncated.
//
//   kto::link::TlvReader tlvs(message);
//   for (const kto::link::Tlv& tlv : tlvs) { ... }
//   if (tlvs.status() == kto::link::TlvStatus::Truncated) { ... }
class TlvReader {
public:
    explicit TlvReader(std::span<const uint8_t> message) : message_(message) {}
    static TlvReader fromFrame(std::span<const uint8_t> frame) {
        return TlvReader(frame.size() > kFrameHeaderSize ? frame.subspan(kFrameHeaderSize)
                                                         : std::span<const uint8_t>{});
    }

    // The next TLV, or false when the walk has stopped (see status()).
    bool next(Tlv& out);
    TlvStatus status() const { return status_; }
    // Message offset where the next TLV would start.
    size_t position() const { return pos_; }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Tlv;
        using difference_type = std::ptrdiff_t;
        using pointer = const Tlv*;
        using reference = const Tlv&;

        iterator() = default;
        explicit iterator(TlvReader* r) : reader_(r) { advance(); }
        reference operator*() const { return current_; }
        pointer operator->() const { return &current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator& a, std::default_sentinel_t) { return a.reader_ == nullptr; }

    private:
        void advance() {
            if (reader_ && !reader_->next(current_)) reader_ = nullptr;
        }
        TlvReader* reader_ = nullptr;
        Tlv current_;
    };
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    std::span<const uint8_t> message_;
    size_t pos_ = kFirstTlvOffset;
    TlvStatus status_ = TlvStatus::Walking;
};

// Builds one request message: zero-filled to its length, version 4, the
// opcode and the length in the header, then TLVs appended one after the
// other with the TLV area length kept up to date.
//
//   kto::link::MessageBuilder msg(kto::link::Opcode::BlinkRequest);
//   msg.addU8(1, code);
//   link.write(controllerMac, msg.bytes());
class MessageBuilder {
public:
    explicit MessageBuilder(Opcode opcode, uint16_t length = kFullMessageSize)
        : MessageBuilder(static_cast<uint16_t>(opcode), length) {}
    MessageBuilder(uint16_t opcode, uint16_t length);

    // Appends one TLV when the TLV area then stays within 1456 bytes and
    // within the message; otherwise leaves the message as it was and returns
    // false. A message of fewer than 14 bytes takes no TLVs.
    bool add(uint8_t type, std::span<const uint8_t> value);
    bool addU8(uint8_t type, uint8_t v);
    bool addLe16(uint8_t type, uint16_t v);
    bool addBe16(uint8_t type, uint16_t v);
    bool addLe32(uint8_t type, uint32_t v);
    bool addBe32(uint8_t type, uint32_t v);
    // Text as its bytes, no terminator.
    bool addText(uint8_t type, std::string_view text);

    uint16_t tlvAreaLength() const { return tlvAreaLength_; }
    // Free room in the TLV area, TLV headers included.
    size_t tlvRoom() const;
    std::span<const uint8_t> bytes() const { return message_; }
    std::span<uint8_t> mutableBytes() { return message_; }
    std::vector<uint8_t> take() && { return std::move(message_); }

private:
    std::vector<uint8_t> message_;
    uint16_t tlvAreaLength_ = 0;
};

}  // namespace kto::link
