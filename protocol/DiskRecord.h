#pragma once
#include <cstdint>
#include <span>

#include "protocol/CountedRecord.h"

// The disk record: an 8-byte entry count, then 24 bytes per entry: enclosure
// index, enclosure position, disk status, each 8 bytes least significant
// byte first.
struct DiskEntry {
    uint64_t enclosureIndex = 0;
    uint64_t enclosurePosition = 0;
    uint64_t diskStatus = 0;

    bool operator==(const DiskEntry&) const = default;
};

void moveEntryFields(kto::RawCursor& cursor, DiskEntry& e);

class DISKConfigRawConverter : public kto::CountedRecordConverter<DiskEntry, 24> {
public:
    using CountedRecordConverter::CountedRecordConverter;
};

class DISKConfigDataReader : public kto::CountedRecordReader<DISKConfigRawConverter> {
public:
    // Decodes the record at the start of a TLV value, appending its entries. A
    // value shorter than its count says is refused with a trace and adds
    // nothing; bytes after the entries are not read.
    bool decode(std::span<const uint8_t> value);
};
