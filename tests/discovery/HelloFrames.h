#pragma once
// Hello responses and memory wires for the discovery tests and benchmarks.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/AdapterEntry.h"
#include "link/Frame.h"
#include "link/L2.h"
#include "link/MemoryL2.h"
#include "link/Tlv.h"
#include "protocol/PortConfigRecord.h"

namespace kto::test {

inline const link::MacAddress kHelloHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};

using HelloTlvs = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;

inline std::vector<uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }
inline std::vector<uint8_t> le16v(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// The port configuration value (TLV 35) with `controllers` controller
// entries of `faultDomains` fault domains each.
inline std::vector<uint8_t> portRecord(int controllers, int faultDomains = 1) {
    std::vector<std::unique_ptr<FAULTDomainDataWriter>> fds;
    std::vector<std::unique_ptr<CONTROLLERPortDataWriter>> cws;
    ZELPortConfigDataWriter top;
    for (int c = 0; c < controllers; ++c) {
        auto& cw = cws.emplace_back(std::make_unique<CONTROLLERPortDataWriter>());
        for (int f = 0; f < faultDomains; ++f) {
            auto& fw = fds.emplace_back(std::make_unique<FAULTDomainDataWriter>());
            fw->fields().faultDomainId = static_cast<uint8_t>(f + 1);
            fw->addChild(std::make_unique<PORTDataWriter>());
            cw->addChild(fw.get());
        }
        top.addChild(cw.get());
    }
    auto value = top.encode();
    return {value.begin(), value.end()};
}

// A hello response (or any message: opcode, version) from `source` to
// `destination`, 1470 bytes of message in a frame of frameSize bytes.
inline std::vector<uint8_t> helloFrame(const link::MacAddress& source, const HelloTlvs& tlvs,
                                       uint16_t opcode = 2, uint16_t version = 4,
                                       size_t frameSize = link::kFullFrameSize,
                                       const link::MacAddress& destination = kHelloHostMac) {
    link::MessageBuilder msg(opcode, static_cast<uint16_t>(link::kFullMessageSize));
    for (const auto& [type, value] : tlvs) msg.add(type, value);
    auto bytes = msg.mutableBytes();
    bytes[0] = static_cast<uint8_t>(version >> 8);
    bytes[1] = static_cast<uint8_t>(version);
    std::vector<uint8_t> frame = link::encodeFrame(destination, source, msg.bytes());
    frame.resize(frameSize, 0);
    return frame;
}

// A wanted controller (family 2, version 11 unless given) with one
// controller entry of port configuration.
inline std::vector<uint8_t> controllerFrame(const link::MacAddress& source, const std::string& serial,
                                            const std::string& serviceTag, uint16_t productVersion = 11,
                                            bool initialized = false) {
    return helloFrame(source, {{1, text(serviceTag)},
                               {3, le16v(productVersion)},
                               {7, text(serial)},
                               {22, le16v(2)},
                               {36, {static_cast<uint8_t>(initialized ? 1 : 0)}},
                               {35, portRecord(1)}});
}

inline link::MacAddress ctrlMac(uint8_t a, uint8_t b = 0) { return {0x00, 0x0A, 0x1B, 0x2C, a, b}; }

}  // namespace kto::test
