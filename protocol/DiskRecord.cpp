/*
 * Fixes the field order of a disk entry, shared by encoding and decoding, and names the record in
 * traces.
 */
#include "protocol/DiskRecord.h"

void moveEntryFields(kto::RawCursor& cursor, DiskEntry& e) {
    cursor.moveLe64(e.enclosureIndex);
    cursor.moveLe64(e.enclosurePosition);
    cursor.moveLe64(e.diskStatus);
}

bool DISKConfigDataReader::decode(std::span<const uint8_t> value) {
    return decodeAppending(value, "DISKConfigDataReader::decode", L"Disk record");
}
