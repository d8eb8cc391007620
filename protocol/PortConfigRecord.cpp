#include "protocol/PortConfigRecord.h"

#include "trace/ArvTrace.h"

namespace {

// Counts are signed bytes: 0 and 128..255 mean no children.
int signedCount(uint8_t count) { return static_cast<int8_t>(count); }

}  // namespace

void PORTDataRawConverter::convertFields(kto::RawCursor& cursor) {
    if (!directionMatches(cursor)) return;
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
    for (int i = 0; cursor.ok() && i < signedCount(fields().portCount); ++i) {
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
    fields().portCount = static_cast<uint8_t>(ports_.size());
    convertFields(cursor);
    for (const auto& port : ports_) {
        if (!cursor.ok()) return;
        port->write(cursor);
    }
}

uint64_t CONTROLLERPortDataRawConverter::rawSize() const {
    uint64_t size = 1;
    for (const auto* child : children_) size += child->rawSize();
    return size;
}

void CONTROLLERPortDataReader::read(kto::RawCursor& cursor) {
    convertFields(cursor);
    for (int i = 0; cursor.ok() && i < signedCount(count_); ++i) {
        auto faultDomain = std::make_unique<FAULTDomainDataReader>();
        faultDomain->read(cursor);
        if (!cursor.ok()) break;
        children_.push_back(faultDomain.get());
        owned_.push_back(std::move(faultDomain));
    }
}

void CONTROLLERPortDataWriter::addChild(FAULTDomainDataWriter* faultDomain) {
    if (faultDomain) children_.push_back(faultDomain);
}

void CONTROLLERPortDataWriter::write(kto::RawCursor& cursor) {
    count_ = static_cast<uint8_t>(children_.size());
    convertFields(cursor);
    for (auto* child : children_) {
        if (!cursor.ok()) return;
        child->write(cursor);
    }
}

uint64_t ZELPortConfigDataRawConverter::rawSize() const {
    uint64_t size = 1;
    for (const auto* child : children_) size += child->rawSize();
    return size;
}

void ZELPortConfigDataReader::read(kto::RawCursor& cursor) {
    convertFields(cursor);
    for (int i = 0; cursor.ok() && i < signedCount(count_); ++i) {
        auto controller = std::make_unique<CONTROLLERPortDataReader>();
        controller->read(cursor);
        if (!cursor.ok()) break;
        children_.push_back(controller.get());
        owned_.push_back(std::move(controller));
    }
}

bool ZELPortConfigDataReader::decode(std::span<const uint8_t> value) {
    ZELPortConfigDataReader parsed;
    kto::RawCursor cursor = kto::RawCursor::forDecode(value);
    parsed.read(cursor);
    if (!cursor.ok()) {
        KTO_TRACE(1, "ZELPortConfigDataReader::decode",
                  L"Port configuration record of %zu bytes refused: it ends inside an entry", value.size());
        return false;
    }
    // The content may be followed by the zero padding of the counted size,
    // and by nothing else.
    if (value.size() > parsed.rawSize()) {
        KTO_TRACE(1, "ZELPortConfigDataReader::decode",
                  L"Port configuration record of %zu bytes refused: its entries count %llu bytes", value.size(),
                  static_cast<unsigned long long>(parsed.rawSize()));
        return false;
    }
    count_ = parsed.count_;
    for (auto& controller : parsed.owned_) {
        children_.push_back(controller.get());
        owned_.push_back(std::move(controller));
    }
    return true;
}

void ZELPortConfigDataWriter::addChild(CONTROLLERPortDataWriter* controller) {
    if (controller) children_.push_back(controller);
}

void ZELPortConfigDataWriter::write(kto::RawCursor& cursor) {
    count_ = static_cast<uint8_t>(children_.size());
    convertFields(cursor);
    for (auto* child : children_) {
        if (!cursor.ok()) return;
        child->write(cursor);
    }
}

std::span<const uint8_t> ZELPortConfigDataWriter::encode() {
    setBuffer(std::vector<uint8_t>(rawSize(), 0));
    kto::RawCursor cursor = kto::RawCursor::forEncode(buffer());
    write(cursor);
    return buffer();
}
