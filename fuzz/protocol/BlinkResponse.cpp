// The blink response handler on arbitrary frames: no read outside the frame,
// and a frame it does not take in leaves nothing behind.
#include <cstdlib>

#include "fuzz/QuietTrace.h"
#include "fuzz/protocol/SetupFuzzFrame.h"
#include "protocol/Blink4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    std::vector<uint8_t> frame = kto::fuzz::responseFrame(data, size, 4);
    const CBlink4::Request request = CBlink4::buildRequest(1);
    CBlink4 blink(AdapterEntry{}, kto::link::MacAddress{}, request);
    int r = blink.packet_handler(static_cast<int>(frame.size()), frame);
    if (r != 0 && r != 1) std::abort();
    if (r != 0 && (blink.getResultCode() != -1 || blink.getBlinkStatus() != 0)) std::abort();
    if (blink.getBlinkStatus() < 0 || blink.getBlinkStatus() > 0xFFFF) std::abort();
    return 0;
}
