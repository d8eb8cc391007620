#pragma once
// Turns fuzz input into a received frame for the exchanges' response handlers.
#include <cstdint>
#include <vector>

#include "link/Frame.h"
#include "link/Tlv.h"

namespace kto::fuzz {

// The first byte picks the shape: odd, the rest is the whole frame as
// received; even, the rest is the TLV area of a well-formed 1470-byte message
// with `opcode` (what a controller answers), so the fuzzer starts inside the
// TLV walk.
inline std::vector<uint8_t> responseFrame(const uint8_t* data, size_t size, uint16_t opcode) {
    if (size == 0) return {};
    const bool raw = data[0] & 1;
    ++data, --size;
    if (raw) return std::vector<uint8_t>(data, data + size);
    link::MessageBuilder msg(opcode, static_cast<uint16_t>(link::kFullMessageSize));
    auto m = msg.mutableBytes();
    for (size_t i = 0; i < size && link::kFirstTlvOffset + i < m.size(); ++i) m[link::kFirstTlvOffset + i] = data[i];
    const link::MacAddress host{0x02, 0, 0, 0, 0, 1}, controller{0x00, 0x0A, 0, 0, 0, 2};
    return link::encodeFrame(host, controller, msg.bytes());
}

}  // namespace kto::fuzz
