#include "protocol/StepRecord.h"

#include "protocol/RecordDecode.h"

void CONFIGURATIONStepRawConverter::convertFields(kto::RawCursor& cursor) {
    if (!directionMatches(cursor)) return;
    cursor.moveLe64(count_);
    if (cursor.decoding()) {
        if (!cursor.ok() || count_ > cursor.remaining() / kEntrySize) {
            cursor.fail();
            return;
        }
        entries_.reserve(entries_.size() + count_);
        for (uint64_t i = 0; i < count_; ++i) {
            ConfigurationStepEntry& e = entries_.emplace_back();
            cursor.move(e.stepId);
            cursor.move(e.stepStatus);
        }
    } else {
        for (ConfigurationStepEntry& e : entries_) {
            cursor.move(e.stepId);
            cursor.move(e.stepStatus);
        }
    }
}

bool CONFIGURATIONStepReader::decode(std::span<const uint8_t> value) {
    CONFIGURATIONStepReader parsed;
    if (!kto::decodeWholeValue(parsed, value, "CONFIGURATIONStepReader::decode", L"Configuration step record"))
        return false;
    setCount(parsed.count());
    entries().insert(entries().end(), parsed.entries().begin(), parsed.entries().end());
    return true;
}
