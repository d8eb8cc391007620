/*
 * Reads an entry as id, then status, and leaves count and length checks to the shared reader.
 */
#include "protocol/StepRecord.h"

void moveEntryFields(kto::RawCursor& cursor, ConfigurationStepEntry& e) {
    cursor.move(e.stepId);
    cursor.move(e.stepStatus);
}

bool CONFIGURATIONStepReader::decode(std::span<const uint8_t> value) {
    return decodeAppending(value, "CONFIGURATIONStepReader::decode", L"Configuration step record");
}
