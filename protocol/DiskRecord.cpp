#include "protocol/DiskRecord.h"

#include "protocol/RecordDecode.h"

void DISKConfigRawConverter::convertFields(kto::RawCursor& cursor) {
    if (!directionMatches(cursor)) return;
    cursor.moveLe64(count_);
    if (cursor.decoding()) {
        if (!cursor.ok() || count_ > cursor.remaining() / kEntrySize) {
            cursor.fail();
            return;
        }
        entries_.reserve(entries_.size() + count_);
        for (uint64_t i = 0; i < count_; ++i) {
            DiskEntry& e = entries_.emplace_back();
            cursor.moveLe64(e.enclosureIndex);
            cursor.moveLe64(e.enclosurePosition);
            cursor.moveLe64(e.diskStatus);
        }
    } else {
        for (DiskEntry& e : entries_) {
            cursor.moveLe64(e.enclosureIndex);
            cursor.moveLe64(e.enclosurePosition);
            cursor.moveLe64(e.diskStatus);
        }
    }
}

bool DISKConfigDataReader::decode(std::span<const uint8_t> value) {
    DISKConfigDataReader parsed;
    if (!kto::decodeWholeValue(parsed, value, "DISKConfigDataReader::decode", L"Disk record")) return false;
    setCount(parsed.count());
    entries().insert(entries().end(), parsed.entries().begin(), parsed.entries().end());
    return true;
}
