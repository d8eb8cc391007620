/*
 * Runs a link against a wire held in memory: the test queues what arrives and inspects what was
 * sent. Test and link share the wire, so it can still be examined after the link is closed.
 */
#include <gtest/gtest.h>

#include "link/MemoryL2.h"
#include "link/Tlv.h"

using namespace kto::link;

namespace {
const MacAddress kHost{0x02, 0xAA, 0, 0, 0, 1};
const MacAddress kController{0x02, 0xCC, 0, 0, 0, 1};

std::vector<uint8_t> answer(const MacAddress& to, size_t size = kFullFrameSize) {
    MessageBuilder m(Opcode::HelloResponse);
    m.addText(1, "TAG");
    std::vector<uint8_t> f = encodeFrame(to, kController, m.bytes());
    // Cutting the finished frame down to 33 bytes is what makes a runt.
    f.resize(size);
    return f;
}
}  // namespace

TEST(MemoryLink, ScriptsAnExchange) {
    auto wire = std::make_shared<MemoryWire>();
    // Replies are queued from inside the write, so they arrive only after a request, as from a
    // real controller.
    wire->onWrite = [](MemoryWire& w, std::span<const uint8_t>) {
        std::vector<uint8_t> foreign = answer(kMulticastMac);
        foreign[21] = 2;  // another SNAP protocol id
        w.queueFrame(foreign);
        w.queueFrame(answer({0x02, 0, 0, 0, 0, 0x77}));  // someone else's
        w.queueFrame(answer(kMulticastMac, 33));          // runt
        w.queueFrame(answer(kHost));
        w.queueError();
    };
    LinkOpener open = memoryOpener(wire);
    std::unique_ptr<CL2> link = open(kHost, "veth0");
    ASSERT_TRUE(link);
    EXPECT_EQ(wire->lastDevice, "veth0");
    EXPECT_EQ(link->setfilter(kMulticastMac, kSnapHeader), 0);
    MessageBuilder hello(Opcode::HelloRequest);
    EXPECT_EQ(link->write(std::nullopt, hello.bytes()), 1492);
    ASSERT_EQ(wire->sent.size(), 1u);
    EXPECT_EQ(wire->sent[0], encodeFrame(std::nullopt, kHost, hello.bytes()));

    uint8_t buf[1500];
    EXPECT_EQ(link->read(buf, 8), 1492) << "the three frames not for us are skipped";
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 1492), answer(kHost));
    // The queued error comes out once as -1; after it the queue is empty and the read returns 0.
    EXPECT_EQ(link->read(buf, 8), -1);
    EXPECT_EQ(link->read(buf, 8), 0);
    EXPECT_EQ(wire->nowMs, 500);
    link.reset();
    EXPECT_EQ(wire->closed, 1);

    wire->failOpen = true;
    EXPECT_EQ(open(kHost, "veth0"), nullptr);
}

TEST(MemoryLink, CopiesNoMoreThanTheBuffer) {
    auto wire = std::make_shared<MemoryWire>();
    MemoryLink link(wire, kHost);
    link.setfilter(kMulticastMac, kSnapHeader);
    wire->queueFrame(answer(kHost));
    std::vector<uint8_t> small(100, 0xEE);
    // The view covers 64 of 100 bytes, so the untouched byte at index 64 shows that the copy
    // stopped at the view's end.
    EXPECT_EQ(link.read(std::span<uint8_t>(small).first(64), 8), 64);
    EXPECT_EQ(small[64], 0xEE);
}
