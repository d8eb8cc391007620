/*
 * Checks the codecs for port configuration, step and disk records against byte strings written out
 * by hand. Port cases are nested plain vectors: encode() turns such a description into writer
 * objects and bytes, describe() turns a decoded reader back into one, and sameShape() compares the
 * two. Step and disk rows pair bytes with the entries expected from them. Refused input has to
 * leave a new reader empty, while bytes after a complete record are ignored. Further tests cover
 * repeated decoding, cursors of the wrong direction, and a write followed by a read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/DiskRecord.h"
#include "protocol/PortConfigRecord.h"
#include "protocol/StepRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes zeros(size_t n) { return Bytes(n, 0); }

// Copies the four bytes in address order, so the memory layout is the same on a host of either
// byte order: ip(10, 1, 2, 3) is stored as 10, 1, 2, 3, although as a number it is 0x0302010A on a
// little-endian host.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// ---- port configuration record: a plain description of the tree ---------

struct FaultDomainShape {
    FaultDomainHeaderFields header;
    std::vector<PortEntryFields> ports;
};
using ControllerShape = std::vector<FaultDomainShape>;
using RecordShape = std::vector<ControllerShape>;

bool sameShape(const RecordShape& a, const RecordShape& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t j = 0; j < a[i].size(); ++j)
            if (!(a[i][j].header == b[i][j].header) || a[i][j].ports != b[i][j].ports) return false;
    }
    return true;
}

// Controllers and fault domains are handed to their parents as raw pointers, so the two vectors
// own them and are declared before top to outlive it. Port writers are moved into their fault
// domain instead. Growing a vector moves its unique_ptrs but not the writers already linked.
Bytes encode(const RecordShape& spec) {
    std::vector<std::unique_ptr<FAULTDomainDataWriter>> faultDomains;
    std::vector<std::unique_ptr<CONTROLLERPortDataWriter>> controllers;
    ZELPortConfigDataWriter top;
    for (const ControllerShape& c : spec) {
        // This reference is used only until the next emplace_back on the same vector, which could
        // move the slot it refers to; the same holds for fw.
        auto& cw = controllers.emplace_back(std::make_unique<CONTROLLERPortDataWriter>());
        for (const FaultDomainShape& fd : c) {
            auto& fw = faultDomains.emplace_back(std::make_unique<FAULTDomainDataWriter>());
            fw->fields() = fd.header;
            for (const PortEntryFields& p : fd.ports) {
                auto pw = std::make_unique<PORTDataWriter>();
                pw->fields() = p;
                fw->addChild(std::move(pw));
            }
            cw->addChild(fw.get());
        }
        top.addChild(cw.get());
    }
    auto value = top.encode();
    EXPECT_EQ(value.size(), top.rawSize());
    return Bytes(value.begin(), value.end());
}

RecordShape describe(const ZELPortConfigDataReader& reader) {
    RecordShape spec;
    for (const auto* c : reader.controllers()) {
        ControllerShape& cs = spec.emplace_back();
        for (const auto* fd : c->faultDomains()) {
            FaultDomainShape& fs = cs.emplace_back();
            fs.header = fd->fields();
            // The stored count has to agree with the ports actually read before it is cleared.
            // sameShape() compares whole headers and fdHeader() leaves portCount unset, so a kept
            // count would make records with ports differ from their description.
            EXPECT_EQ(fs.header.portCount, fd->ports().size());
            fs.header.portCount = 0;  // described by the port list
            for (const auto& p : fd->ports()) fs.ports.push_back(p->fields());
        }
    }
    return spec;
}

// A port whose every field differs, controller index in all 8 bytes.
PortEntryFields portA() {
    PortEntryFields p;
    p.slotNumber = 0xFF;
    p.ipv4Address = ip(10, 1, 2, 3);
    p.ipv4Netmask = ip(255, 255, 255, 0);
    p.ipv4Gateway = ip(10, 1, 2, 254);
    p.transportType = 2;
    p.portLocation = 3;
    p.slotPortNumber = 4;
    p.configured = 1;
    p.embedded = 0;
    p.network = 5;
    p.status = 6;
    p.controllerIndex = 0x0102030405060708ULL;
    p.cardModel = 7;
    return p;
}
// 29 bytes: slot number, three 4-byte addresses, seven single-byte fields, the controller index
// with its lowest byte first, and the card model. 1 + 12 + 7 + 8 + 1 = 29.
const Bytes kPortA = {0xFF, 10, 1, 2, 3, 255, 255, 255, 0, 10, 1, 2, 254, 2, 3, 4, 1, 0, 5, 6,
                      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 7};

PortEntryFields portB() {
    PortEntryFields p;
    p.slotNumber = 1;
    p.ipv4Address = ip(192, 168, 0, 9);
    p.embedded = 1;
    p.controllerIndex = 1;
    return p;
}
// Fields that portB() does not set are expected as zero: zeros(12) spans netmask, gateway and the
// four single bytes up to configured (4 + 4 + 4). Then come embedded 1, network 0, status 0 and
// the controller index; the total is again 29.
const Bytes kPortB = Bytes{1, 192, 168, 0, 9} + zeros(12) + Bytes{1, 0, 0, 1} + zeros(7) + Bytes{0};

FaultDomainHeaderFields fdHeader(uint8_t id) {
    FaultDomainHeaderFields h;
    h.faultDomainId = id;
    h.ipv4Address = ip(10, 1, 2, 0);
    h.ipv4Netmask = ip(255, 255, 255, 0);
    h.ipv4Gateway = ip(10, 1, 2, 1);
    h.transportType = 2;
    h.embedded = 1;
    return h;
}
// The 16 header bytes in wire order: id, address, netmask, gateway, then the port count at offset
// 13, transport type and embedded flag. The count is a parameter so that a row can announce more
// ports than it supplies.
Bytes fdHeaderBytes(uint8_t id, uint8_t ports) {
    return Bytes{id, 10, 1, 2, 0, 255, 255, 255, 0, 10, 1, 2, 1, ports, 2, 1};
}

struct PortRecordCase {
    const char* name;
    RecordShape spec;  // what the bytes hold (when accepted)
    Bytes bytes;
    // False for input the reader must cope with but the writer would not produce, such as missing
    // padding or a cut entry; the encoding check is then skipped.
    bool encodes;  // the writer produces exactly these bytes
    bool accepted;
};

// In shape notation {} is no controller and {{}} is one controller without fault domains. Padding
// is gathered at the end of the record: in the row with two controllers the header of fault domain
// 2 follows kPortA directly, and the 3 spare bytes of both ports come last as zeros(6). Counts of
// 0x80 and 0xFF are read as no children, not as 128 or 255.
const std::vector<PortRecordCase>& portRecordCases() {
    static const std::vector<PortRecordCase> cases = {
        {"no controllers", {}, {0x00}, true, true},
        {"one controller without fault domains", {{}}, {0x01, 0x00}, true, true},
        {"fault domain without ports: 16-byte header, count 0",
         {{{fdHeader(1), {}}}},
         Bytes{0x01, 0x01} + fdHeaderBytes(1, 0),
         true,
         true},
        // 1 + 1 + 16 + 2 x 32 = 82: content fills 76 bytes, 6 zero bytes follow.
        {"two ports count 32 bytes each",
         {{{fdHeader(1), {portA(), portB()}}}},
         Bytes{0x01, 0x01} + fdHeaderBytes(1, 2) + kPortA + kPortB + zeros(6),
         true,
         true},
        {"two controllers, two fault domains",
         {{{fdHeader(1), {portA()}}, {fdHeader(2), {}}}, {{fdHeader(3), {portB()}}}},
         Bytes{0x02, 0x02} + fdHeaderBytes(1, 1) + kPortA + fdHeaderBytes(2, 0) + Bytes{0x01} +
             fdHeaderBytes(3, 1) + kPortB + zeros(6),
         true,
         true},
        {"content without the padding is taken",
         {{{fdHeader(1), {portA(), portB()}}}},
         Bytes{0x01, 0x01} + fdHeaderBytes(1, 2) + kPortA + kPortB,
         false,
         true},
        {"controller count 0x80 means no fault domains", {{}}, {0x01, 0x80}, false, true},
        {"configuration count 0xFF means no controllers", {}, {0xFF}, false, true},
        {"empty value", {}, {}, false, false},
        {"controller entry missing", {}, {0x01}, false, false},
        {"fault-domain header cut", {}, Bytes{0x01, 0x01} + Bytes(15, 0), false, false},
        {"port entry cut at 28 bytes",
         {},
         Bytes{0x01, 0x01} + fdHeaderBytes(1, 1) + Bytes(kPortA.begin(), kPortA.end() - 1),
         false,
         false},
        {"second port missing", {}, Bytes{0x01, 0x01} + fdHeaderBytes(1, 2) + kPortA + zeros(3), false, false},
        // A complete record may be followed by further bytes: they are not read.
        {"one byte beyond the counted size",
         {{{fdHeader(1), {portA(), portB()}}}},
         Bytes{0x01, 0x01} + fdHeaderBytes(1, 2) + kPortA + kPortB + zeros(7),
         false,
         true},
        {"trailing byte after a record without ports", {{}}, {0x01, 0x00, 0x00}, false, true},
    };
    return cases;
}

TEST(PortConfigRecord, EncodesAndDecodesTable) {
    for (const auto& c : portRecordCases()) {
        SCOPED_TRACE(c.name);
        if (c.encodes) {
            EXPECT_EQ(encode(c.spec), c.bytes);
        }
        // A new reader for each row, since controllers from earlier values would stay in it (see
        // LaterValuesAddControllers).
        ZELPortConfigDataReader reader;
        EXPECT_EQ(reader.decode(c.bytes), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(sameShape(describe(reader), c.spec));
        } else {
            EXPECT_TRUE(reader.controllers().empty());
        }
    }
}

// One reader takes several values and appends their controllers in order. The refused value in the
// middle must not leave a half-read controller behind, so the final count is 2 and index 1 belongs
// to the third call.
TEST(PortConfigRecord, LaterValuesAddControllers) {
    ZELPortConfigDataReader reader;
    ASSERT_TRUE(reader.decode(Bytes{0x01, 0x00}));
    ASSERT_FALSE(reader.decode(Bytes{0x01}));  // refused: adds nothing
    ASSERT_TRUE(reader.decode(Bytes{0x01, 0x01} + fdHeaderBytes(4, 0)));
    ASSERT_EQ(reader.controllers().size(), 2u);
    EXPECT_TRUE(reader.controllers()[0]->faultDomains().empty());
    ASSERT_EQ(reader.controllers()[1]->faultDomains().size(), 1u);
    EXPECT_EQ(reader.controllers()[1]->faultDomains()[0]->fields().faultDomainId, 4);
}

TEST(PortConfigRecord, ControllerCount0x80MovesOneByte) {
    // 0xAA follows the count as a marker: position 1 afterwards shows that no fault-domain header
    // was started.
    const Bytes bytes = {0x80, 0xAA};
    CONTROLLERPortDataReader reader;
    auto cursor = kto::RawCursor::forDecode(bytes);
    reader.read(cursor);
    EXPECT_TRUE(cursor.ok());
    EXPECT_EQ(cursor.position(), 1u);
    EXPECT_TRUE(reader.faultDomains().empty());
}

TEST(PortConfigRecord, WrongDirectionDoesNothing) {
    Bytes buffer(64, 0xEE);
    PORTDataReader reader;
    auto out = kto::RawCursor::forEncode(buffer);
    reader.write(out);  // write on a reader
    EXPECT_EQ(out.position(), 0u);
    EXPECT_TRUE(out.ok());

    FAULTDomainDataWriter writer;
    auto in = kto::RawCursor::forDecode(buffer);
    writer.read(in);  // read on a writer
    EXPECT_EQ(in.position(), 0u);
    EXPECT_TRUE(in.ok());

    // A cursor that disagrees with the codec's mode fails without moving.
    reader.convertFields(out);
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(buffer, Bytes(64, 0xEE));
}

// ---- step and disk records -----------------------------------------------

Bytes le64(uint64_t v) {
    Bytes b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

struct StepCase {
    const char* name;
    Bytes bytes;
    bool accepted;
    // Empty for refused rows, so the size check also shows that no entry read before the failure
    // is kept.
    std::vector<std::pair<uint8_t, uint8_t>> entries;
};

TEST(StepRecord, DecodesTable) {
    // A record is an 8-byte count and 2 bytes per entry, so count 3 needs 8 + 3 x 2 = 14. The two
    // huge counts wrap around in 64 bits: 0x8000000000000000 x 2 becomes 0, and 0xFFFFFFFFFFFFFFFF
    // x 2 + 8 becomes 6, so a size test on the wrapped product would let both through.
    const StepCase cases[] = {
        {"count 0 is 8 bytes", le64(0), true, {}},
        {"count 3 is 14 bytes", le64(3) + Bytes{1, 2, 3, 4, 0xFF, 0}, true, {{1, 2}, {3, 4}, {0xFF, 0}}},
        {"empty", {}, false, {}},
        {"count cut", Bytes(7, 0), false, {}},
        {"last entry cut", le64(3) + Bytes{1, 2, 3, 4, 5}, false, {}},
        {"a byte after the entries is not read", le64(1) + Bytes{1, 2, 3}, true, {{1, 2}}},
        {"count far beyond the value", le64(0x8000000000000000ULL) + Bytes{1, 2}, false, {}},
        {"count that overflows when multiplied", le64(0xFFFFFFFFFFFFFFFFULL), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CONFIGURATIONStepReader reader;
        EXPECT_EQ(reader.decode(c.bytes), c.accepted);
        ASSERT_EQ(reader.entries().size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(reader.entries()[i].stepId, c.entries[i].first);
            EXPECT_EQ(reader.entries()[i].stepStatus, c.entries[i].second);
        }
        if (c.accepted) {
            EXPECT_LE(reader.rawSize(), c.bytes.size());
        }
    }
}

struct DiskCase {
    const char* name;
    Bytes bytes;
    bool accepted;
    std::vector<DiskEntry> entries;
};

TEST(DiskRecord, DecodesTable) {
    // 8 bytes of count and three 8-byte values per disk: 8 + 2 x 24 = 56. Cut by one byte, the
    // record is refused as a whole and its complete first disk is not reported either.
    const Bytes twoDisks = le64(2) + le64(1) + le64(2) + le64(3) + le64(0x1122334455667788ULL) + le64(0) +
                           le64(0xFFFFFFFFFFFFFFFFULL);
    const DiskCase cases[] = {
        {"count 2 is 56 bytes", twoDisks, true, {{1, 2, 3}, {0x1122334455667788ULL, 0, 0xFFFFFFFFFFFFFFFFULL}}},
        {"count 0", le64(0), true, {}},
        {"entry cut", Bytes(twoDisks.begin(), twoDisks.end() - 1), false, {}},
        {"bytes after the entries are not read", twoDisks + Bytes{0, 9},
         true,
         {{1, 2, 3}, {0x1122334455667788ULL, 0, 0xFFFFFFFFFFFFFFFFULL}}},
        {"count far beyond the value", le64(1ULL << 40), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DISKConfigDataReader reader;
        EXPECT_EQ(reader.decode(c.bytes), c.accepted);
        ASSERT_EQ(reader.entries().size(), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(reader.entries()[i].enclosureIndex, c.entries[i].enclosureIndex);
            EXPECT_EQ(reader.entries()[i].enclosurePosition, c.entries[i].enclosurePosition);
            EXPECT_EQ(reader.entries()[i].diskStatus, c.entries[i].diskStatus);
        }
    }
}

// The step and disk converters also encode (the simulator's side of the
// exchange); a record written and read back is the same record.
TEST(StepAndDiskRecords, RoundTrip) {
    CONFIGURATIONStepRawConverter steps(RAWConverter::kEncode);
    steps.entries() = {{1, 2}, {9, 0xFE}};
    // The count is set separately from the list and has to match it. Both are in place before
    // rawSize() sizes the buffer, here 8 + 2 x 2 = 12 bytes.
    steps.setCount(2);
    Bytes buffer(steps.rawSize());
    auto out = kto::RawCursor::forEncode(buffer);
    steps.convertFields(out);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(buffer, (le64(2) + Bytes{1, 2, 9, 0xFE}));

    DISKConfigRawConverter disks(RAWConverter::kEncode);
    disks.entries() = {{7, 8, 0x0102030405060708ULL}};
    disks.setCount(1);
    Bytes diskBuffer(disks.rawSize());
    auto diskOut = kto::RawCursor::forEncode(diskBuffer);
    disks.convertFields(diskOut);
    DISKConfigDataReader back;
    ASSERT_TRUE(back.decode(diskBuffer));
    ASSERT_EQ(back.entries().size(), 1u);
    EXPECT_EQ(back.entries()[0].diskStatus, 0x0102030405060708ULL);
}

}  // namespace
