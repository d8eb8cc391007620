#include "discovery/Hello4.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "errors/ConfigErrors.h"
#include "link/Bytes.h"
#include "link/Frame.h"
#include "link/Tlv.h"
#include "trace/ArvTrace.h"

namespace {

using kto::link::ByteReader;
using kto::link::Tlv;

// How a hello response TLV is read and traced.
enum class Encoding : uint8_t { Skip, Text, Le16, Be16, Byte, Flag, Ip4, Ip6, PortConfig };
// Kept apart from the encoding because the two vary independently: public key text (type 19) is
// decoded but its value is not traced. One writes a literal 1 in place of the decoded value.
enum class TraceAs : uint8_t { None, Text, Value, One, Address };

// The defaults describe a type that has no rule, so table entries that makeRules leaves alone,
// such as index 0, count as unknown.
struct FieldRule {
    Encoding encoding = Encoding::Skip;
    TraceAs trace = TraceAs::None;
    bool known = false;  // a type outside the table is traced as unknown
};

// Highest type in the table and the bound checked before indexing it. A new type above 40 needs
// this raised, a rule in makeRules and, if its value is to be kept, a case in store.
constexpr uint8_t kLastType = 40;

// Builds the table at compile time, indexed directly by TLV type. Being constexpr, a rule set for
// a type past kLastType fails to compile instead of writing outside the array.
constexpr std::array<FieldRule, kLastType + 1> makeRules() {
    std::array<FieldRule, kLastType + 1> r{};
    auto set = [&r](uint8_t type, Encoding e, TraceAs t) { r[type] = FieldRule{e, t, true}; };
    set(1, Encoding::Text, TraceAs::Text);
    set(2, Encoding::Skip, TraceAs::None);
    set(3, Encoding::Le16, TraceAs::Value);
    set(4, Encoding::Be16, TraceAs::One);
    set(5, Encoding::Flag, TraceAs::One);
    set(6, Encoding::Ip4, TraceAs::Address);
    set(7, Encoding::Text, TraceAs::Text);
    set(8, Encoding::Ip4, TraceAs::Address);
    set(9, Encoding::Ip4, TraceAs::Address);
    set(10, Encoding::Ip4, TraceAs::Address);
    set(11, Encoding::Ip6, TraceAs::None);
    set(12, Encoding::Ip6, TraceAs::None);
    set(13, Encoding::Be16, TraceAs::None);
    set(14, Encoding::Text, TraceAs::Text);
    set(15, Encoding::Text, TraceAs::Text);
    set(16, Encoding::Ip4, TraceAs::Address);
    set(17, Encoding::Ip4, TraceAs::Address);
    set(18, Encoding::Le16, TraceAs::None);
    set(19, Encoding::Text, TraceAs::None);
    for (uint8_t t = 20; t <= 22; ++t) set(t, Encoding::Le16, TraceAs::Value);
    set(23, Encoding::Flag, TraceAs::Value);
    set(24, Encoding::Text, TraceAs::Text);
    set(25, Encoding::Text, TraceAs::Text);
    for (uint8_t t = 26; t <= 28; ++t) set(t, Encoding::Byte, TraceAs::Value);
    // Known but skipped: these types pass without the "unknown" trace, and nothing is decoded or
    // stored for them.
    for (uint8_t t = 29; t <= 33; ++t) set(t, Encoding::Skip, TraceAs::None);
    set(34, Encoding::Le16, TraceAs::Value);
    set(35, Encoding::PortConfig, TraceAs::None);
    set(36, Encoding::Flag, TraceAs::Value);
    for (uint8_t t = 37; t <= 39; ++t) set(t, Encoding::Le16, TraceAs::Value);
    set(40, Encoding::Flag, TraceAs::Value);
    return r;
}
constexpr auto kRules = makeRules();

// Smallest value length that decode can read for an encoding. Text gives 0 because any length is
// acceptable, an empty one included. A new fixed-size encoding must be listed here, or
// ParseHello4Data would let short values through to decode.
size_t bytesNeeded(Encoding e) {
    switch (e) {
        case Encoding::Le16:
        case Encoding::Be16: return 2;
        case Encoding::Byte:
        case Encoding::Flag: return 1;
        case Encoding::Ip4: return 4;
        case Encoding::Ip6: return 16;
        default: return 0;
    }
}

// A decoded value of one TLV.
struct Value {
    uint32_t number = 0;
    std::wstring text;
    ARV_IP_ADDRESS_s address{};
};

// Relies on the caller having checked the value against bytesNeeded, since the address cases index
// or copy the raw bytes with no check of their own. Only the member that suits the encoding is
// filled; the others keep their defaults.
Value decode(Encoding e, const Tlv& tlv) {
    Value v;
    ByteReader r = tlv.reader();
    switch (e) {
        case Encoding::Text:
            v.text.reserve(tlv.value.size());
            // Widens byte by byte with no character set conversion: 0x41 becomes 'A' and 0xE9
            // becomes U+00E9. Reading through uint8_t keeps bytes above 0x7F from being
            // sign-extended.
            for (uint8_t b : tlv.value) v.text.push_back(static_cast<wchar_t>(b));
            break;
        // Byte order matters per type: value bytes 0B 00 give 11 here, but would give 2816 as
        // Be16.
        case Encoding::Le16: v.number = r.le16(); break;
        case Encoding::Be16: v.number = r.be16(); break;
        case Encoding::Byte: v.number = r.u8(); break;
        case Encoding::Flag: v.number = r.u8() != 0 ? 1 : 0; break;
        case Encoding::Ip4:
            // Arrives byte-reversed: the last value byte is the first octet.
            v.address.family = kArvFamilyIPv4;
            // Value bytes 04 03 02 01 are stored as 01 02 03 04. Index 3 is valid because Ip4
            // values under four bytes never get this far.
            for (int i = 0; i < 4; ++i) v.address.addr.bytes[i] = tlv.value[3 - i];
            break;
        case Encoding::Ip6:
            v.address.family = kArvFamilyIPv6;
            std::memcpy(v.address.addr.bytes, tlv.value.data(), 16);
            break;
        default: break;
    }
    return v;
}

// Moves text out of `v`, so the caller must be finished with it. If a type occurs twice in one
// response, the later value replaces the earlier one.
void store(CKTOControllerDiscovery4& rec, uint8_t type, Value& v) {
    switch (type) {
        case 1: rec.serviceTag = std::move(v.text); break;
        case 3: rec.productVersion = v.number; break;
        case 6: rec.mgmtIp4Address = v.address; break;
        case 7:
            // The copy has to come before the move: in the opposite order hardwareSn would be
            // taken from a string already emptied.
            rec.hardwareSn = v.text;
            rec.serialNumber = std::move(v.text);
            break;
        case 8: rec.eth0Ip4Address = v.address; break;
        case 9: rec.eth0Ip4Netmask = v.address; break;
        case 10: rec.eth0Ip4Gateway = v.address; break;
        case 11: rec.mgmtIp6Address = v.address; break;
        case 12: rec.eth0Ip6Address = v.address; break;
        case 13: rec.eth0Ip6Prefix = static_cast<uint16_t>(v.number); break;
        case 14: rec.zelName = std::move(v.text); break;
        case 15: rec.domainName = std::move(v.text); break;
        case 16: rec.primaryDns = v.address; break;
        case 17: rec.secondaryDns = v.address; break;
        case 18: rec.publicKeyLength = v.number; break;
        case 19: rec.publicKey = std::move(v.text); break;
        case 20: rec.licensedControllers = v.number; break;
        case 21: rec.iscsiPorts = v.number; break;
        case 22: rec.productFamily = static_cast<uint16_t>(v.number); break;
        case 23: rec.ipConfigured = v.number != 0; break;
        case 24: rec.ethernetDev = std::move(v.text); break;
        case 25: rec.raidLevel = std::move(v.text); break;
        case 26: rec.versionMajor = static_cast<uint8_t>(v.number); break;
        case 27: rec.versionMinor = static_cast<uint8_t>(v.number); break;
        case 28: rec.versionRevision = static_cast<uint8_t>(v.number); break;
        case 34: rec.canisterId = v.number; break;
        case 36: rec.initialized = v.number != 0; break;
        // The number comes from 16 unsigned bits, so the result is never negative: FF FF gives
        // 65535, not -1.
        case 37: rec.blinkValue = static_cast<int32_t>(v.number); break;
        case 38: rec.discoveryErrorStatus = v.number; break;
        case 39: rec.controllerModelNum = v.number; break;
        case 40: rec.primaryController = v.number != 0; break;
        default: break;  // 4 and 5 are read and not kept
    }
}

std::string deviceText(const AdapterEntry* adapter) {
    return adapter ? adapter->deviceName : std::string();
}

}  // namespace

