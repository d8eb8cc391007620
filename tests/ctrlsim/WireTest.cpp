// The simulator's own codec: exact bytes and bounded decoding.
#include <gtest/gtest.h>

#include "tools/ctrlsim/Wire.h"

using namespace kto::sim;

TEST(SimWire, FrameHeaderIsTheTemplateWithDestinationSourceAndLength) {
    const Mac src{0x02, 0, 0, 0, 0, 9};
    const Bytes payload(1470, 0);
    const Bytes f = buildFrame(kMulticastMac, src, payload);
    // The 22 bytes in front of the payload are two 6-byte addresses, a 2-byte length and 8 fixed
    // bytes, so 22 + 1470 gives 1492.
    ASSERT_EQ(f.size(), 1492u);
    const Bytes head(f.begin(), f.begin() + 22);
    // The length bytes 0x05 0xC6 read high byte first as 1478: the 1470 payload bytes plus the 8
    // fixed bytes after the field, but not the addresses or the field itself.
    EXPECT_EQ(head, (Bytes{0x01, 0x09, 0x8A, 0, 0, 1, 0x02, 0, 0, 0, 0, 9, 0x05, 0xC6, 0xAA, 0xAA, 0x03, 0x00, 0x09,
                           0x8A, 0x00, 0x01}));
    const auto split = splitFrame(f);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->lengthField, 1478);
    EXPECT_EQ(split->payload.size(), 1470u);
    // One byte less than the header must give no result at all.
    EXPECT_FALSE(splitFrame(ByteView(f).first(21)));
}

TEST(SimWire, BuilderAppendsOnlyWhatFitsTheTlvArea) {
    MessageBuilder b(kHelloResponse);
    // 0x05BE is 1470, the size of the whole message, and it is already in place before the first
    // add.
    EXPECT_EQ(Bytes(b.bytes().begin(), b.bytes().begin() + 6), (Bytes{0, 4, 0, 2, 0x05, 0xBE}));
    EXPECT_TRUE(b.add(1, Bytes(1450, 0x41)));  // 1453 of 1456
    EXPECT_FALSE(b.add(2, Bytes(1, 0)));       // 1457 would not fit
    // A refused add must take no space: this empty record costs 3 bytes for type and length, and
    // fits only because the area still stands at 1453.
    EXPECT_TRUE(b.add(3, Bytes{}));            // exactly 1456
    EXPECT_EQ(b.tlvAreaLength(), 1456);
    EXPECT_EQ(b.dropped(), 1u);
    // Bytes 12 and 13 carry the used TLV length, high byte first: 0x05B0 is 1456.
    EXPECT_EQ(b.bytes()[12], 0x05);
    EXPECT_EQ(b.bytes()[13], 0xB0);
    EXPECT_EQ(b.bytes().size(), 1470u);
}

