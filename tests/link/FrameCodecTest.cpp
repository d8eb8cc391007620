/*
 * Pins the byte layout of link frames and the rules for taking them apart, filtering them and
 * writing MAC addresses as text. The encoding tests compare against bytes written out by hand. The
 * decoding tests build their input with the same encoder and then damage it, so when both kinds
 * fail, the encoding tests are the ones to look at first. A frame here is 14 bytes of Ethernet
 * header, 8 bytes of LLC and SNAP, then the message, whose header fields are big-endian.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/Frame.h"
#include "link/Tlv.h"

using namespace kto::link;

namespace {

const MacAddress kHost{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E};
const MacAddress kController{0x00, 0x09, 0x8A, 0x12, 0x34, 0x56};

// Joins the parts so that an expected frame can be written field by field, each row being one
// field or header.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

struct EncodeCase {
    const char* name;
    // No destination means the multicast address, as the first case shows.
    std::optional<MacAddress> destination;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> expected;
};

}  // namespace

TEST(FrameEncode, MatchesHandWrittenBytes) {
    std::vector<uint8_t> hello = std::move(MessageBuilder(Opcode::HelloRequest)).take();
    std::vector<uint8_t> setup = std::move(MessageBuilder(Opcode::SetupRequest)).take();
    // The second argument is the message size. Without it a message is 1470 bytes, zero-filled
    // behind what was added; a poll is just the 12-byte header.
    std::vector<uint8_t> poll = std::move(MessageBuilder(Opcode::PollRequest, 12)).take();
    MessageBuilder blinkMsg(Opcode::BlinkRequest);
    // A TLV that did not fit would leave the message without it, so the test stops here instead of
    // comparing the wrong bytes.
    ASSERT_TRUE(blinkMsg.addU8(1, 0x02));
    std::vector<uint8_t> blink = std::move(blinkMsg).take();

    // A full frame is 12 + 2 + 8 + 1470 = 1492 bytes. The length at offset 12 counts what follows
    // it, SNAP header included: 1478 is 0x05C6. The poll comes to 34 bytes and is not padded. In
    // the blink message, 6 header bytes, 6 zeros, 2 bytes of area length and a 4-byte TLV make 18,
    // hence the 1470 - 18 zeros at the end.
    const EncodeCase cases[] = {
        {"hello to the multicast address", std::nullopt, hello,
         concat({{0x01, 0x09, 0x8A, 0x00, 0x00, 0x01},  // destination
                 {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E},  // source
                 {0x05, 0xC6},                          // 1470 + 8
                 {0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01},
                 {0x00, 0x04, 0x00, 0x01, 0x05, 0xBE},  // version 4, opcode 1, length 1470
                 zeros(1464)})},
        {"setup to an explicit controller", kController, setup,
         concat({{0x00, 0x09, 0x8A, 0x12, 0x34, 0x56},
                 {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E},
                 {0x05, 0xC6},
                 {0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01},
                 {0x00, 0x04, 0x00, 0x05, 0x05, 0xBE},
                 zeros(1464)})},
        {"poll of 12 bytes", kController, poll,
         concat({{0x00, 0x09, 0x8A, 0x12, 0x34, 0x56},
                 {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E},
                 {0x00, 0x14},  // 12 + 8
                 {0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01},
                 {0x00, 0x04, 0x00, 0x09, 0x00, 0x0C},
                 zeros(6)})},
        {"blink with one TLV", kController, blink,
         concat({{0x00, 0x09, 0x8A, 0x12, 0x34, 0x56},
                 {0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E},
                 {0x05, 0xC6},
                 {0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01},
                 {0x00, 0x04, 0x00, 0x03, 0x05, 0xBE},
                 zeros(6),
                 {0x00, 0x04},        // TLV area length 3 + 1
                 {0x01, 0x00, 0x01},  // type 1, length 1
                 {0x02},
                 zeros(1470 - 18)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = encodeFrame(c.destination, kHost, c.payload);
        // Sizes are compared first, so a frame of the wrong length stops the test with two numbers
        // instead of a dump of both frames.
        ASSERT_EQ(frame.size(), c.expected.size());
        EXPECT_EQ(frame, c.expected);
    }
}

TEST(FrameEncode, RefusesWhatDoesNotFitAFrame) {
    // One byte less than the 22 that the Ethernet and SNAP headers take.
    uint8_t small[21];
    EXPECT_FALSE(encodeFrameHeader(small, std::nullopt, kHost, 10));
    uint8_t header[22];
    // The limit itself is accepted and one more is refused. encodeFrame has no flag to return, so
    // it reports the same refusal as an empty vector.
    EXPECT_TRUE(encodeFrameHeader(header, std::nullopt, kHost, kMaxPayload));
    EXPECT_FALSE(encodeFrameHeader(header, std::nullopt, kHost, kMaxPayload + 1));
    EXPECT_TRUE(encodeFrame(std::nullopt, kHost, std::vector<uint8_t>(kMaxPayload + 1)).empty());
    // The message header needs 12 bytes even when no TLV area follows.
    uint8_t shortMsg[11];
    EXPECT_FALSE(encodeMessageHeader(shortMsg, MessageHeader{4, 1, 12, 0}));
}

namespace {

// Builds a frame from the controller to the host. The size counts the 22 header bytes and must not
// be smaller, or the subtraction wraps round. The length field says 1470 whatever the size, so
// that short frames contradict it, and 0x1234 is a marker for the TLV area length to be read back.
std::vector<uint8_t> response(uint16_t version, uint16_t opcode, size_t size = kFullFrameSize,
                              SnapHeader snap = kSnapHeader) {
    std::vector<uint8_t> f = encodeFrame(kHost, kController, std::vector<uint8_t>(size - kFrameHeaderSize));
    // The SNAP header is overwritten after encoding, because encodeFrame takes none from the
    // caller.
    std::copy(snap.begin(), snap.end(), f.begin() + kSnapOffset);
    // The result is ignored on purpose: at 33 bytes only 11 are left for the message, so the
    // header is refused and stays zero.
    encodeMessageHeader(std::span<uint8_t>(f).subspan(kFrameHeaderSize), MessageHeader{version, opcode, 1470, 0x1234});
    return f;
}

// Changes one byte of the 8: index 0 lies in the LLC part, 5 is the last byte of the OUI and 7 the
// last of the protocol id.
SnapHeader snapWith(size_t index, uint8_t value) {
    SnapHeader s = kSnapHeader;
    s[index] = value;
    return s;
}

}  // namespace

// Sizes sit on both sides of each limit: 33 bytes leave 11 for a 12-byte message header, 34
// complete it, and 1491 is one short of a full frame. The opcode case matters because a host that
// hears its own request must not take it for the answer.
TEST(FrameDecode, ReportsEachMalformedCase) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        DecodeStatus status;
    } cases[] = {
        {"good hello response", response(4, 2), DecodeStatus::Ok},
        {"empty", {}, DecodeStatus::Truncated},
        {"only the frame header", std::vector<uint8_t>(22), DecodeStatus::Truncated},
        {"message header cut at 33 bytes", response(4, 2, 33), DecodeStatus::Truncated},
        {"34 bytes: headers whole but short", response(4, 2, 34), DecodeStatus::ShortMessage},
        {"1491 bytes", response(4, 2, 1491), DecodeStatus::ShortMessage},
        {"wrong OUI", response(4, 2, kFullFrameSize, snapWith(5, 0x8B)), DecodeStatus::ForeignProtocol},
        {"wrong protocol id", response(4, 2, kFullFrameSize, snapWith(7, 0x02)), DecodeStatus::ForeignProtocol},
        {"wrong LLC", response(4, 2, kFullFrameSize, snapWith(0, 0x42)), DecodeStatus::ForeignProtocol},
        {"wrong version", response(3, 2), DecodeStatus::WrongVersion},
        {"wrong opcode (our own request)", response(4, 1), DecodeStatus::WrongOpcode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedFrame d;
        EXPECT_EQ(decodeResponse(c.frame, Opcode::HelloResponse, d), c.status) << decodeStatusName(c.status);
    }
}

// The length fields are reported as they came, while the extent of the message is taken from the
// bytes received.
TEST(FrameDecode, KeepsFieldsWithoutTrustingThem) {
    std::vector<uint8_t> f = response(4, 2);
    f[12] = 0xFF;  // an 802.3 length far beyond the frame
    f[13] = 0xFF;
    // This is the high byte of the message length, so 0x05BE becomes 0xFFBE.
    f[22 + 4] = 0xFF;  // a message length far beyond the frame
    DecodedFrame d;
    ASSERT_EQ(decodeFrame(f, d), DecodeStatus::Ok);
    EXPECT_EQ(d.destination, kHost);
    EXPECT_EQ(d.source, kController);
    EXPECT_EQ(d.length8023, 0xFFFF);
    EXPECT_EQ(d.header.version, 4);
    EXPECT_EQ(d.header.opcode, 2);
    EXPECT_EQ(d.header.length, 0xFFBE);
    EXPECT_EQ(d.header.tlvAreaLength, 0x1234);
    EXPECT_EQ(d.message.size(), 1470u);
    // The message is a view into the frame, not a copy, so the frame's buffer must outlive the
    // decoded result.
    EXPECT_EQ(d.message.data(), f.data() + 22);

    // A 12-byte message has no TLV area length; nothing is read for it.
    std::vector<uint8_t> poll = response(4, 9, 34);
    ASSERT_EQ(decodeFrame(poll, d), DecodeStatus::Ok);
    // The same result object is reused and still holds 0x1234 from the first frame, so the decoder
    // has to reset the field, not merely leave it alone.
    EXPECT_EQ(d.header.tlvAreaLength, 0);
}

TEST(FrameClassify, AcceptsOnlyOurFrames) {
    const MacAddress other{0x02, 0, 0, 0, 0, 9};
    // Source address and length stay zero, and frames like that are still accepted, so the verdict
    // does not rest on them. Below 22 bytes there is no room for the SNAP header and it is left
    // out.
    auto frameTo = [](const MacAddress& dst, size_t size, SnapHeader snap = kSnapHeader) {
        std::vector<uint8_t> f(size, 0);
        std::copy(dst.begin(), dst.end(), f.begin());
        if (size >= 22) std::copy(snap.begin(), snap.end(), f.begin() + 14);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        // The length on the wire can exceed what was captured. With 20 of 100 bytes the headers
        // are incomplete and the frame is a runt; with 1500 of 1514 they are whole and it is
        // accepted.
        size_t wireLength;
        FrameVerdict verdict;
    } cases[] = {
        {"multicast, 34 bytes", frameTo(kMulticastMac, 34), 34, FrameVerdict::Accept},
        {"to our MAC", frameTo(kHost, 1492), 1492, FrameVerdict::Accept},
        {"multicast, 33 bytes", frameTo(kMulticastMac, 33), 33, FrameVerdict::Runt},
        {"to another MAC", frameTo(other, 1492), 1492, FrameVerdict::NotForUs},
        {"other protocol id", frameTo(kMulticastMac, 1492, snapWith(7, 0x02)), 1492, FrameVerdict::ForeignProtocol},
        {"captured 20 of 100 bytes", frameTo(kMulticastMac, 20), 100, FrameVerdict::Runt},
        {"captured 1500 of 1514 bytes", frameTo(kMulticastMac, 1500), 1514, FrameVerdict::Accept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyFrame(c.frame, c.wireLength, kHost, kMulticastMac, kSnapHeader), c.verdict)
            << frameVerdictName(c.verdict);
    }
    // Before a filter is set nothing matches the zero SNAP header.
    EXPECT_EQ(classifyFrame(frameTo(kHost, 100), 100, kHost, MacAddress{}, SnapHeader{}),
              FrameVerdict::ForeignProtocol);
}

// Text is written in upper case with dashes unless another separator is given. Parsing takes
// either case and either separator, but not both separators in one address, nor a missing group, a
// non-hex digit or a third digit.
TEST(MacText, FormatsAndParses) {
    EXPECT_EQ(macToString(kMulticastMac), "01-09-8A-00-00-01");
    EXPECT_EQ(macToString(kController, ':'), "00:09:8A:12:34:56");
    EXPECT_EQ(macFromString("00:09:8a:12:34:56"), kController);
    EXPECT_EQ(macFromString("01-09-8A-00-00-01"), kMulticastMac);
    for (const char* bad : {"", "00:09:8a:12:34", "00:09-8a:12:34:56", "00:09:8a:12:34:5g", "00:09:8a:12:34:567"})
        EXPECT_FALSE(macFromString(bad).has_value()) << bad;
}
