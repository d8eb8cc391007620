// The socket link's kernel filter, run frame by frame through libpcap's own
// filter interpreter (the same instruction set the kernel runs).
#include <gtest/gtest.h>
#include <pcap/bpf.h>

#include <string>
#include <vector>

#include "link/PacketFilter.h"

using namespace kto::link;

namespace {

const MacAddress kOwn{0x02, 0x6B, 0x74, 0x6F, 0x00, 0x0A};
const MacAddress kController{0x02, 0x4B, 0x54, 0x00, 0x10, 0x01};
const MacAddress kPartner{0x02, 0x4B, 0x54, 0x00, 0x10, 0x02};
const MacAddress kStranger{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

bool passes(const std::vector<kto::platform::FilterStep>& program, const std::vector<uint8_t>& frame,
            size_t wireLength = 0) {
    static_assert(sizeof(bpf_insn) == sizeof(kto::platform::FilterStep));
    if (wireLength == 0) wireLength = frame.size();
    return bpf_filter(reinterpret_cast<const bpf_insn*>(program.data()), frame.data(),
                      static_cast<u_int>(wireLength), static_cast<u_int>(frame.size())) != 0;
}

std::vector<uint8_t> frame(const MacAddress& to, const MacAddress& from, size_t size = kFullFrameSize) {
    std::vector<uint8_t> f = encodeFrame(to, from, std::vector<uint8_t>(kFullMessageSize, 0));
    f.resize(size);
    return f;
}

}  // namespace

TEST(PacketFilter, AcceptsWhatTheReaderAccepts) {
    const auto program = acceptProgram(kOwn, kMulticastMac, kSnapHeader);
    std::vector<uint8_t> otherProtocol = frame(kOwn, kController);
    otherProtocol[21] = 0x02;
    std::vector<uint8_t> otherOui = frame(kMulticastMac, kController);
    otherOui[19] = 0x8B;
    std::vector<uint8_t> otherOwnTail = frame(kOwn, kController);
    otherOwnTail[5] ^= 1;  // first four bytes ours, last two not
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        bool accepted;
    } cases[] = {
        {"to us", frame(kOwn, kController), true},
        {"to the multicast address, from anyone", frame(kMulticastMac, kStranger), true},
        {"to another station", frame(kStranger, kController), false},
        {"to a near miss of our address", otherOwnTail, false},
        {"another SNAP protocol id", otherProtocol, false},
        {"another organisation code", otherOui, false},
        {"34 bytes", frame(kOwn, kController, 34), true},
        {"33 bytes", frame(kOwn, kController, 33), false},
    };
    for (const Case& c : cases) EXPECT_EQ(passes(program, c.frame), c.accepted) << c.what;
}

TEST(PacketFilter, KeepsOnlyTheWantedSources) {
    const std::vector<MacAddress> wanted{kController, kPartner};
    const auto program = acceptProgram(kOwn, kMulticastMac, kSnapHeader, wanted);
    EXPECT_TRUE(passes(program, frame(kOwn, kController)));
    EXPECT_TRUE(passes(program, frame(kMulticastMac, kPartner)));
    EXPECT_FALSE(passes(program, frame(kOwn, kStranger)));
    EXPECT_FALSE(passes(program, frame(kStranger, kController))) << "the destination test still holds";

    // Past the limit the filter lets any source through rather than
    // overflow its jumps; the reader's own checks remain.
    std::vector<MacAddress> many(kMaxFilteredSources + 1, kStranger);
    many.back() = kController;
    EXPECT_TRUE(passes(acceptProgram(kOwn, kMulticastMac, kSnapHeader, many), frame(kOwn, kController)));
    std::vector<MacAddress> most(kMaxFilteredSources, kStranger);
    most.back() = kController;
    const auto full = acceptProgram(kOwn, kMulticastMac, kSnapHeader, most);
    EXPECT_TRUE(passes(full, frame(kOwn, kController))) << "the last of the most sources the filter checks";
    EXPECT_FALSE(passes(full, frame(kOwn, kPartner)));
}

TEST(PacketFilter, RefuseAllTakesNothing) {
    EXPECT_FALSE(passes(refuseAllProgram(), frame(kOwn, kController)));
}
