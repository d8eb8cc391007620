// Every record decoder on arbitrary TLV values: the port configuration tree
// (with its fault-domain and port entries turned into their public records),
// the configuration step record and the disk record. Nothing is read outside
// the value; a value refused adds nothing; a value taken encodes back to the
// bytes it was decoded from (bytes after a complete record are not read).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/QuietTrace.h"
#include "protocol/DiskRecord.h"
#include "protocol/KTOPortConfig.h"
#include "protocol/PortConfigRecord.h"
#include "protocol/StepRecord.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Counts are signed bytes: 128..255 mean no children, like 0.
size_t children(uint8_t count) { return count < 128 ? count : 0; }

void portRecord(std::span<const uint8_t> value) {
    ZELPortConfigDataReader reader;
    if (!reader.decode(value)) {
        check(reader.controllers().empty() && reader.count() == 0);
        return;
    }

    // The same tree through the writers.
    std::vector<std::unique_ptr<FAULTDomainDataWriter>> domains;
    std::vector<std::unique_ptr<CONTROLLERPortDataWriter>> controllers;
    ZELPortConfigDataWriter writer;
    size_t ports = 0;
    // A writer counts what it holds, so only records whose counts are what
    // they hold come back byte for byte.
    bool canonical = reader.count() < 128;
    for (const auto* c : reader.controllers()) {
        auto cw = std::make_unique<CONTROLLERPortDataWriter>();
        check(c->faultDomains().size() == children(c->count()));
        canonical = canonical && c->count() < 128;
        for (const auto* fd : c->faultDomains()) {
            auto fw = std::make_unique<FAULTDomainDataWriter>();
            fw->fields() = fd->fields();
            check(fd->ports().size() == children(fd->fields().portCount));
            canonical = canonical && fd->fields().portCount < 128;
            for (const auto& p : fd->ports()) {
                auto pw = std::make_unique<PORTDataWriter>();
                pw->fields() = p->fields();
                fw->addChild(std::move(pw));
                ++ports;
            }
            CktoFaultDomainConfigData record;
            record = *fd;
            check(record.getNumberOfPorts() == static_cast<int32_t>(fd->ports().size()));
            cw->addChild(fw.get());
            domains.push_back(std::move(fw));
        }
        writer.addChild(cw.get());
        controllers.push_back(std::move(cw));
    }
    check(reader.controllers().size() == children(reader.count()));
    const std::span<const uint8_t> encoded = writer.encode();
    check(encoded.size() == reader.rawSize());
    // Ports move 29 bytes and count 32: the content is the counted size less
    // 3 bytes a port, and it must come back byte for byte.
    const size_t content = encoded.size() - 3 * ports;
    check(content <= value.size());
    if (canonical) check(std::memcmp(encoded.data(), value.data(), content) == 0);
}

template <class Reader, class Converter>
void countedRecord(std::span<const uint8_t> value) {
    constexpr uint64_t entrySize = Converter::kEntrySize;
    Reader reader;
    if (!reader.decode(value)) {
        check(reader.entries().empty());
        return;
    }
    check(reader.entries().size() == reader.count());
    // Bytes after the entries are left unread; the entries themselves come
    // back byte for byte.
    check(value.size() >= 8 + entrySize * reader.count());
    Converter again(RAWConverter::kEncode);
    again.entries() = reader.entries();
    again.setCount(reader.count());
    std::vector<uint8_t> encoded(again.rawSize());
    kto::RawCursor out = kto::RawCursor::forEncode(encoded);
    again.convertFields(out);
    check(out.ok() && std::memcmp(encoded.data(), value.data(), encoded.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    if (size == 0 || size > 65536) return 0;
    const std::span<const uint8_t> value(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: portRecord(value); break;
        case 1: countedRecord<CONFIGURATIONStepReader, CONFIGURATIONStepRawConverter>(value); break;
        default: countedRecord<DISKConfigDataReader, DISKConfigRawConverter>(value); break;
    }
    return 0;
}
