#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// The common base of the structured TLV value codecs and the cursor they move
// through a record. A codec describes its record level once, in
// convertFields; the cursor's direction decides whether each field is copied
// from the bytes into the member (decode) or from the member into the bytes
// (encode).
namespace kto {

// A bounded, two-way cursor over one record buffer. Every move checks what is
// left: a field that does not fit fails the cursor for good (ok() turns false)
// and leaves both the member and the bytes untouched, so a decoder can move a
// run of fields and test ok() once. It never reads or writes outside its span.
class RawCursor {
public:
    static RawCursor forDecode(std::span<const uint8_t> in) { return RawCursor(in.data(), nullptr, in.size()); }
    static RawCursor forEncode(std::span<uint8_t> out) { return RawCursor(out.data(), out.data(), out.size()); }

    bool decoding() const { return out_ == nullptr; }
    bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
    void fail() { ok_ = false; }

    // One byte.
    void move(uint8_t& v) {
        if (!take(1)) return;
        if (out_) out_[pos_ - 1] = v;
        else v = in_[pos_ - 1];
    }
    // Four bytes kept exactly as they stand (an IPv4 address: the 32-bit
    // member holds the network-order bytes in memory order).
    void moveRaw32(uint32_t& v) {
        if (!take(4)) return;
        if (out_) std::memcpy(out_ + pos_ - 4, &v, 4);
        else std::memcpy(&v, in_ + pos_ - 4, 4);
    }
    // Eight bytes, least significant first.
    void moveLe64(uint64_t& v) {
        if (!take(8)) return;
        if (out_) {
            for (int i = 0; i < 8; ++i) out_[pos_ - 8 + i] = static_cast<uint8_t>(v >> (8 * i));
        } else {
            uint64_t r = 0;
            for (int i = 7; i >= 0; --i) r = r << 8 | in_[pos_ - 8 + i];
            v = r;
        }
    }

private:
    RawCursor(const uint8_t* in, uint8_t* out, size_t size) : in_(in), out_(out), size_(size) {}
    bool take(size_t n) {
        if (!ok_ || n > size_ - pos_) return ok_ = false;
        pos_ += n;
        return true;
    }

    const uint8_t* in_;
    uint8_t* out_;  // null when decoding
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kto

// Base of every record codec. Mode 1 decodes (bytes to fields); any other
// mode encodes (fields to bytes). A cursor whose direction disagrees with the
// mode fails without moving.
class RAWConverter {
public:
    static constexpr int32_t kDecode = 1;
    static constexpr int32_t kEncode = 0;

    explicit RAWConverter(int32_t mode) : mode_(mode) {}
    RAWConverter(const RAWConverter&) = delete;
    RAWConverter& operator=(const RAWConverter&) = delete;
    virtual ~RAWConverter() = default;

    // Counted size in bytes of this level and everything below it.
    virtual uint64_t rawSize() const = 0;
    // Moves the fields of this level only.
    virtual void convertFields(kto::RawCursor& cursor) = 0;
    // Writers override write, readers override read; the other does nothing.
    virtual void write(kto::RawCursor&) {}
    virtual void read(kto::RawCursor&) {}

    int32_t mode() const { return mode_; }
    bool decodeMode() const { return mode_ == kDecode; }

    // A buffer handed to the codec to keep; released with the codec.
    void setBuffer(std::vector<uint8_t> buffer) { buffer_ = std::move(buffer); }
    const std::vector<uint8_t>& buffer() const { return buffer_; }
    std::vector<uint8_t>& buffer() { return buffer_; }

protected:
    // True when the cursor may move this codec's fields; fails it otherwise.
    bool directionMatches(kto::RawCursor& cursor) const {
        if (cursor.decoding() != decodeMode()) {
            cursor.fail();
            return false;
        }
        return cursor.ok();
    }

private:
    int32_t mode_;
    std::vector<uint8_t> buffer_;
};
