// The disk-information response handler on arbitrary frames: no read outside
// the frame, and a frame it does not take in leaves nothing behind.
#include <cstdlib>

#include "fuzz/QuietTrace.h"
#include "fuzz/protocol/SetupFuzzFrame.h"
#include "protocol/DiskInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    std::vector<uint8_t> frame = kto::fuzz::responseFrame(data, size, 12);
    const CDiskInfo::Request request = CDiskInfo::buildRequest();
    CDiskInfo disk(AdapterEntry{}, kto::link::MacAddress{}, request);
    int r = disk.packet_handler(static_cast<int>(frame.size()), frame);
    const auto& disks = disk.getDiskReader().entries();
    if (r != 0 && (disk.getStatus() != -1 || !disks.empty())) std::abort();
    // Every disk decoded came out of the frame: 24 bytes each.
    if (disks.size() * 24 > frame.size()) std::abort();
    return 0;
}
