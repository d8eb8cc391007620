#include "protocol/DiskInfo.h"

#include <algorithm>

#include "link/Tlv.h"
#include "trace/ArvTrace.h"

using namespace kto::link;

CDiskInfo::Request CDiskInfo::buildRequest() {
    Request out{};
    encodeMessageHeader(out, MessageHeader{kProtocolVersion, static_cast<uint16_t>(Opcode::DiskInfoRequest),
                                           static_cast<uint16_t>(kShortMessageSize), 0});
    return out;
}

CDiskInfo::CDiskInfo(const AdapterEntry& adapter, const MacAddress& controllerMac, std::span<const uint8_t> request,
                     LinkOpener opener, SecondsClock clock)
    : adapter_(adapter),
      controllerMac_(controllerMac),
      request_(request),
      opener_(opener ? std::move(opener) : pcapOpener()),
      clock_(clock ? std::move(clock) : SecondsClock(steadySeconds)) {}

CDiskInfo::~CDiskInfo() = default;

bool CDiskInfo::validatePkt(uint16_t version, uint16_t opcode) {
    return version == kProtocolVersion && opcode == static_cast<uint16_t>(Opcode::DiskInfoResponse);
}

int CDiskInfo::run(int32_t timeLimitSeconds) {
    link_ = opener_(adapter_.macAddress, adapter_.deviceName);
    if (!link_) {
        KTO_TRACE(1, "CDiskInfo::run", L"CL2::GetInterface failed");
        return -1;
    }
    if (link_->setfilter(kMulticastMac, kSnapHeader) != 0) {
        KTO_TRACE(1, "CDiskInfo::run", L"setfilter failed");
        return -1;
    }
    KTO_TRACE(2, "CDiskInfo::run", L"Sending DiskInfo request to: %hs", macToString(controllerMac_).c_str());
    if (link_->write(controllerMac_, request_) <= 0) {
        KTO_TRACE(1, "CDiskInfo::run", L"Error sending the frame");
        return -1;
    }
    std::array<uint8_t, kReadBufferSize> buffer{};
    const int64_t start = clock_();
    for (int n = link_->read(buffer, timeLimitSeconds); n >= 0; n = link_->read(buffer, timeLimitSeconds)) {
        if (clock_() - start > timeLimitSeconds) {
            KTO_TRACE(1, "CDiskInfo::run", L"DiskInfo request timed out.");
            return -1;
        }
        if (packet_handler(n, buffer) == 0) return 0;
    }
    return -1;
}

int CDiskInfo::packet_handler(int length, std::span<const uint8_t> buffer) {
    if (buffer.empty()) {
        KTO_TRACE(1, "CDiskInfo::packet_handler", L"packet handler received empty data packet");
        return 1;
    }
    if (length < static_cast<int>(kFullFrameSize)) {
        KTO_TRACE(1, "CDiskInfo::packet_handler", L"ignoring mis-matched size packet");
        return 1;
    }
    auto frame = buffer.first(std::min(static_cast<size_t>(length), buffer.size()));
    DecodedFrame f;
    DecodeStatus s = decodeFrame(frame, f);
    if ((s != DecodeStatus::Ok && s != DecodeStatus::WrongVersion) || !validatePkt(f.header.version, f.header.opcode)) {
        KTO_TRACE(2, "CDiskInfo::packet_handler",
                  L"DiskInfo packet handler ignored. invalid packet ver(%d):opcode(%d)", f.header.version,
                  f.header.opcode);
        return 1;
    }
    KTO_TRACE(2, "CDiskInfo::packet_handler", L"Processing response from SourceMacAddress: %hs",
              macToString(f.source).c_str());

    // Decoded aside and taken in only when the whole response is sound.
    int32_t status = status_;
    DISKConfigDataReader disks;
    TlvReader tlvs(f.message);
    for (const Tlv& tlv : tlvs) {
        KTO_TRACE(2, "CDiskInfo::packet_handler", L"Found TLV entry Type:%d, Len:%d", tlv.type, tlv.length);
        if (tlv.type == kTlvStatus) {
            if (tlv.length != 2) {
                KTO_TRACE(1, "CDiskInfo::packet_handler",
                          L"Dropping malformed ArvSetupMsg_DiskInfo4_rsp_4: TLV %d holds %d bytes, expected 2",
                          tlv.type, tlv.length);
                return 1;
            }
            status = tlv.reader().le16();
        } else if (tlv.type == kTlvDisks) {
            if (!disks.decode(tlv.value)) {
                KTO_TRACE(1, "CDiskInfo::packet_handler",
                          L"Dropping malformed ArvSetupMsg_DiskInfo4_rsp_4: disk record of %d bytes refused",
                          tlv.length);
                return 1;
            }
        } else {
            KTO_TRACE(2, "CDiskInfo::packet_handler", L"Unknown ArvSetupMsg_DiskInfo4_rsp_4 TlvTypeCode %d",
                      tlv.type);
        }
    }
    if (tlvs.status() == TlvStatus::Truncated) {
        KTO_TRACE(1, "CDiskInfo::packet_handler",
                  L"Dropping malformed ArvSetupMsg_DiskInfo4_rsp_4: TLV at offset %d runs past the received frame",
                  static_cast<int>(tlvs.position()));
        return 1;
    }
    status_ = status;
    disks_.entries() = std::move(disks.entries());
    disks_.setCount(disks.count());
    return 0;
}
