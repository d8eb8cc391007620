/*
 * Checks the poll exchange, which asks how far a configuration has come: the request bytes,
 * packet_handler on single frames, and run with its fixed time limit. Up to four TLVs carry
 * status, message, step list and state, in whatever order they arrive. Decoded values are read
 * back through the object from makeResponse in the handler test, and straight from CPollMsg in the
 * run test.
 */
#include <gtest/gtest.h>

#include "protocol/PollMsg.h"
#include "tests/protocol/SetupTestFrames.h"

using namespace kto::test;

namespace {

constexpr uint16_t kPollResponse = 10;

// Builds the value of TLV 3: a little-endian 64-bit count, then an id byte and a status byte for
// each step. UINT64_MAX stands for the real number of steps and so cannot be written as a false
// count, which is why the huge case below uses UINT64_MAX - 1.
std::vector<uint8_t> stepRecord(std::vector<std::pair<uint8_t, uint8_t>> steps, uint64_t count = UINT64_MAX) {
    std::vector<uint8_t> v;
    putLe64(v, count == UINT64_MAX ? steps.size() : count);
    // The comma joins both calls into the loop's single statement, id before status.
    for (auto [id, status] : steps) v.push_back(id), v.push_back(status);
    return v;
}

// The bytes carry no closing NUL, because the TLV length alone ends the message.
std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

TEST(PollRequest, IsTheTwelveByteHeader) {
    const CPollMsg::Request r = CPollMsg::buildRequest();
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()),
              (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x09, 0x00, 0x0C, 0, 0, 0, 0, 0, 0}));
}

// All zero and empty is also the state before any decoding. Unlike the disk exchange, a status of
// 0 here does not tell whether a response was taken in; only the handler's result does.
struct Decoded {
    int32_t status;
    int32_t state;
    std::wstring message;
    std::vector<std::pair<int, int>> steps;
};