// --- the discovery record ----------------------------------------------------

CKTOTarnelControllerPtr CKTOControllerDiscovery4::GetInfo(const AdapterEntry& adapter,
                                                          uint16_t productSelection) const {
    // Both the family and a selected version must match. With family 2 and version 9, a selection
    // holding only kSelectProductVersion11 gives no controller; adding kSelectProductVersion9 lets
    // it through.
    const bool wanted = productFamily == 2 && (((productSelection & kSelectProductVersion11) && productVersion == 11) ||
                                               ((productSelection & kSelectProductVersion9) && productVersion == 9));
    if (wanted) return GetTarnelInfo(adapter);
    KTO_TRACE(1, "CKTOControllerDiscovery4::GetInfo", L"Skipping controller with ProductFamily: %d and ProductVersion: %d",
              static_cast<int>(productFamily), static_cast<int>(productVersion));
    return {};
}

// Port configuration is attached only when the response described exactly one controller, as
// several entries would leave it unclear which belongs to the sender. Otherwise the controller is
// still returned, without that data.
CKTOTarnelControllerPtr CKTOControllerDiscovery4::GetTarnelInfo(const AdapterEntry& adapter) const {
    auto controller = std::make_shared<CKTOTarnelController>();
    controller->SetDiscoveredFacts(*this);
    controller->SetDiscoveryAdapter(adapter);
    const auto& entries = portConfigReader.controllers();
    if (entries.size() == 1 && entries.front()) {
        controller->SetControllerPortConfigData(*entries.front());
    } else {
        KTO_TRACE(1, "CKTOControllerDiscovery4::GetTarnelInfo",
                  L"ControllerCount is: %d. This is unexpected. Check why setupd responded with multiple/zero controller.",
                  static_cast<int>(entries.size()));
    }
    return controller;
}

