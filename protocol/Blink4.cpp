/*
 * Builds the blink request and runs one request/response round with a single controller. run
 * passes the stored request to exchangeTraced, which sends it and calls packet_handler with
 * received frames until one is accepted, the time runs out or a read fails. An accepted response
 * updates the result code and blink status, which the getters then return.
 */
#include "protocol/Blink4.h"

#include <algorithm>

#include "link/Tlv.h"
#include "protocol/Exchange.h"
#include "trace/ArvTrace.h"

using namespace kto::link;
using namespace kto::protocol;

// The array starts zeroed, so the bytes after the encoded message go out as zeros. A code of
// 0x0102 is sent as 0x02.
CBlink4::Request CBlink4::buildRequest(uint16_t code) {
    MessageBuilder msg(Opcode::BlinkRequest);
    msg.addU8(kTlvRequestCode, static_cast<uint8_t>(code & 0xFF));
    Request out{};
    std::copy(msg.bytes().begin(), msg.bytes().end(), out.begin());
    return out;
}

CBlink4::CBlink4(const AdapterEntry& adapter, const MacAddress& controllerMac, std::span<const uint8_t> request,
                 LinkOpener opener, SecondsClock clock)
    : CExchange(adapter, controllerMac, std::move(opener), std::move(clock)),
      request_(request) {}

CBlink4::~CBlink4() = default;

int CBlink4::run(int32_t timeLimitSeconds) {
    return exchangeTraced(request_, timeLimitSeconds, "CBlink4::run", L"Blink", true,
                          [this](int n, std::span<const uint8_t> b) { return packet_handler(n, b); });
}

int CBlink4::packet_handler(int length, std::span<const uint8_t> buffer) {
    DecodedFrame f;
    std::span<const uint8_t> frame;
    if (receiveFrame(length, buffer, kFullFrameSize, "CBlink4::packet_handler", false, f, frame) != Received::Frame)
        return 1;
    // Versions 0 to 4 are all answered the same way.
    if (f.header.version > kProtocolVersion || f.header.opcode != static_cast<uint16_t>(Opcode::BlinkResponse))
        return 1;
    traceResponseSource("CBlink4::packet_handler", f);

    // Seeded from the members, so a TLV the response lacks keeps its earlier value; when a type
    // repeats, the last one wins.
    int32_t resultCode = resultCode_;
    int32_t blinkStatus = blinkStatus_;
    TlvReader tlvs(f.message);
    for (const Tlv& tlv : tlvs) {
        KTO_TRACE(2, "CBlink4::packet_handler", L"Found TLV entry Type:%d, Len:%d", tlv.type, tlv.length);
        // The minimum length for the type, 0 meaning no check. A TLV 1 of 3 bytes drops the
        // response; one of 6 bytes is read from its first 4.
        size_t want = tlv.type == kTlvResultCode ? 4 : tlv.type == kTlvBlinkStatus ? 2 : 0;
        // The leading bytes are the value; a longer TLV keeps them.
        if (want && tlv.length < want) {
            KTO_TRACE(1, "CBlink4::packet_handler",
                      L"Dropping malformed BLINKResponse: TLV %d holds %d bytes, expected %d", tlv.type, tlv.length,
                      static_cast<int>(want));
            return 1;
        }
        ByteReader v = tlv.reader();
        if (tlv.type == kTlvResultCode)
            resultCode = static_cast<int32_t>(v.le32());
        else if (tlv.type == kTlvBlinkStatus)
            blinkStatus = v.le16();
        else
            KTO_TRACE(2, "CBlink4::packet_handler", L"Unknown BLINKResponse TlvTypeCode %d", tlv.type);
    }
    // Checked after the loop because a cut-off TLV ends the iteration; the values read before it
    // are discarded with the locals.
    if (tlvs.status() == TlvStatus::Truncated) {
        KTO_TRACE(1, "CBlink4::packet_handler",
                  L"Dropping malformed BLINKResponse: TLV at offset %d runs past the received frame",
                  static_cast<int>(tlvs.position()));
        return 1;
    }
    resultCode_ = resultCode;
    blinkStatus_ = blinkStatus;
    return 0;
}
