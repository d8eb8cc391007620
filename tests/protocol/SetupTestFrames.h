#pragma once
// Frames and a memory wire for the tests of the setup protocol exchanges.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "link/AdapterEntry.h"
#include "link/Frame.h"
#include "link/L2.h"
#include "link/MemoryL2.h"
#include "link/Tlv.h"

namespace kto::test {

inline const link::MacAddress kHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
inline const link::MacAddress kCtrlMac{0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};

using TlvList = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;

inline std::vector<uint8_t> le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
inline void putLe64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A response as a controller sends it to the host: a 1470-byte message
// with the TLVs, in a frame of frameSize bytes (cut or zero-padded).
inline std::vector<uint8_t> responseFrame(uint16_t opcode, const TlvList& tlvs, uint16_t version = 4,
                                          size_t frameSize = link::kFullFrameSize) {
    link::MessageBuilder msg(opcode, static_cast<uint16_t>(link::kFullMessageSize));
    for (const auto& [type, value] : tlvs) msg.add(type, value);
    auto bytes = msg.mutableBytes();
    bytes[0] = static_cast<uint8_t>(version >> 8);
    bytes[1] = static_cast<uint8_t>(version);
    std::vector<uint8_t> frame = link::encodeFrame(kHostMac, kCtrlMac, msg.bytes());
    frame.resize(frameSize, 0);
    return frame;
}

// Writes raw bytes at a message offset of a frame made by responseFrame.
inline void poke(std::vector<uint8_t>& frame, size_t messageOffset, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) frame.at(link::kFrameHeaderSize + messageOffset + i) = bytes[i];
}

struct MemoryWireFixture {
    std::shared_ptr<link::MemoryWire> wire = std::make_shared<link::MemoryWire>();
    AdapterEntry adapter{kHostMac, "test0", "test-device", "test adapter"};

    link::LinkOpener opener() { return link::memoryOpener(wire); }
    link::SecondsClock clock() { return wire->clock(); }
    // The payload of the only frame sent, checked to go to the controller.
    std::vector<uint8_t> sentPayload() const {
        if (wire->sent.size() != 1) return {};
        const auto& f = wire->sent.front();
        if (!std::equal(kCtrlMac.begin(), kCtrlMac.end(), f.begin())) return {};
        return {f.begin() + link::kFrameHeaderSize, f.end()};
    }
};

}  // namespace kto::test
