#include "protocol/Blink4.h"

#include <algorithm>

#include "link/Tlv.h"
#include "trace/ArvTrace.h"

using namespace kto::link;

CBlink4::Request CBlink4::buildRequest(uint16_t code) {
    MessageBuilder msg(Opcode::BlinkRequest);
    msg.addU8(kTlvRequestCode, static_cast<uint8_t>(code & 0xFF));
    Request out{};
    std::copy(msg.bytes().begin(), msg.bytes().end(), out.begin());
    return out;
}

CBlink4::CBlink4(const AdapterEntry& adapter, const MacAddress& controllerMac, std::span<const uint8_t> request,
                 LinkOpener opener, SecondsClock clock)
    : adapter_(adapter),
      controllerMac_(controllerMac),
      request_(request),
      opener_(opener ? std::move(opener) : pcapOpener()),
      clock_(clock ? std::move(clock) : SecondsClock(steadySeconds)) {}

CBlink4::~CBlink4() = default;

int CBlink4::run(int32_t timeLimitSeconds) {
    link_ = opener_(adapter_.macAddress, adapter_.deviceName);
    if (!link_) {
        KTO_TRACE(1, "CBlink4::run", L"CL2::GetInterface failed");
        return -1;
    }
    if (link_->setfilter(kMulticastMac, kSnapHeader) != 0) {
        KTO_TRACE(1, "CBlink4::run", L"setfilter failed");
        return -1;
    }
    KTO_TRACE(2, "CBlink4::run", L"Sending Blink request to: %hs", macToString(controllerMac_).c_str());
    if (link_->write(controllerMac_, request_) <= 0) {
        KTO_TRACE(1, "CBlink4::run", L"Error sending the frame");
        return -1;
    }
    std::array<uint8_t, kReadBufferSize> buffer{};
    const int64_t start = clock_();
    for (int n = link_->read(buffer, timeLimitSeconds); n >= 0; n = link_->read(buffer, timeLimitSeconds)) {
        if (clock_() - start > timeLimitSeconds) {
            KTO_TRACE(1, "CBlink4::run", L"Blink request timed out.");
            return -1;
        }
        if (packet_handler(n, buffer) == 0) return 0;
    }
    return -1;
}

int CBlink4::packet_handler(int length, std::span<const uint8_t> buffer) {
    if (buffer.empty()) {
        KTO_TRACE(1, "CBlink4::packet_handler", L"packet handler received empty data packet");
        return 1;
    }
    if (length < static_cast<int>(kFullFrameSize)) return 1;
    auto frame = buffer.first(std::min(static_cast<size_t>(length), buffer.size()));
    DecodedFrame f;
    DecodeStatus s = decodeFrame(frame, f);
    // Versions 0 to 4 are all answered the same way.
    if ((s != DecodeStatus::Ok && s != DecodeStatus::WrongVersion) || f.header.version > kProtocolVersion ||
        f.header.opcode != static_cast<uint16_t>(Opcode::BlinkResponse))
        return 1;
    KTO_TRACE(2, "CBlink4::packet_handler", L"Processing response from SourceMacAddress: %hs",
              macToString(f.source).c_str());

    int32_t resultCode = resultCode_;
    int32_t blinkStatus = blinkStatus_;
    TlvReader tlvs(f.message);
    for (const Tlv& tlv : tlvs) {
        KTO_TRACE(2, "CBlink4::packet_handler", L"Found TLV entry Type:%d, Len:%d", tlv.type, tlv.length);
        size_t want = tlv.type == kTlvResultCode ? 4 : tlv.type == kTlvBlinkStatus ? 2 : 0;
        if (want && tlv.length != want) {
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
