// The hello response parser and handler on arbitrary frames: no read outside
// the received bytes, and every record turns into a controller or nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz/QuietTrace.h"
#include "discovery/Hello4.h"
#include "fuzz/protocol/SetupFuzzFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();

    const std::vector<uint8_t> frame = kto::fuzz::responseFrame(data, size, 2);
    // Exactly the received bytes on the heap, so a read past them is caught.
    auto record = CHello4::ParseHello4Data(frame);
    if (!record) std::abort();
    if (frame.size() >= 12 && std::memcmp(record->macAddress.data(), frame.data() + 6, 6) != 0) std::abort();
    if (record->serviceTag.size() > frame.size() || record->publicKey.size() > frame.size()) std::abort();

    static const AdapterEntry adapter(kto::link::MacAddress{0x02, 0, 0, 0, 0, 1}, "fuzz0", "fuzz0", "fuzz");
    if (auto controller = record->GetInfo(adapter, 3)) {
        if (controller->getProductFamily() != 2) std::abort();
        if (controller->getProductVersion() != 11 && controller->getProductVersion() != 9) std::abort();
    }

    // The handler on a stored packet, with the length read would have given.
    CHello4 hello(&adapter, 3);
    CHello4::PacketStruct packet;
    std::copy_n(frame.begin(), std::min(frame.size(), packet.data.size()), packet.data.begin());
    std::vector<CKTOTarnelControllerPtr> out;
    hello.packet_handler(static_cast<int32_t>(frame.size()), &packet, out);
    if (out.size() > 1) std::abort();
    return 0;
}
