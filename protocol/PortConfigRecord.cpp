/*
 * Converts the port configuration record between bytes and a tree of controllers, fault domains
 * and ports. One convertFields() per level serves both directions, with the cursor deciding which
 * way each field moves, so the order of the move calls is the wire layout. read() and write()
 * handle a level's own fields first and then its children, stopping once the cursor has failed.
 */
#include "protocol/PortConfigRecord.h"

#include "protocol/RecordDecode.h"
#include "trace/ArvTrace.h"

void PORTDataRawConverter::convertFields(kto::RawCursor& cursor) {
    if (!directionMatches(cursor)) return;
    // Tests the 29 bytes moved, not the 32 counted: a last port with exactly 29 bytes left is
    // complete.
    if (cursor.remaining() < kMovedSize) {  // all or nothing
        cursor.fail();
        return;
    }
    PortEntryFields& f = fields_;
    cursor.move(f.slotNumber);
    cursor.moveRaw32(f.ipv4Address);
    cursor.moveRaw32(f.ipv4Netmask);
    cursor.moveRaw32(f.ipv4Gateway);
    cursor.move(f.transportType);
    cursor.move(f.portLocation);
    cursor.move(f.slotPortNumber);
    cursor.move(f.configured);
    cursor.move(f.embedded);
    cursor.move(f.network);
    cursor.move(f.status);
    cursor.moveLe64(f.controllerIndex);
    cursor.move(f.cardModel);
}

uint64_t FAULTDomainDataRawConverter::rawSize() const {
    uint64_t size = kHeaderSize;
    for (const auto& port : ports_) size += port->rawSize();
    return size;
}

void FAULTDomainDataRawConverter::convertFields(kto::RawCursor& cursor) {
    if (!directionMatches(cursor)) return;
    if (cursor.remaining() < kHeaderSize) {
        cursor.fail();
        return;
    }
    FaultDomainHeaderFields& f = fields_;
    cursor.move(f.faultDomainId);
    cursor.moveRaw32(f.ipv4Address);
    cursor.moveRaw32(f.ipv4Netmask);
    cursor.moveRaw32(f.ipv4Gateway);
    cursor.move(f.portCount);
    cursor.move(f.transportType);
    cursor.move(f.embedded);
}

void FAULTDomainDataReader::read(kto::RawCursor& cursor) {
    convertFields(cursor);
    // The count is taken as signed, so 200 becomes -56 and no port is read.
    for (int i = 0; cursor.ok() && i < kto::signedCount(fields().portCount); ++i) {
        auto port = std::make_unique<PORTDataReader>();
        port->read(cursor);
        if (!cursor.ok()) break;
        ports_.push_back(std::move(port));
    }
}

void FAULTDomainDataWriter::addChild(std::unique_ptr<PORTDataWriter> port) {
    if (port) ports_.push_back(std::move(port));
}

void FAULTDomainDataWriter::write(kto::RawCursor& cursor) {
    // The count always comes from the children; a value set through fields() is overwritten.
    fields().portCount = static_cast<uint8_t>(ports_.size());
    convertFields(cursor);
    for (const auto& port : ports_) {
        if (!cursor.ok()) return;
        port->write(cursor);
    }
}

bool ZELPortConfigDataReader::decode(std::span<const uint8_t> value) {
    ZELPortConfigDataReader parsed;
    // The content is usually followed by the zero padding of the counted
    // size; whatever follows a complete record is not read.
    if (!kto::decodeRecord(parsed, value, "ZELPortConfigDataReader::decode", L"Port configuration record"))
        return false;
    // Controllers add up over several values while the count is replaced: after values with 2 and
    // then 1 controllers, controllers() holds 3 and count() is 1.
    takeOver(parsed);
    return true;
}

std::span<const uint8_t> ZELPortConfigDataWriter::encode() {
    // Ports are written back to back, so the uncounted bytes gather at the end. One controller
    // with one fault domain and two ports counts 1 + 1 + 16 + 64 = 82 bytes but writes 76, leaving
    // 6 zeros.
    setBuffer(std::vector<uint8_t>(rawSize(), 0));
    kto::RawCursor cursor = kto::RawCursor::forEncode(buffer());
    write(cursor);
    return buffer();
}
