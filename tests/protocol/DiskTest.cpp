/*
 * Checks the disk list exchange: the request bytes, packet_handler on single frames, and run with
 * its timeout. A response carries a status in TLV 1 and a counted disk record in TLV 2, and both
 * are kept only if the whole frame decodes. The handler's return value says whether the frame was
 * taken in, while getStatus gives what the controller reported, so a frame with status 5 still
 * returns 0.
 */
#include <gtest/gtest.h>

#include <array>

#include "protocol/DiskInfo.h"
#include "tests/protocol/SetupTestFrames.h"

using namespace kto::test;

namespace {

constexpr uint16_t kDiskResponse = 12;

using Disk = std::array<uint64_t, 3>;  // enclosure index, position, status

// Builds the value of TLV 2: a little-endian 64-bit count, then three 64-bit numbers for each
// disk, so two disks take 8 + 2 * 24 = 56 bytes. Passing count writes a number that differs from
// the disks that follow, for the malformed cases.
std::vector<uint8_t> diskRecord(const std::vector<Disk>& disks, std::optional<uint64_t> count = {}) {
    std::vector<uint8_t> v;
    putLe64(v, count.value_or(disks.size()));
    for (const Disk& d : disks)
        for (uint64_t x : d) putLe64(v, x);
    return v;
}

// Bytes 2 and 3 hold opcode 11, bytes 4 and 5 the length 12. There is no TLV behind the header.
TEST(DiskInfoRequest, IsTheTwelveByteHeader) {
    const CDiskInfo::Request r = CDiskInfo::buildRequest();
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()),
              (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x0B, 0x00, 0x0C, 0, 0, 0, 0, 0, 0}));
}

TEST(DiskInfoHandler, TakesInOnlySoundDiskResponses) {
    // A status of -1 means that none was decoded. Disk values are 64 bits on the wire and come out
    // as their low 32, signed: 2^32 + 2 gives 2, and all ones give -1. A count smaller than the
    // record leaves the extra bytes unread, but a larger one drops the frame, its good status
    // included.
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int want;
        int32_t status;
        std::vector<std::array<int32_t, 3>> disks;
    } const cases[] = {
        {"two disks in order", responseFrame(kDiskResponse, {{1, le16(0)}, {2, diskRecord({{0, 3, 1}, {1, 0, 2}})}}), 0,
         0, {{0, 3, 1}, {1, 0, 2}}},
        {"low 32 bits", responseFrame(kDiskResponse, {{1, le16(0)}, {2, diskRecord({{(1ull << 32) + 2, 5, ~0ull}})}}),
         0, 0, {{2, 5, -1}}},
        {"failure status with a record", responseFrame(kDiskResponse, {{1, le16(5)}, {2, diskRecord({{0, 0, 0}})}}), 0,
         5, {{0, 0, 0}}},
        {"no status TLV", responseFrame(kDiskResponse, {{2, diskRecord({})}}), 0, -1, {}},
        {"no TLV", responseFrame(kDiskResponse, {}), 0, -1, {}},
        {"unknown TLV skipped", responseFrame(kDiskResponse, {{9, {}}, {1, le16(0)}}), 0, 0, {}},
        {"poll response ignored", responseFrame(10, {{1, le16(0)}}), 1, -1, {}},
        {"1491 bytes ignored", responseFrame(kDiskResponse, {{1, le16(0)}}, 4, 1491), 1, -1, {}},
        {"overlong status gives its leading 2 bytes", responseFrame(kDiskResponse, {{1, le32(0x00090004)}}), 0, 4, {}},
        {"bytes after a complete disk record",
         responseFrame(kDiskResponse, {{1, le16(0)}, {2, diskRecord({{1, 2, 3}, {4, 5, 6}}, 1)}}), 0, 0, {{1, 2, 3}}},
        {"short status dropped", responseFrame(kDiskResponse, {{1, {0}}}), 1, -1, {}},
        {"count beyond the value dropped", responseFrame(kDiskResponse, {{1, le16(0)}, {2, diskRecord({{1, 1, 1}}, 2)}}),
         1, -1, {}},
        {"entry cut short dropped",
         [] {
             // One disk takes 8 + 24 = 32 bytes. Without the last byte the count still promises a
             // whole entry, and the frame must be dropped.
             auto rec = diskRecord({{1, 1, 1}});
             rec.pop_back();
             return responseFrame(kDiskResponse, {{1, le16(0)}, {2, rec}});
         }(),
         1, -1, {}},
    };
    MemoryWireFixture fx;
    auto request = CDiskInfo::buildRequest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDiskInfo disk(fx.adapter, kCtrlMac, request, fx.opener(), fx.clock());
        EXPECT_EQ(disk.packet_handler(static_cast<int>(c.frame.size()), c.frame), c.want);
        EXPECT_EQ(disk.getStatus(), c.status);
        std::vector<std::array<int32_t, 3>> disks;
        for (const DiskEntry& e : disk.getDiskReader().entries()) {
            // The comparison goes through CktoDiskInfo because its getters give the 32-bit values
            // that the table expects.
            CktoDiskInfo d(e);
            disks.push_back({d.getEnclosureIndex(), d.getEnclosurePosition(), d.getDiskStatus()});
        }
        EXPECT_EQ(disks, c.disks);
    }
}

TEST(DiskInfoRun, SkipsOtherFramesAndTakesInTheResponse) {
    MemoryWireFixture fx;
    auto request = CDiskInfo::buildRequest();
    fx.wire->queueFrame(responseFrame(10, {{1, le16(0)}}));
    // A count of 3 calls for 80 bytes where 32 are present. run must go on to the next frame
    // instead of ending with an error.
    fx.wire->queueFrame(responseFrame(kDiskResponse, {{1, le16(0)}, {2, diskRecord({{1, 1, 1}}, 3)}}));  // malformed
    fx.wire->queueFrame(responseFrame(kDiskResponse, {{1, le16(0)}, {2, diskRecord({{7, 8, 9}})}}));
    CDiskInfo disk(fx.adapter, kCtrlMac, request, fx.opener(), fx.clock());
    ASSERT_EQ(disk.run(5), 0);
    EXPECT_EQ(disk.getStatus(), 0);
    ASSERT_EQ(disk.getDiskReader().entries().size(), 1u);
    // Entry 7 comes from the last frame alone; the malformed one before it held a disk with index
    // 1.
    EXPECT_EQ(disk.getDiskReader().entries()[0].enclosureIndex, 7u);
    EXPECT_EQ(fx.sentPayload(), std::vector<uint8_t>(request.begin(), request.end()));
}

TEST(DiskInfoRun, NoAnswerLeavesTheStatusAtMinusOne) {
    MemoryWireFixture fx;
    auto request = CDiskInfo::buildRequest();
    CDiskInfo disk(fx.adapter, kCtrlMac, request, fx.opener(), fx.clock());
    EXPECT_EQ(disk.run(3), -1);
    EXPECT_EQ(disk.getStatus(), -1);
    EXPECT_TRUE(disk.getDiskReader().entries().empty());
    // The limit is 3 s and time is compared in whole seconds, so the first check that finds more
    // than 3 is at 4 s.
    EXPECT_EQ(fx.wire->nowMs, 4000);
}

}  // namespace