TEST(SimWire, TlvWalkStopsAtTypeZeroTheEndOrAnOverrun) {
    struct Case {
        const char* name;
        Bytes tlvs;  // from payload offset 14
        size_t count;
        bool lastOverrun;
    };
    const Case cases[] = {
        {"empty", {}, 0, false},
        {"typeZeroFirst", {0, 0, 5, 1}, 0, false},
        {"two", {1, 0, 1, 0x41, 2, 0, 0, 0}, 2, false},
        {"lengthPastEnd", {1, 0, 1, 0x41, 19, 0xFF, 0xFF, 1, 2}, 2, true},
        {"headerCut", {1, 0, 0, 7, 0}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The walk starts after a 14-byte message header, so zeros fill that place here.
        Bytes payload(14, 0);
        payload.insert(payload.end(), c.tlvs.begin(), c.tlvs.end());
        const auto tlvs = walkTlvs(payload);
        ASSERT_EQ(tlvs.size(), c.count);
        // An empty result has no last element, and calling back() on it would be undefined.
        if (c.count) {
            EXPECT_EQ(tlvs.back().overrun, c.lastOverrun);
        }
        // The extra 3 allows for a header that is itself cut: in "headerCut" the second record
        // starts at payload byte 17 of 19, so 17 + 3 already passes the end.
        for (const auto& t : tlvs) EXPECT_LE(t.offset + 3 + t.value.size(), payload.size() + 3);
    }
}

TEST(SimWire, PortRecordCountsThirtyTwoBytesPerPortAndRoundTrips) {
    PortEntry p1;
    p1.slot = 1;
    p1.ip = {10, 0, 0, 5};
    p1.netmask = {255, 255, 255, 0};
    p1.gateway = {10, 0, 0, 1};
    p1.transport = 2;
    p1.location = 3;
    p1.slotPort = 4;
    p1.configured = 1;
    p1.embedded = 1;
    p1.network = 5;
    p1.status = 6;
    // Eight different bytes make any slip in byte order visible.
    p1.controllerIndex = 0x0102030405060708ull;
    p1.cardModel = 9;
    PortEntry p2 = p1;
    p2.slotPort = 7;
    FaultDomainEntry fd;
    fd.id = 1;
    fd.ip = {10, 0, 0, 2};
    fd.portCount = 2;
    fd.ports = {p1, p2};
    const PortConfig config{ControllerEntry{{fd}}};

    const Bytes value = encodePortConfig(config);
    ASSERT_EQ(value.size(), 82u);  // 1 + 1 + 16 + 2 * 32
    // Space is counted at 32 bytes per port but the fields take 29 and are packed without gaps: 18
    // + 2 * 29 ends at 76, and the spare 2 * 3 bytes stay zero at the end.
    EXPECT_EQ(Bytes(value.begin() + 76, value.end()), Bytes(6, 0));
    // Controller index, least significant byte first, at port offset 20.
    EXPECT_EQ(Bytes(value.begin() + 18 + 20, value.begin() + 18 + 28), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));

    const PortConfigDecode d = decodePortConfig(value);
    EXPECT_TRUE(d.error.empty());
    EXPECT_EQ(d.consumed, 76u);
    EXPECT_EQ(d.config, config);
}

TEST(SimWire, PortRecordDecoderRefusesCountsBeyondTheValue) {
    const Bytes cases[] = {
        {},                              // no count byte
        {1},                             // one controller, nothing after
        {1, 1, 1, 10, 0, 0, 2},          // fault-domain header cut
        {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0},  // 5 ports announced, none there
    };
    for (const Bytes& v : cases) {
        SCOPED_TRACE(hexText(v));
        EXPECT_FALSE(decodePortConfig(v).error.empty());
    }
    // A count of zero controllers is a complete value, unlike the empty input above, which lacks
    // the count itself.
    EXPECT_TRUE(decodePortConfig(Bytes{0}).error.empty());
}

TEST(SimWire, StepAndDiskRecordsAreLittleEndianWithAnEightByteCount) {
    EXPECT_EQ(encodeSteps({{1, 2}, {0xC8, 3}}), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0xC8, 3}));
    // The first number needs more than 32 bits, so a field cut to four bytes would lose the 1
    // expected in its fifth byte. One disk takes 24 bytes after the 8-byte count.
    const Bytes disks = encodeDisks({{(1ull << 32) + 2, 3, 4}});
    ASSERT_EQ(disks.size(), 32u);
    EXPECT_EQ(Bytes(disks.begin() + 8, disks.begin() + 16), (Bytes{2, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(SimWire, TextForms) {
    EXPECT_EQ(parseMac("02:4B:54:00:10:01"), (Mac{2, 0x4b, 0x54, 0, 0x10, 1}));
    EXPECT_EQ(parseMac("02-4b-54-00-10-01"), (Mac{2, 0x4b, 0x54, 0, 0x10, 1}));
    // In turn: nothing, five octets, mixed separators, and a digit that is not hexadecimal.
    for (const char* bad : {"", "02:4b:54:00:10", "02:4b:54-00:10:01", "0g:4b:54:00:10:01"}) EXPECT_FALSE(parseMac(bad)) << bad;
    EXPECT_EQ(parseHex("01 ff"), (Bytes{1, 0xff}));
    // Three digits cannot form whole bytes.
    EXPECT_FALSE(parseHex("abc"));
    EXPECT_FALSE(parseIp4("10.0.0"));
}