TEST(PollHandler, TakesInOnlySoundPollResponses) {
    std::vector<uint8_t> pastTheFrame = responseFrame(kPollResponse, {{1, le16(5)}});
    // The first TLV fills bytes 14 to 18, so the second starts at 19 and its value at 22, to end
    // at 22 + 1472 = 1494.
    poke(pastTheFrame, 14 + 5, {0x04, 0x05, 0xC0});  // a second TLV claiming 1472 bytes
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int want;
        // Numbers are unsigned here: 0x8001 stays 32769 and step id 0xC8 is 200. The huge count
        // guards the size check, since 8 + 2 * (2^64 - 2) wraps to 4 in 64 bits and would seem to
        // fit. The message with a NUL inside needs its length of 3 spelled out, or the expected
        // string would end after the a.
        Decoded after;
    } const cases[] = {
        {"no TLV", responseFrame(kPollResponse, {}), 0, {0, 0, L"", {}}},
        {"all four, state first",
         responseFrame(kPollResponse,
                       {{4, le16(3)}, {1, le16(0x8001)}, {2, text("disk fault")}, {3, stepRecord({{1, 2}, {0xC8, 1}, {3, 0}})}}),
         0,
         {0x8001, 3, L"disk fault", {{1, 2}, {200, 1}, {3, 0}}}},
        {"unknown TLV skipped", responseFrame(kPollResponse, {{7, {9, 9}}, {1, le16(2)}}), 0, {2, 0, L"", {}}},
        {"message keeps every byte", responseFrame(kPollResponse, {{2, {'a', 0, 0xE9}}}), 0,
         {0, 0, std::wstring(L"a\0\u00E9", 3), {}}},
        {"empty step record", responseFrame(kPollResponse, {{3, stepRecord({})}}), 0, {0, 0, L"", {}}},
        {"1491 bytes ignored", responseFrame(kPollResponse, {{1, le16(2)}}, 4, 1491), 1, {0, 0, L"", {}}},
        {"setup response ignored", responseFrame(6, {{1, le16(2)}}), 1, {0, 0, L"", {}}},
        {"version 3 ignored", responseFrame(kPollResponse, {{1, le16(2)}}, 3), 1, {0, 0, L"", {}}},
        // Longer values give their leading 2 bytes; a record may be followed
        // by bytes it does not hold.
        {"overlong state and status",
         responseFrame(kPollResponse, {{1, le32(0x00070002)}, {4, le32(0x00090003)}, {2, text("late")}}), 0,
         {2, 3, L"late", {}}},
        {"bytes after the steps", responseFrame(kPollResponse, {{1, le16(2)}, {3, stepRecord({{1, 1}}, 0)}}), 0,
         {2, 0, L"", {}}},
        {"bytes after a complete step record",
         responseFrame(kPollResponse, {{3, stepRecord({{4, 2}, {5, 2}}, 1)}, {4, le16(3)}}), 0, {0, 3, L"", {{4, 2}}}},
        // Malformed responses are dropped whole: nothing of them is kept.
        {"short status", responseFrame(kPollResponse, {{4, le16(3)}, {1, {2}}}), 1, {0, 0, L"", {}}},
        {"step count beyond the value", responseFrame(kPollResponse, {{1, le16(2)}, {3, stepRecord({{1, 1}}, 2)}}), 1,
         {0, 0, L"", {}}},
        {"huge step count", responseFrame(kPollResponse, {{3, stepRecord({{1, 1}}, UINT64_MAX - 1)}}), 1,
         {0, 0, L"", {}}},
        {"TLV past the frame", pastTheFrame, 1, {0, 0, L"", {}}},
    };
    MemoryWireFixture fx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case makes the zero values meaningful for frames that must leave
        // nothing behind.
        CPollMsg poll(fx.adapter, kCtrlMac, fx.opener(), fx.clock());
        EXPECT_EQ(poll.packet_handler(static_cast<int>(c.frame.size()), c.frame), c.want);
        auto r = poll.makeResponse();
        EXPECT_EQ(r->getConfigurationStatusResponseCode(), c.after.status);
        EXPECT_EQ(r->getOrchestratorState(), c.after.state);
        EXPECT_EQ(r->getErrorMessage(), c.after.message);
        std::vector<std::pair<int, int>> steps;
        for (const auto& s : r->getConfigurationStepList()) steps.emplace_back(s->getStepId(), s->getStepStatus());
        EXPECT_EQ(steps, c.after.steps);
    }
}

TEST(PollRun, SkipsOtherFramesAndTakesInTheResponse) {
    MemoryWireFixture fx;
    // This frame and the malformed one after it both carry a 9, so the status of 1 checked below
    // can only come from the last frame.
    fx.wire->queueFrame(responseFrame(6, {{1, le16(9)}}));
    fx.wire->queueFrame(responseFrame(kPollResponse, {{1, {9}}}));  // malformed
    fx.wire->queueQuiet();
    fx.wire->queueFrame(responseFrame(kPollResponse, {{1, le16(1)}, {3, stepRecord({{4, 2}})}}));
    CPollMsg poll(fx.adapter, kCtrlMac, fx.opener(), fx.clock());
    ASSERT_EQ(poll.run(), 0);
    EXPECT_EQ(poll.getStatusCode(), 1);
    ASSERT_EQ(poll.getStepReader().entries().size(), 1u);
    EXPECT_EQ(poll.getStepReader().entries()[0].stepId, 4);
    const auto request = CPollMsg::buildRequest();
    EXPECT_EQ(fx.sentPayload(), std::vector<uint8_t>(request.begin(), request.end()));
}

TEST(PollRun, GivesUpAfterEightSeconds) {
    MemoryWireFixture fx;
    CPollMsg poll(fx.adapter, kCtrlMac, fx.opener(), fx.clock());
    EXPECT_EQ(poll.run(), -1);
    // More than 8 whole seconds have passed for the first time at 9 s.
    EXPECT_EQ(fx.wire->nowMs, 9000);
    EXPECT_EQ(fx.wire->closed, 0);  // the link lives as long as the exchange
}

}  // namespace