// --- the exchange ----------------------------------------------------------------

int64_t CHello4::steadyMillis() {
    // A steady clock does not jump when the system time is changed, so the time limit in run
    // holds. Its values mean something only as differences.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An empty opener or clock is replaced by the pcap opener or the steady clock, so run can call
// both without checking. The adapter is kept as a pointer, not copied, and must outlive the runs;
// null is accepted here and makes run return KTO_ERR_NO_ADAPTER.
CHello4::CHello4(const AdapterEntry* adapter, uint16_t productSelection, kto::link::LinkOpener opener,
                 MillisClock clock, size_t maxStoredPackets)
    : adapter_(adapter),
      productSelection_(productSelection),
      opener_(opener ? std::move(opener) : kto::link::pcapOpener()),
      clock_(clock ? std::move(clock) : MillisClock(&CHello4::steadyMillis)),
      maxStored_(maxStoredPackets) {}

CHello4::~CHello4() {
    link_.reset();
    packets_.clear();
}

CHello4::Request CHello4::buildRequest() {
    // Zeroed first, so bytes the header encoder does not write go out as zeros and not as leftover
    // stack content.
    Request request{};
    kto::link::encodeMessageHeader(
        request, kto::link::MessageHeader{kto::link::kProtocolVersion,
                                          static_cast<uint16_t>(kto::link::Opcode::HelloRequest),
                                          static_cast<uint16_t>(kto::link::kFullMessageSize), 0});
    return request;
}

int CHello4::run(std::vector<CKTOTarnelControllerPtr>& out, int32_t timeLimitSeconds) {
    // An empty Enough turns off the early end, so reading goes on to the time limit or a read
    // failure.
    return run(out, timeLimitSeconds, Enough());
}

int CHello4::run(std::vector<CKTOTarnelControllerPtr>& out, int32_t timeLimitSeconds, const Enough& enough) {
    constexpr const char* fn = "CHello4::run";
    if (adapter_) link_ = opener_(adapter_->macAddress, adapter_->deviceName);
    if (!link_) {
        KTO_TRACE(1, fn, L"CL2::GetInterface failed");
        return KTO_ERR_NO_ADAPTER;
    }
    if (link_->setfilter(kto::link::kMulticastMac, kto::link::kSnapHeader) != 0) {
        KTO_TRACE(1, fn, L"setfilter failed");
        return KTO_ERR_PCAP_FILTER;
    }
    KTO_TRACE(2, fn, L"Initialized interface and sending Hello.4");
    const Request request = buildRequest();
    if (link_->write(std::nullopt, request) <= 0) {
        KTO_TRACE(1, fn, L"Error sending the hello frame");
        return KTO_ERR_PCAP_SEND;
    }

    KTO_TRACE(2, fn, L"Reading Hello4 responses");
    const int64_t start = clock_();
    const int64_t limitMs = static_cast<int64_t>(timeLimitSeconds) * 1000;
    std::array<uint8_t, kto::link::kReadBufferSize> buffer;
    long readCount = 0;
    size_t handled = 0;  // packets already handed to packet_handler
    std::vector<CKTOTarnelControllerPtr> found;
    for (;;) {
        buffer.fill(0);
        if (++readCount % 100 == 0) KTO_TRACE(2, fn, L"Read count = %ld", readCount);
        const int length = link_->read(buffer, timeLimitSeconds);
        if (length < 0) {
            KTO_TRACE(1, fn, L"Packet Length < 0 : %d", length);
            break;
        }
        if (clock_() - start > limitMs) {
            KTO_TRACE(2, fn, L"Discovery timed out after %d seconds", timeLimitSeconds);
            break;
        }
        if (sourceFilter_) {
            kto::link::MacAddress source{};
            std::copy_n(buffer.begin() + kto::link::kSourceOffset, source.size(), source.begin());
            if (length < static_cast<int>(kto::link::kSourceOffset + source.size()) || !sourceFilter_(source)) {
                ++refused_;
                continue;
            }
        }
        if (packets_.size() >= maxStored_) {
            if (dropped_++ == 0)
                KTO_TRACE(1, fn, L"Stored %zu frames on adapter %hs: later frames of this run are dropped",
                          packets_.size(), deviceText(adapter_).c_str());
            continue;
        }
        auto packet = std::make_shared<PacketStruct>();
        packet->data = buffer;
        packet->length = length;
        packets_.push_back(std::move(packet));
        if (!enough) continue;
        for (; handled < packets_.size(); ++handled)
            packet_handler(packets_[handled]->length, packets_[handled].get(), found);
        if (enough(found)) {
            // A deliberate early end, for speed: the caller is after known
            // controllers and every one of them has answered, so the
            // controllers it gets are the same set a wait to the time limit
            // would give it; only the wait is shorter.
            KTO_TRACE(2, fn, L"Every controller wanted has answered after %lld ms",
                      static_cast<long long>(clock_() - start));
            break;
        }
    }

    for (; handled < packets_.size(); ++handled)
        packet_handler(packets_[handled]->length, packets_[handled].get(), found);
    out.insert(out.end(), found.begin(), found.end());
    KTO_TRACE(2, fn, L"Discovery completed with %d controllers responses handled", static_cast<int>(out.size()));
    if (dropped_ > 0)
        KTO_TRACE(1, fn, L"%zu frames on adapter %hs were dropped unread: more than %zu arrived", dropped_,
                  deviceText(adapter_).c_str(), maxStored_);
    if (refused_ > 0) KTO_TRACE(2, fn, L"%zu frames from sources not asked for were dropped unread", refused_);
    KTO_TRACE(2, fn, L"Getting pcap stats .. ");
    link_->GetPcapStats();
    return 0;
}

// Fills `version` and `opcode` even when it rejects the frame, so the caller can trace them. The
// opcode is read directly after the version, and ok() turns down frames too short to hold both.
// Hello requests fail on the opcode.
bool CHello4::validatePkt(std::span<const uint8_t> frame, uint16_t& version, uint16_t& opcode) {
    ByteReader r(frame);
    r.seek(kto::link::kFrameHeaderSize + kto::link::kVersionOffset);
    version = r.be16();
    opcode = r.be16();
    return r.ok() && version == kto::link::kProtocolVersion &&
           opcode == static_cast<uint16_t>(kto::link::Opcode::HelloResponse);
}

// Reports its outcome through `out` alone; the return value is false on every path. Frames that
// are short, of another kind or from an unselected product add nothing.
bool CHello4::packet_handler(int32_t length, const PacketStruct* packet, std::vector<CKTOTarnelControllerPtr>& out) {
    constexpr const char* fn = "CHello4::packet_handler";
    if (!packet) {
        KTO_TRACE(1, fn, L"Ignored empty data packet");
        return false;
    }
    // The constant is cast to signed so that a negative length compares as too short; an unsigned
    // comparison would see it as huge.
    if (length < static_cast<int32_t>(kto::link::kFullFrameSize)) {
        KTO_TRACE(2, fn, L"Ignoring %d byte packet", length);
        return false;
    }
    // Only what read copied is there, however long the frame was on the wire.
    const std::span<const uint8_t> frame(packet->data.data(),
                                         std::min(static_cast<size_t>(length), packet->data.size()));
    uint16_t version = 0, opcode = 0;
    if (!validatePkt(frame, version, opcode)) {
        KTO_TRACE(2, fn, L"Hello4 packet handler ignored invalid packet ver(%d):opcode(%d)", static_cast<int>(version),
                  static_cast<int>(opcode));
        return false;
    }
    KTO_TRACE(2, fn, L"Processing response from SourceMacAddress: %02X-%02X-%02X-%02X-%02X-%02X", frame[6], frame[7],
              frame[8], frame[9], frame[10], frame[11]);
    const CKTOControllerDiscovery4Ptr record = ParseHello4Data(frame);
    // GetInfo takes the adapter by reference, so without one no controller can be built.
    if (record && adapter_) {
        if (CKTOTarnelControllerPtr controller = record->GetInfo(*adapter_, productSelection_))
            out.push_back(std::move(controller));
    }
    return false;
}

void CHello4::PrintIPAddress(uint8_t type, const ARV_IP_ADDRESS_s& address) {
    wchar_t text[kIpTextChars];
    ipAddrToString(&address, text);
    KTO_TRACE(2, "CHello4::PrintIPAddress", L"Enum:%d, Value:%s", static_cast<int>(type), text);
}

// Returns a record in every case, possibly a partial one: a damaged or unknown entry costs its own
// value, not the whole response. The MAC address comes from the frame's source field, not from a
// TLV.
CKTOControllerDiscovery4Ptr CHello4::ParseHello4Data(std::span<const uint8_t> frame) {
    constexpr const char* fn = "CHello4::ParseHello4Data";
    auto record = std::make_shared<CKTOControllerDiscovery4>();
    ByteReader header(frame);
    header.seek(kto::link::kSourceOffset);
    header.copy(record->macAddress);
    // Also guards the subspan below, whose offset must not exceed the frame size. Such a frame
    // yields a record holding just the MAC address.
    if (frame.size() <= kto::link::kFrameHeaderSize) return record;

    const std::span<const uint8_t> message = frame.subspan(kto::link::kFrameHeaderSize);
    ByteReader area(message);
    area.seek(kto::link::kTlvAreaLengthOffset);
    (void)area.be16();  // the TLV area length is read and not used

    kto::link::TlvReader tlvs(message);
    for (const Tlv& tlv : tlvs) {
        KTO_TRACE(2, fn, L"Found TLV entry Type:%d, Len:%d", static_cast<int>(tlv.type), static_cast<int>(tlv.length));
        // The range test comes first so that kRules is never indexed past its end.
        if (tlv.type > kLastType || !kRules[tlv.type].known) {
            KTO_TRACE(2, fn, L"Unknown ArvSetupMsg_hello_rsp TlvTypeCode %d", static_cast<int>(tlv.type));
            continue;
        }
        const FieldRule& rule = kRules[tlv.type];
        if (rule.encoding == Encoding::Skip) continue;
        // Port configuration is a structure with its own decoder, which is why it bypasses the
        // length check and has no case in store.
        if (rule.encoding == Encoding::PortConfig) {
            record->portConfigReader.decode(tlv.value);
            continue;
        }
        // Longer values pass and their extra bytes are ignored. A one-byte value for Le16 is
        // skipped, leaving the record's field as it was.
        if (tlv.value.size() < bytesNeeded(rule.encoding)) {
            KTO_TRACE(1, fn, L"TLV type %d of %d bytes is too short for its value (%zu bytes); skipped",
                      static_cast<int>(tlv.type), static_cast<int>(tlv.length), bytesNeeded(rule.encoding));
            continue;
        }
        Value v = decode(rule.encoding, tlv);
        switch (rule.trace) {
            case TraceAs::Text:
                KTO_TRACE(2, fn, L"Enum:%d, Value:%s", static_cast<int>(tlv.type), v.text.c_str());
                break;
            case TraceAs::Value:
                KTO_TRACE(2, fn, L"Enum:%d, Value:%d", static_cast<int>(tlv.type), static_cast<int>(v.number));
                break;
            case TraceAs::One: KTO_TRACE(2, fn, L"Enum:%d, Value:%d", static_cast<int>(tlv.type), 1); break;
            case TraceAs::Address: PrintIPAddress(tlv.type, v.address); break;
            case TraceAs::None: break;
        }
        // Comes after the trace because it moves the text out of `v`.
        store(*record, tlv.type, v);
    }
    // Known only once the loop has ended; entries read before the truncated one are already in the
    // record and stay there.
    if (tlvs.status() == kto::link::TlvStatus::Truncated)
        KTO_TRACE(1, fn, L"TLV at offset %zu runs past the %zu received bytes; the rest of the response is skipped",
                  tlvs.position(), message.size());
    return record;
}
