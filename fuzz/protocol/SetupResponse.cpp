// The setup response handler on arbitrary frames: no read outside the frame,
// and only a setup response with status 0 ends the wait.
#include <cstdlib>

#include "fuzz/QuietTrace.h"
#include "fuzz/protocol/SetupFuzzFrame.h"
#include "protocol/Setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    std::vector<uint8_t> frame = kto::fuzz::responseFrame(data, size, 6);
    if (size > 1 && (data[1] & 1) && frame.size() > 1060) frame.resize(1060);  // the shortest accepted answer
    const std::vector<uint8_t> request(1470, 0);
    CSetup setup(AdapterEntry{}, request, kto::link::MacAddress{});
    int r = setup.packet_handler(static_cast<int>(frame.size()), frame);
    if (r == 0 && setup.getStatus() != 0) std::abort();
    if (setup.getStatus() != -1 && (setup.getStatus() < 0 || setup.getStatus() > 255 || setup.getStatus() != r))
        std::abort();
    return 0;
}
