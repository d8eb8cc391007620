#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/RawConverter.h"
#include "protocol/RecordDecode.h"

namespace kto {

// A record of an 8-byte entry count (least significant byte first) followed
// by that many fixed-size entries. Entry's fields are moved by a
// moveEntryFields(RawCursor&, Entry&) found next to Entry.
template <class Entry, uint64_t EntrySize>
class CountedRecordConverter : public RAWConverter {
public:
    static constexpr uint64_t kCountSize = 8;
    static constexpr uint64_t kEntrySize = EntrySize;

    using RAWConverter::RAWConverter;
    uint64_t rawSize() const override { return kCountSize + kEntrySize * entries_.size(); }
    // Decoding appends the entries; a count that needs more bytes than are
    // left fails the cursor before anything is appended.
    void convertFields(RawCursor& cursor) override {
        if (!directionMatches(cursor)) return;
        cursor.moveLe64(count_);
        if (cursor.decoding()) {
            if (!cursor.ok() || count_ > cursor.remaining() / kEntrySize) {
                cursor.fail();
                return;
            }
            entries_.reserve(entries_.size() + count_);
            for (uint64_t i = 0; i < count_; ++i) moveEntryFields(cursor, entries_.emplace_back());
        } else {
            for (Entry& e : entries_) moveEntryFields(cursor, e);
        }
    }

    uint64_t count() const { return count_; }
    void setCount(uint64_t count) { count_ = count; }
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    uint64_t count_ = 0;
    std::vector<Entry> entries_;
};

// The reading side of Converter (a CountedRecordConverter).
template <class Converter>
class CountedRecordReader : public Converter {
public:
    CountedRecordReader() : Converter(RAWConverter::kDecode) {}
    void read(RawCursor& cursor) override { this->convertFields(cursor); }

protected:
    // Decodes the record at the start of a TLV value, appending its entries.
    // A value shorter than its count says is refused with a trace naming
    // `what` and adds nothing; bytes after the entries are not read.
    bool decodeAppending(std::span<const uint8_t> value, const char* function, const wchar_t* what) {
        CountedRecordReader parsed;
        if (!decodeRecord(parsed, value, function, what)) return false;
        this->setCount(parsed.count());
        this->entries().insert(this->entries().end(), parsed.entries().begin(), parsed.entries().end());
        return true;
    }
};

}  // namespace kto
