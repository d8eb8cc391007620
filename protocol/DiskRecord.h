#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/RawConverter.h"

// The disk record: an 8-byte entry count, then 24 bytes per entry: enclosure
// index, enclosure position, disk status, each 8 bytes least significant
// byte first.
struct DiskEntry {
    uint64_t enclosureIndex = 0;
    uint64_t enclosurePosition = 0;
    uint64_t diskStatus = 0;

    bool operator==(const DiskEntry&) const = default;
};

class DISKConfigRawConverter : public RAWConverter {
public:
    static constexpr uint64_t kCountSize = 8;
    static constexpr uint64_t kEntrySize = 24;

    using RAWConverter::RAWConverter;
    uint64_t rawSize() const override { return kCountSize + kEntrySize * entries_.size(); }
    // Decoding appends the entries; a count that needs more bytes than are
    // left fails the cursor before anything is appended.
    void convertFields(kto::RawCursor& cursor) override;

    uint64_t count() const { return count_; }
    void setCount(uint64_t count) { count_ = count; }
    std::vector<DiskEntry>& entries() { return entries_; }
    const std::vector<DiskEntry>& entries() const { return entries_; }

private:
    uint64_t count_ = 0;
    std::vector<DiskEntry> entries_;
};

class DISKConfigDataReader : public DISKConfigRawConverter {
public:
    DISKConfigDataReader() : DISKConfigRawConverter(kDecode) {}
    void read(kto::RawCursor& cursor) override { convertFields(cursor); }

    // Decodes one whole TLV value, appending its entries. A value shorter or
    // longer than its count says is refused with a trace and adds nothing.
    bool decode(std::span<const uint8_t> value);
};
