/*
 * Checks how TLVs are read from and written to a message, and the byte cursors for single fields.
 * TLVs start at offset 14, after the 12-byte header and a 2-byte area length; each has a type
 * byte, a big-endian 2-byte length and its value. The walk tests lay down raw bytes and leave the
 * area length zero, so the walk is bounded by the bytes received and not by that field. The
 * builder tests then read back what was built.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/Bytes.h"
#include "link/Tlv.h"

using namespace kto::link;

namespace {

// A message of `size` bytes whose TLV area holds the given raw bytes.
std::vector<uint8_t> message(std::vector<uint8_t> tlvBytes, size_t size = kFullMessageSize, size_t at = kFirstTlvOffset) {
    std::vector<uint8_t> m(size, 0);
    // Bytes that would land past the size are dropped, which allows messages cut in the middle of
    // a TLV.
    for (size_t i = 0; i < tlvBytes.size() && at + i < size; ++i) m[at + i] = tlvBytes[i];
    return m;
}

struct Seen {
    uint8_t type;
    std::vector<uint8_t> value;
    bool operator==(const Seen&) const = default;
};

// The status is taken after the loop, since it tells why the walk stopped. TLVs read before a bad
// one are kept.
std::vector<Seen> walk(std::span<const uint8_t> msg, TlvStatus& status) {
    std::vector<Seen> out;
    TlvReader r(msg);
    for (const Tlv& t : r) {
        EXPECT_EQ(t.value.size(), t.length);
        out.push_back({t.type, std::vector<uint8_t>(t.value.begin(), t.value.end())});
    }
    status = r.status();
    return out;
}

}  // namespace

// End means a type byte of 0, Truncated a TLV that does not fit, and Limit that the walk ran out
// of room between TLVs. The long values follow from the offsets: 14 + 3 + 1452 = 1469 and 14 + 3 +
// 1451 = 1468.
TEST(TlvWalk, StopsWhereTheFramingSays) {
    struct Case {
        const char* name;
        std::vector<uint8_t> msg;
        std::vector<Seen> expected;
        TlvStatus status;
    } cases[] = {
        {"two TLVs then type 0", message({1, 0, 2, 'A', 'B', 7, 0, 0, 0}), {{1, {'A', 'B'}}, {7, {}}}, TlvStatus::End},
        {"first type byte 0", message({0, 0, 5, 1, 2, 3}), {}, TlvStatus::End},
        {"value runs past the received bytes", message({1, 0, 2, 'A', 'B', 3, 0x00, 0x10, 1}, 23),
         {{1, {'A', 'B'}}}, TlvStatus::Truncated},
        {"length field cut by the end", message({1, 0, 1, 'A', 3, 0x00}, 20), {{1, {'A'}}}, TlvStatus::Truncated},
        {"length beyond the whole message", message({9, 0xFF, 0xFF}), {}, TlvStatus::Truncated},
        {"received bytes end on a boundary", message({1, 0, 1, 'A'}, 18), {{1, {'A'}}}, TlvStatus::Limit},
        {"message without TLV area", message({}, 12), {}, TlvStatus::Limit},
        // A TLV that ends exactly at 1469: the walk stops before reading offset 1469.
        {"last TLV ends at 1469", message({5, 0x05, 0xAC}), {{5, std::vector<uint8_t>(1452, 0)}}, TlvStatus::Limit},
        // A TLV may start at 1468, but its length bytes would reach past a 1470-byte message.
        {"TLV header at 1468", message({2, 0x05, 0xAB}), {{2, std::vector<uint8_t>(1451, 0)}}, TlvStatus::Truncated},
    };
    // Puts a type byte behind the 1451 zeros of the last case; left at 0 it would end the walk
    // with End. The index is fixed, so a case inserted before it must move it.
    cases[8].msg[1468] = 4;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlvStatus status;
        EXPECT_EQ(walk(c.msg, status), c.expected);
        EXPECT_EQ(status, c.status) << tlvStatusName(status);
    }
}

TEST(TlvWalk, NeverReadsPastItsSpan) {
    // The walk is handed a span inside a larger buffer whose tail is not zero:
    // nothing past the span may show up in a value.
    std::vector<uint8_t> buffer = message({1, 0, 4, 'a', 'b'}, 40);
    std::fill(buffer.begin() + 19, buffer.end(), 0xEE);
    // 14 + 3 + 2 = 19, so the span holds two of the four value bytes announced, while the buffer
    // behind it could supply the rest.
    TlvReader r(std::span<const uint8_t>(buffer).first(19));
    Tlv t;
    EXPECT_FALSE(r.next(t));
    EXPECT_EQ(r.status(), TlvStatus::Truncated);
}

TEST(TlvBuilder, FillsTheAreaExactlyAndNoFurther) {
    MessageBuilder b(Opcode::SetupRequest);
    // The area is 1470 - 14 = 1456 bytes. This value plus its 3 header bytes leaves exactly 4,
    // enough for one TLV with a single byte.
    std::vector<uint8_t> big(1456 - 3 - 4, 0x5A);
    ASSERT_TRUE(b.add(31, big));
    EXPECT_EQ(b.tlvRoom(), 4u);
    auto before = std::vector<uint8_t>(b.bytes().begin(), b.bytes().end());
    EXPECT_FALSE(b.addLe16(2, 7)) << "3 + 2 bytes do not fit in 4";
    EXPECT_EQ(std::vector<uint8_t>(b.bytes().begin(), b.bytes().end()), before) << "a refused TLV changes nothing";
    EXPECT_TRUE(b.addU8(3, 9));
    EXPECT_EQ(b.tlvRoom(), 0u);
    // Even an empty value needs 3 bytes for type and length.
    EXPECT_FALSE(b.add(4, {}));
    EXPECT_EQ(b.tlvAreaLength(), 1456);
    ASSERT_EQ(b.bytes().size(), 1470u);
    // The area length is stored big-endian: 1456 is 0x05B0.
    EXPECT_EQ(b.bytes()[12], 0x05);
    EXPECT_EQ(b.bytes()[13], 0xB0);
    EXPECT_EQ(b.bytes()[1469], 9);

    MessageBuilder poll(Opcode::PollRequest, 12);
    // A 12-byte message ends before the TLV area, so there is nowhere to add to.
    EXPECT_FALSE(poll.addU8(1, 1));
    EXPECT_EQ(poll.bytes().size(), 12u);
}

TEST(TlvBuilder, RoundTripsThroughTheWalk) {
    MessageBuilder b(Opcode::SetupRequest);
    ASSERT_TRUE(b.addText(1, "SVCTAG1"));
    ASSERT_TRUE(b.addLe16(3, 0x0B00));
    ASSERT_TRUE(b.addBe16(13, 64));
    ASSERT_TRUE(b.addLe32(20, 0x01020304));
    ASSERT_TRUE(b.addBe32(21, 0x01020304));
    // Each term is 3 header bytes plus the value, as in 3 + 7 for the text.
    EXPECT_EQ(b.tlvAreaLength(), 10 + 5 + 5 + 7 + 7);

    TlvReader r(b.bytes());
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> got;
    for (const Tlv& t : r) got.push_back({t.type, {t.value.begin(), t.value.end()}});
    // The zero padding behind the last TLV reads as type 0 and so ends the walk.
    EXPECT_EQ(r.status(), TlvStatus::End);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].second, (std::vector<uint8_t>{'S', 'V', 'C', 'T', 'A', 'G', '1'}));
    EXPECT_EQ(got[1].second, (std::vector<uint8_t>{0x00, 0x0B}));
    EXPECT_EQ(got[2].second, (std::vector<uint8_t>{0x00, 0x40}));
    EXPECT_EQ(got[3].second, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(got[4].second, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(ByteCursor, FailsWholeOnAShortRead) {
    const uint8_t data[] = {0x12, 0x34, 0x56};
    ByteReader r(data);
    EXPECT_EQ(r.be16(), 0x1234);
    // A read that does not fit gives 0 and takes nothing in part. From then on the reader reports
    // nothing remaining, although one byte was never read.
    EXPECT_EQ(r.le16(), 0) << "one byte left";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0) << "failure is sticky";
    EXPECT_TRUE(r.bytes(0).empty());
    EXPECT_EQ(r.remaining(), 0u);

    ByteReader le(data);
    EXPECT_EQ(le.le16(), 0x3412);
    ByteReader sub = ByteReader(data).sub(4);
    EXPECT_FALSE(sub.ok());
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(ByteReader(data).copy(out));
    // A failed copy clears the target, so old contents cannot pass for data.
    EXPECT_EQ(out[0], 0);

    uint8_t buf[3];
    ByteWriter w(buf);
    EXPECT_TRUE(w.be16(0xABCD));
    // One byte is free but two are needed, so none is written. The single byte after it would fit
    // and is refused because of the earlier failure, which keeps the written part at 2 bytes.
    EXPECT_FALSE(w.le16(1));
    EXPECT_FALSE(w.u8(1)) << "writer failure is sticky too";
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(w.written().size(), 2u);
}
