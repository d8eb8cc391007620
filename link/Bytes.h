#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Bounded cursors over byte spans: every read or write checks what is left.
// A read past the end fails the whole cursor (ok() turns false and stays
// false); failed reads return 0 or an empty span and never touch memory
// outside the span, so a decoder may read a run of fields and test ok() once.
namespace kto::link {

class ByteReader {
public:
    constexpr ByteReader() = default;
    constexpr explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    constexpr size_t size() const { return data_.size(); }
    constexpr size_t position() const { return pos_; }
    constexpr size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    constexpr bool ok() const { return ok_; }
    constexpr bool atEnd() const { return remaining() == 0; }
    constexpr bool has(size_t n) const { return ok_ && n <= data_.size() - pos_; }

    constexpr uint8_t u8() {
        if (!take(1)) return 0;
        return data_[pos_ - 1];
    }
    constexpr uint16_t be16() {
        if (!take(2)) return 0;
        return static_cast<uint16_t>(data_[pos_ - 2] << 8 | data_[pos_ - 1]);
    }
    constexpr uint16_t le16() {
        if (!take(2)) return 0;
        return static_cast<uint16_t>(data_[pos_ - 1] << 8 | data_[pos_ - 2]);
    }
    constexpr uint32_t be32() {
        if (!take(4)) return 0;
        const uint8_t* p = &data_[pos_ - 4];
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    constexpr uint32_t le32() {
        if (!take(4)) return 0;
        const uint8_t* p = &data_[pos_ - 4];
        return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    constexpr uint64_t le64() {
        if (!has(8)) return fail64();
        uint64_t lo = le32();
        uint64_t hi = le32();
        return hi << 32 | lo;
    }
    // The next n bytes; an empty span (and a failed cursor) when fewer remain.
    constexpr std::span<const uint8_t> bytes(size_t n) {
        if (!take(n)) return {};
        return data_.subspan(pos_ - n, n);
    }
    // Copies exactly out.size() bytes, or fails and zero-fills out.
    bool copy(std::span<uint8_t> out) {
        auto src = bytes(out.size());
        if (!ok_) {
            if (!out.empty()) std::memset(out.data(), 0, out.size());
            return false;
        }
        if (!out.empty()) std::memcpy(out.data(), src.data(), out.size());
        return true;
    }
    constexpr bool skip(size_t n) { return take(n); }
    // Moves to an absolute position within the span (the end included).
    constexpr bool seek(size_t pos) {
        if (!ok_ || pos > data_.size()) return ok_ = false;
        pos_ = pos;
        return true;
    }
    // A reader over the next n bytes; this cursor moves past them.
    constexpr ByteReader sub(size_t n) { return ByteReader(bytes(n), ok_); }
    constexpr std::span<const uint8_t> rest() const {
        return ok_ ? data_.subspan(pos_) : std::span<const uint8_t>{};
    }

private:
    constexpr ByteReader(std::span<const uint8_t> data, bool ok) : data_(data), ok_(ok) {}
    constexpr bool take(size_t n) {
        if (!has(n)) return ok_ = false;
        pos_ += n;
        return true;
    }
    constexpr uint64_t fail64() {
        ok_ = false;
        return 0;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    constexpr explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}

    constexpr size_t size() const { return out_.size(); }
    constexpr size_t position() const { return pos_; }
    constexpr size_t remaining() const { return ok_ ? out_.size() - pos_ : 0; }
    constexpr bool ok() const { return ok_; }
    constexpr bool has(size_t n) const { return ok_ && n <= out_.size() - pos_; }

    constexpr bool u8(uint8_t v) {
        if (!take(1)) return false;
        out_[pos_ - 1] = v;
        return true;
    }
    constexpr bool be16(uint16_t v) {
        if (!take(2)) return false;
        out_[pos_ - 2] = static_cast<uint8_t>(v >> 8);
        out_[pos_ - 1] = static_cast<uint8_t>(v);
        return true;
    }
    constexpr bool le16(uint16_t v) {
        if (!take(2)) return false;
        out_[pos_ - 2] = static_cast<uint8_t>(v);
        out_[pos_ - 1] = static_cast<uint8_t>(v >> 8);
        return true;
    }
    constexpr bool be32(uint32_t v) {
        if (!take(4)) return false;
        for (int i = 0; i < 4; ++i) out_[pos_ - 4 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        return true;
    }
    constexpr bool le32(uint32_t v) {
        if (!take(4)) return false;
        for (int i = 0; i < 4; ++i) out_[pos_ - 4 + i] = static_cast<uint8_t>(v >> (8 * i));
        return true;
    }
    constexpr bool le64(uint64_t v) {
        if (!has(8)) return ok_ = false;
        le32(static_cast<uint32_t>(v));
        return le32(static_cast<uint32_t>(v >> 32));
    }
    bool bytes(std::span<const uint8_t> v) {
        if (!take(v.size())) return false;
        if (!v.empty()) std::memcpy(out_.data() + pos_ - v.size(), v.data(), v.size());
        return true;
    }
    bool zeros(size_t n) {
        if (!take(n)) return false;
        if (n) std::memset(out_.data() + pos_ - n, 0, n);
        return true;
    }
    constexpr bool skip(size_t n) { return take(n); }
    constexpr bool seek(size_t pos) {
        if (!ok_ || pos > out_.size()) return ok_ = false;
        pos_ = pos;
        return true;
    }
    constexpr std::span<uint8_t> written() const { return out_.first(pos_); }

private:
    constexpr bool take(size_t n) {
        if (!has(n)) return ok_ = false;
        pos_ += n;
        return true;
    }

    std::span<uint8_t> out_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace kto::link
