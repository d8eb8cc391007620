// Frame, message header and TLV decoding of arbitrary bytes: nothing may
// read out of bounds, and the TLVs walked must survive being built again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/QuietTrace.h"
#include "link/Frame.h"
#include "link/Tlv.h"

using namespace kto::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kto::fuzz::quietTrace();
    // Copy so the sanitizer sees the exact extent of what was "received".
    std::vector<uint8_t> frame(data, data + size);
    std::span<const uint8_t> bytes(frame);

    const MacAddress own{0x02, 0, 0, 0, 0, 1};
    classifyFrame(bytes, size, own, kMulticastMac, kSnapHeader);
    classifyFrame(bytes, size + 100, own, kMulticastMac, kSnapHeader);

    DecodedFrame d;
    for (Opcode op : {Opcode::HelloResponse, Opcode::SetupResponse, Opcode::PollResponse}) decodeResponse(bytes, op, d, 34);
    if (decodeFrame(bytes, d) == DecodeStatus::Truncated) {
        TlvReader r = TlvReader::fromFrame(bytes);
        for (const Tlv& t : r) (void)t;
        return 0;
    }
    if (d.message.data() != frame.data() + kFrameHeaderSize) std::abort();

    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> walked;
    TlvReader r(d.message);
    for (const Tlv& t : r) {
        if (t.value.size() != t.length) std::abort();
        if (t.offset < kFirstTlvOffset || t.offset >= kTlvWalkLimit) std::abort();
        if (t.value.data() < d.message.data() || t.value.data() + t.value.size() > d.message.data() + d.message.size())
            std::abort();
        walked.push_back({t.type, {t.value.begin(), t.value.end()}});
    }
    if (r.status() == TlvStatus::Walking) std::abort();

    // Build the walked TLVs again; what fits must walk back identically.
    MessageBuilder b(d.header.opcode, kFullMessageSize);
    size_t added = 0;
    for (const auto& [type, value] : walked) {
        if (!b.add(type, value)) break;
        ++added;
    }
    TlvReader again(b.bytes());
    size_t i = 0;
    for (const Tlv& t : again) {
        if (i >= added || t.type != walked[i].first || t.value.size() != walked[i].second.size() ||
            (t.value.size() && std::memcmp(t.value.data(), walked[i].second.data(), t.value.size()) != 0))
            std::abort();
        ++i;
    }
    if (i != added) std::abort();
    return 0;
}
