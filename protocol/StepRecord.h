#pragma once
#include <cstdint>
#include <span>

#include "protocol/CountedRecord.h"

// The configuration step record: an 8-byte entry count (least significant
// byte first), then 2 bytes per entry: step id, step status.
struct ConfigurationStepEntry {
    uint8_t stepId = 0;
    uint8_t stepStatus = 0;

    bool operator==(const ConfigurationStepEntry&) const = default;
};

void moveEntryFields(kto::RawCursor& cursor, ConfigurationStepEntry& e);

class CONFIGURATIONStepRawConverter : public kto::CountedRecordConverter<ConfigurationStepEntry, 2> {
public:
    using CountedRecordConverter::CountedRecordConverter;
};

class CONFIGURATIONStepReader : public kto::CountedRecordReader<CONFIGURATIONStepRawConverter> {
public:
    // Decodes the record at the start of a TLV value, appending its entries. A
    // value shorter than its count says is refused with a trace and adds
    // nothing; bytes after the entries are not read.
    bool decode(std::span<const uint8_t> value);
};
