/*
 * Asks one controller for its disk list and holds the answer. run sends the prepared request
 * through exchangeTraced, which calls packet_handler with received frames until one returns 0. The
 * handler checks version and opcode, then walks the TLVs into local copies and moves them into the
 * members as its last step, so a refused response leaves the previous status and list in place.
 */
#include "protocol/DiskInfo.h"

#include <algorithm>

#include "link/Tlv.h"
#include "protocol/Exchange.h"
#include "trace/ArvTrace.h"

using namespace kto::link;
using namespace kto::protocol;

// The request is a message header alone; no TLV is added to it.
CDiskInfo::Request CDiskInfo::buildRequest() {
    Request out{};
    encodeMessageHeader(out, MessageHeader{kProtocolVersion, static_cast<uint16_t>(Opcode::DiskInfoRequest),
                                           static_cast<uint16_t>(kShortMessageSize), 0});
    return out;
}

CDiskInfo::CDiskInfo(const AdapterEntry& adapter, const MacAddress& controllerMac, std::span<const uint8_t> request,
                     LinkOpener opener, SecondsClock clock)
    : CExchange(adapter, controllerMac, std::move(opener), std::move(clock)),
      request_(request) {}

CDiskInfo::~CDiskInfo() = default;

// The version must match exactly, so versions 0 to 3 are refused here although the blink handler
// accepts them.
bool CDiskInfo::validatePkt(uint16_t version, uint16_t opcode) {
    return version == kProtocolVersion && opcode == static_cast<uint16_t>(Opcode::DiskInfoResponse);
}

int CDiskInfo::run(int32_t timeLimitSeconds) {
    return exchangeTraced(request_, timeLimitSeconds, "CDiskInfo::run", L"DiskInfo", true,
                          [this](int n, std::span<const uint8_t> b) { return packet_handler(n, b); });
}

int CDiskInfo::packet_handler(int length, std::span<const uint8_t> buffer) {
    DecodedFrame f;
    std::span<const uint8_t> frame;
    const auto r = receiveFrame(length, buffer, kFullFrameSize, "CDiskInfo::packet_handler", true, f, frame);
    // receiveFrame has already traced both of these cases.
    if (r == Received::Empty || r == Received::Short) return 1;
    // Undecodable frames end up here too, and the trace then shows whatever part of the header was
    // read.
    if (r != Received::Frame || !validatePkt(f.header.version, f.header.opcode)) {
        KTO_TRACE(2, "CDiskInfo::packet_handler",
                  L"DiskInfo packet handler ignored. invalid packet ver(%d):opcode(%d)", f.header.version,
                  f.header.opcode);
        return 1;
    }
    traceResponseSource("CDiskInfo::packet_handler", f);

    // Decoded aside and taken in only when the whole response is sound.
    int32_t status = status_;
    // Starts empty, unlike status: a response without a disk TLV yields an empty list, and several
    // disk TLVs add their entries in order.
    DISKConfigDataReader disks;
    TlvReader tlvs(f.message);
    for (const Tlv& tlv : tlvs) {
        KTO_TRACE(2, "CDiskInfo::packet_handler", L"Found TLV entry Type:%d, Len:%d", tlv.type, tlv.length);
        if (tlv.type == kTlvStatus) {
            if (tlv.length < 2) {  // a longer TLV keeps its leading 2 bytes
                KTO_TRACE(1, "CDiskInfo::packet_handler",
                          L"Dropping malformed ArvSetupMsg_DiskInfo4_rsp_4: TLV %d holds %d bytes, expected 2",
                          tlv.type, tlv.length);
                return 1;
            }
            status = tlv.reader().le16();
        } else if (tlv.type == kTlvDisks) {
            // Each entry needs 24 bytes after the 8-byte count. A 40-byte value with a count of 2
            // has 32 bytes left, room for one entry, so it is refused.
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
    // The new list replaces the old one, so a repeated run does not accumulate disks.
    disks_.entries() = std::move(disks.entries());
    disks_.setCount(disks.count());
    return 0;
}
