/*
 * Runs the setup exchange, and the blink, poll and disk exchanges beside it, against an in-memory
 * wire with its own clock. packet_handler() is first given single frames, which fixes its results:
 * 0 is success, while a frame giving 3 or -1 leaves run() waiting. The run tests queue their
 * frames beforehand, then check the result, the error text and the bytes sent. The last test
 * applies each link fault to each exchange on a fresh wire.
 */
#include <gtest/gtest.h>

#include <functional>

#include "protocol/Blink4.h"
#include "protocol/DiskInfo.h"
#include "protocol/PollMsg.h"
#include "protocol/Setup.h"
#include "tests/protocol/SetupTestFrames.h"

using namespace kto::test;

namespace {

constexpr uint16_t kSetupResponse = 6;

// A setup response: the status byte sits at frame offset 34 (message offset 12).
std::vector<uint8_t> setupResponse(uint8_t status, size_t frameSize = 1060, uint16_t opcode = kSetupResponse) {
    auto f = responseFrame(opcode, {}, 4, frameSize);
    poke(f, 12, {status});
    return f;
}

std::vector<uint8_t> setupRequest() {
    std::vector<uint8_t> r(1470, 0);
    // Bytes 4 and 5 hold the message size, high byte first: 0x05BE = 1470. Bytes 0 and 1 are where
    // responseFrame() puts the version, here 4.
    r[1] = 4, r[3] = 5, r[4] = 0x05, r[5] = 0xBE;
    return r;
}

TEST(SetupHandler, JudgesEachFrame) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int want;
        int32_t status;
    } const cases[] = {
        {"status 0 accepted", setupResponse(0), 0, 0},
        {"status 3 recorded, wait goes on", setupResponse(3), 3, 3},
        {"1059 bytes ignored", setupResponse(0, 1059), 1, -1},
        {"1060 bytes accepted", setupResponse(0, 1060), 0, 0},
        {"full frame accepted", setupResponse(0, 1492), 0, 0},
        {"poll response ignored", setupResponse(0, 1492, 10), -1, -1},
    };
    MemoryWireFixture fx;
    auto request = setupRequest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row: the status starts at -1 and is kept once a frame has set it.
        CSetup setup(fx.adapter, request, kCtrlMac, fx.opener(), fx.clock());
        EXPECT_EQ(setup.packet_handler(static_cast<int>(c.frame.size()), c.frame), c.want);
        EXPECT_EQ(setup.getStatus(), c.status);
    }
    CSetup setup(fx.adapter, request, kCtrlMac, fx.opener(), fx.clock());
    EXPECT_EQ(setup.packet_handler(1060, {}), -1);
    auto f = setupResponse(0);
    // The length argument claims 1060 bytes but the span ends after 30, before the status at
    // offset 34. The span's size has to decide, and the status stays -1.
    EXPECT_EQ(setup.packet_handler(1060, std::span<const uint8_t>(f).first(30)), 1);  // buffer shorter than length
    EXPECT_EQ(setup.getStatus(), -1);
}

TEST(SetupRun, SendsAllOfTheRequestAndSucceedsOnStatusZero) {
    MemoryWireFixture fx;
    auto request = setupRequest();
    request[100] = 0xAB;
    // A frame of another opcode comes first: run() has to pass over it and take the setup response
    // behind it.
    fx.wire->queueFrame(setupResponse(0, 1492, 10));
    fx.wire->queueFrame(setupResponse(0));
    CSetup setup(fx.adapter, request, kCtrlMac, fx.opener(), fx.clock());
    ASSERT_EQ(setup.run(5), 0);
    EXPECT_EQ(setup.getStatus(), 0);
    EXPECT_EQ(setup.getErrorText(), L"");
    EXPECT_EQ(fx.sentPayload(), request);
}

TEST(SetupRun, ANonZeroStatusIsKeptWhileTheWaitRunsOut) {
    MemoryWireFixture fx;
    auto request = setupRequest();
    fx.wire->queueFrame(setupResponse(3));
    CSetup setup(fx.adapter, request, kCtrlMac, fx.opener(), fx.clock());
    EXPECT_EQ(setup.run(5), -1);
    EXPECT_EQ(setup.getStatus(), 3);
    EXPECT_EQ(setup.getErrorText(), L"Setup request timed out.");
    EXPECT_EQ(fx.wire->nowMs, 6000);
}

// Every exchange fails the same way when its link does; only the setup
// exchange also leaves a text.
TEST(ExchangeRun, LinkFailuresFailTheExchange) {
    struct Fault {
        const char* name;
        std::function<void(kto::link::MemoryWire&)> set;
        const wchar_t* setupText;
        // Expected wire counters, which show how far the exchange got: a device that does not open
        // gives 0 and 0, a refused filter 1 and 0, and only the receive error has a frame sent.
        int opened;
        size_t sent;
    } const faults[] = {
        {"device does not open", [](auto& w) { w.failOpen = true; }, L"Unexpected Error: CL2::GetInterface failed.", 0,
         0},
        {"filter refused", [](auto& w) { w.setfilterResult = -1; }, L"Unexpected Error: SetFilter failed.", 1, 0},
        {"send fails", [](auto& w) { w.failWrite = true; }, L"Unexpected Error: Send config frame failed.", 1, 0},
        {"receive error", [](auto& w) { w.queueError(); }, L"Setup response was empty.", 1, 1},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        auto setupReq = setupRequest();
        auto blinkReq = CBlink4::buildRequest(1);
        auto diskReq = CDiskInfo::buildRequest();
        using Run = std::function<int(MemoryWireFixture&)>;
        const std::pair<const char*, Run> exchanges[] = {
            {"setup",
             [&](MemoryWireFixture& fx) {
                 CSetup x(fx.adapter, setupReq, kCtrlMac, fx.opener(), fx.clock());
                 int r = x.run(5);
                 EXPECT_EQ(x.getErrorText(), fault.setupText);
                 EXPECT_EQ(x.getStatus(), -1);
                 return r;
             }},
            {"blink",
             [&](MemoryWireFixture& fx) {
                 CBlink4 x(fx.adapter, kCtrlMac, blinkReq, fx.opener(), fx.clock());
                 return x.run(5);
             }},
            {"poll",
             [&](MemoryWireFixture& fx) {
                 CPollMsg x(fx.adapter, kCtrlMac, fx.opener(), fx.clock());
                 return x.run();
             }},
            {"disk",
             [&](MemoryWireFixture& fx) {
                 CDiskInfo x(fx.adapter, kCtrlMac, diskReq, fx.opener(), fx.clock());
                 int r = x.run(5);
                 EXPECT_EQ(x.getStatus(), -1);
                 return r;
             }},
        };
        for (const auto& [name, run] : exchanges) {
            SCOPED_TRACE(name);
            // Faults and counters live in the wire, so each exchange gets its own. The exchange
            // object is local to the lambda and is destroyed before closed is read.
            MemoryWireFixture fx;
            fault.set(*fx.wire);
            EXPECT_EQ(run(fx), -1);
            EXPECT_EQ(fx.wire->opened, fault.opened);
            EXPECT_EQ(fx.wire->closed, fault.opened);  // the link dies with its exchange
            EXPECT_EQ(fx.wire->sent.size(), fault.sent);
        }
    }
}

}  // namespace
