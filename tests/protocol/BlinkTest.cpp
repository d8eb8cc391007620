/*
 * Checks the blink exchange from the bytes of its request, through packet_handler on single
 * frames, to run over a scripted wire with its own clock. The handler either takes a frame in
 * whole, returning 0 and setting the result code and blink status, or returns 1 and changes
 * neither. run sends the request, passes over frames that are not a sound answer, and ends with 0
 * at the first that is or with -1 when time is up.
 */
#include <gtest/gtest.h>

#include "protocol/Blink4.h"
#include "tests/protocol/SetupTestFrames.h"

using namespace kto::test;
using kto::link::kFullFrameSize;

namespace {

// The request carries opcode 3 in bytes 2 and 3, and its answer comes back with the next number.
constexpr uint16_t kBlinkResponse = 4;

TEST(BlinkRequest, CarriesTheLowByteOfTheCodeAndNothingElse) {
    CBlink4::Request r = CBlink4::buildRequest(0x0102);
    // Byte 14 starts the TLV: type 1, a big-endian length of 1, then the value 2. Of the code
    // 0x0102 the upper byte is lost; the 0x01 before the value belongs to the length.
    const std::vector<uint8_t> head{0x00, 0x04, 0x00, 0x03, 0x05, 0xBE, 0, 0, 0, 0, 0, 0,
                                    0x00, 0x04, 0x01, 0x00, 0x01, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 18), head);
    EXPECT_TRUE(std::all_of(r.begin() + 18, r.end(), [](uint8_t b) { return b == 0; }));
}

// A result code of -1 and a blink status of 0 are the values before anything is decoded, so an
// ignored or dropped frame must leave exactly these.
struct HandlerCase {
    const char* name;
    std::vector<uint8_t> frame;
    int want;             // packet_handler's result
    int32_t resultCode;   // afterwards
    int32_t blinkStatus;  // afterwards
};

// TLV 2 claims 1488 bytes: its value would run past the received frame.
std::vector<uint8_t> withTlvPastTheFrame() {
    auto f = responseFrame(kBlinkResponse, {{2, le16(1)}});
    // Overwrites the type and big-endian length at byte 14. The value starts at byte 17 and would
    // end at 17 + 1488 = 1505.
    poke(f, 14, {0x02, 0x05, 0xD0});
    return f;
}

TEST(BlinkHandler, TakesInOnlySoundBlinkResponses) {
    // One short value spoils the frame: a 2-byte result code also discards the good TLV 2 beside
    // it. Longer values are cut instead, so the little-endian 0x00050001 gives 1 from its first 2
    // bytes.
    const HandlerCase cases[] = {
        {"both TLVs", responseFrame(kBlinkResponse, {{1, le32(7)}, {2, le16(1)}}), 0, 7, 1},
        {"only TLV 2", responseFrame(kBlinkResponse, {{2, le16(1)}}), 0, -1, 1},
        {"no TLV", responseFrame(kBlinkResponse, {}), 0, -1, 0},
        {"version 3 accepted", responseFrame(kBlinkResponse, {{2, le16(3)}}, 3), 0, -1, 3},
        {"version 0 accepted", responseFrame(kBlinkResponse, {{2, le16(3)}}, 0), 0, -1, 3},
        {"version 5 ignored", responseFrame(kBlinkResponse, {{2, le16(3)}}, 5), 1, -1, 0},
        {"other opcode ignored", responseFrame(10, {{2, le16(3)}}), 1, -1, 0},
        {"1491 bytes ignored", responseFrame(kBlinkResponse, {{2, le16(3)}}, 4, 1491), 1, -1, 0},
        {"unknown TLV skipped", responseFrame(kBlinkResponse, {{7, {1, 2, 3}}, {2, le16(9)}}), 0, -1, 9},
        {"negative result code", responseFrame(kBlinkResponse, {{1, le32(0xFFFFFFFE)}}), 0, -2, 0},
        {"short result code dropped", responseFrame(kBlinkResponse, {{1, le16(7)}, {2, le16(1)}}), 1, -1, 0},
        {"overlong values give their leading bytes",
         responseFrame(kBlinkResponse, {{1, {7, 0, 0, 0, 9, 9}}, {2, le32(0x00050001)}}), 0, 7, 1},
        {"short blink status dropped", responseFrame(kBlinkResponse, {{1, le32(7)}, {2, {1}}}), 1, -1, 0},
        {"TLV past the frame dropped", withTlvPastTheFrame(), 1, -1, 0},
    };
    MemoryWireFixture fx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = CBlink4::buildRequest(1);
        // Each case gets a new object, since values kept from the case before would hide a frame
        // that was wrongly dropped.
        CBlink4 blink(fx.adapter, kCtrlMac, request, fx.opener(), fx.clock());
        EXPECT_EQ(blink.packet_handler(static_cast<int>(c.frame.size()), c.frame), c.want);
        EXPECT_EQ(blink.getResultCode(), c.resultCode);
        EXPECT_EQ(blink.getBlinkStatus(), c.blinkStatus);
    }
}

TEST(BlinkHandler, ReadsNoFurtherThanTheBufferItIsGiven) {
    auto request = CBlink4::buildRequest(1);
    MemoryWireFixture fx;
    CBlink4 blink(fx.adapter, kCtrlMac, request, fx.opener(), fx.clock());
    auto f = responseFrame(kBlinkResponse, {{2, le16(1)}});
    // A length larger than the buffer: only the buffer is decoded.
    EXPECT_EQ(blink.packet_handler(5000, std::span<const uint8_t>(f).first(40)), 1);
    // An empty span with a full length claimed is refused as well, without a byte being read.
    EXPECT_EQ(blink.packet_handler(1492, {}), 1);
}

TEST(BlinkRun, SendsTheRequestAndSkipsWhatIsNotItsAnswer) {
    MemoryWireFixture fx;
    auto request = CBlink4::buildRequest(2);
    fx.wire->queueFrame(responseFrame(6, {{2, le16(5)}}));              // another exchange's answer
    // Had either of the first two frames been taken, the blink status would be 5 instead of the 2
    // checked below.
    fx.wire->queueFrame(responseFrame(kBlinkResponse, {{2, {5}}}));  // malformed: status cut short
    fx.wire->queueQuiet();
    fx.wire->queueFrame(responseFrame(kBlinkResponse, {{1, le32(0)}, {2, le16(2)}}));
    CBlink4 blink(fx.adapter, kCtrlMac, request, fx.opener(), fx.clock());
    ASSERT_EQ(blink.run(5), 0);
    EXPECT_EQ(blink.getBlinkStatus(), 2);
    EXPECT_EQ(blink.getResultCode(), 0);
    EXPECT_EQ(fx.sentPayload(), std::vector<uint8_t>(request.begin(), request.end()));
    EXPECT_EQ(fx.wire->lastDevice, "test-device");
    EXPECT_EQ(fx.wire->filterMac, kto::link::kMulticastMac);
}

TEST(BlinkRun, GivesUpAfterTheTimeLimit) {
    MemoryWireFixture fx;
    auto request = CBlink4::buildRequest(0);
    CBlink4 blink(fx.adapter, kCtrlMac, request, fx.opener(), fx.clock());
    EXPECT_EQ(blink.run(5), -1);
    // The result code keeps its starting value, so a timeout cannot be read as a result of 0.
    EXPECT_EQ(blink.getResultCode(), -1);
    // Whole seconds: more than 5 have passed at the first check after 6 s.
    EXPECT_EQ(fx.wire->nowMs, 6000);
}

}  // namespace
