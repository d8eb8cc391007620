#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/RawConverter.h"

// The configuration step record: an 8-byte entry count (least significant
// byte first), then 2 bytes per entry: step id, step status.
struct ConfigurationStepEntry {
    uint8_t stepId = 0;
    uint8_t stepStatus = 0;

    bool operator==(const ConfigurationStepEntry&) const = default;
};

class CONFIGURATIONStepRawConverter : public RAWConverter {
public:
    static constexpr uint64_t kCountSize = 8;
    static constexpr uint64_t kEntrySize = 2;

    using RAWConverter::RAWConverter;
    uint64_t rawSize() const override { return kCountSize + kEntrySize * entries_.size(); }
    // Decoding appends the entries; a count that needs more bytes than are
    // left fails the cursor before anything is appended.
    void convertFields(kto::RawCursor& cursor) override;

    uint64_t count() const { return count_; }
    void setCount(uint64_t count) { count_ = count; }
    std::vector<ConfigurationStepEntry>& entries() { return entries_; }
    const std::vector<ConfigurationStepEntry>& entries() const { return entries_; }

private:
    uint64_t count_ = 0;
    std::vector<ConfigurationStepEntry> entries_;
};

class CONFIGURATIONStepReader : public CONFIGURATIONStepRawConverter {
public:
    CONFIGURATIONStepReader() : CONFIGURATIONStepRawConverter(kDecode) {}
    void read(kto::RawCursor& cursor) override { convertFields(cursor); }

    // Decodes one whole TLV value, appending its entries. A value shorter or
    // longer than its count says is refused with a trace and adds nothing.
    bool decode(std::span<const uint8_t> value);
};
