/*
 * Fills the client-side port and fault-domain objects, either from decoded wire entries or from
 * other objects of the same interface. A fault domain takes its own fields first, then creates a
 * new port object per source port, using the port assignments to fill it. Scalar and address
 * fields are overwritten, but ports are appended, so assigning to a domain that holds 2 ports from
 * a source with 3 leaves 5.
 */
#include "protocol/KTOPortConfig.h"

#include <cstring>

#include "trace/ArvTrace.h"
#include "trace/WFormat.h"

namespace {

// A wire byte widens with its sign (0xFF is -1).
int32_t widen(uint8_t b) { return static_cast<int8_t>(b); }

// The dotted-decimal text of an address held as its network-order bytes.
std::wstring dotted(uint32_t networkOrder) {
    // Copying the bytes in memory order gives the same text whatever the host's byte order.
    uint8_t b[4];
    std::memcpy(b, &networkOrder, 4);
    // The longest text is four groups of three digits and three dots, 15 characters, plus the
    // terminator.
    wchar_t text[16];
    kto::wformatInto(text, 16, L"%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

void tracePort(const CktoPortConfigData& p) {
    // The traces carry the name of the assignment that calls this helper, not the helper's own.
    constexpr const char* fn = "CktoFaultDomainConfigData::operator=";
    KTO_TRACE(2, fn, L"PortInfo SlotNumber: %d", p.getSlotNumber());
    KTO_TRACE(2, fn, L"PortInfo SlotPortNumber: %d", p.getSlotPortNumber());
    KTO_TRACE(2, fn, L"PortInfo ControllerId: %d", p.getControllerId());
    KTO_TRACE(2, fn, L"PortInfo TransportType: %d", p.getTransportType());
    KTO_TRACE(2, fn, L"PortInfo PortLocation: %d", p.getPortLocation());
    KTO_TRACE(2, fn, L"PortInfo Status: %d", p.getStatus());
    KTO_TRACE(2, fn, L"PortInfo ControllerIndex: %d", p.getControllerIndex());
    KTO_TRACE(2, fn, L"PortInfo Network: %d", p.getNetwork());
    KTO_TRACE(2, fn, L"PortInfo CardModel: %d", p.getCardModel());
    KTO_TRACE(2, fn, L"PortInfo Configured: %d", p.getConfigured() ? 1 : 0);
    KTO_TRACE(2, fn, L"PortInfo Embedded: %d", p.getEmbedded() ? 1 : 0);
    KTO_TRACE(2, fn, L"PortInfo IPV4: %s", p.getIpv4Address().c_str());
    KTO_TRACE(2, fn, L"PortInfo Netmask: %s", p.getIpv4NetMask().c_str());
    KTO_TRACE(2, fn, L"PortInfo Gateway: %s", p.getIpv4Gateway().c_str());
}

}  // namespace

CktoPortConfigData& CktoPortConfigData::operator=(const PORTDataRawConverter& entry) {
    const PortEntryFields& f = entry.fields();
    slotNumber_ = widen(f.slotNumber);
    slotPortNumber_ = widen(f.slotPortNumber);
    transportType_ = widen(f.transportType);
    portLocation_ = widen(f.portLocation);
    status_ = widen(f.status);
    network_ = widen(f.network);
    cardModel_ = widen(f.cardModel);
    configured_ = f.configured != 0;
    embedded_ = f.embedded != 0;
    // Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF becomes -1.
    controllerIndex_ = static_cast<int32_t>(static_cast<uint32_t>(f.controllerIndex));
    ipv4Address_ = dotted(f.ipv4Address);
    ipv4Netmask_ = dotted(f.ipv4Netmask);
    ipv4Gateway_ = dotted(f.ipv4Gateway);
    return *this;
}

CktoPortConfigData& CktoPortConfigData::operator=(const IktoPortConfigDataPtr& other) {
    // An empty pointer leaves the object as it was.
    if (!other || other.get() == this) return *this;
    // Reads through the interface's getters, so the source may be any implementation of it.
    slotNumber_ = other->getSlotNumber();
    slotPortNumber_ = other->getSlotPortNumber();
    controllerId_ = other->getControllerId();
    transportType_ = other->getTransportType();
    portLocation_ = other->getPortLocation();
    status_ = other->getStatus();
    controllerIndex_ = other->getControllerIndex();
    network_ = other->getNetwork();
    cardModel_ = other->getCardModel();
    configured_ = other->getConfigured();
    embedded_ = other->getEmbedded();
    ipv4Address_ = other->getIpv4Address();
    ipv4Netmask_ = other->getIpv4NetMask();
    ipv4Gateway_ = other->getIpv4Gateway();
    return *this;
}

CktoFaultDomainConfigData& CktoFaultDomainConfigData::operator=(const FAULTDomainDataRawConverter& entry) {
    const FaultDomainHeaderFields& f = entry.fields();
    faultDomainId_ = widen(f.faultDomainId);
    transportType_ = widen(f.transportType);
    embedded_ = f.embedded != 0;
    ipv4Address_ = dotted(f.ipv4Address);
    ipv4Netmask_ = dotted(f.ipv4Netmask);
    ipv4Gateway_ = dotted(f.ipv4Gateway);
    for (const auto& child : entry.ports()) {
        auto port = std::make_shared<CktoPortConfigData>();
        *port = *child;
        // Must come before the move below, which leaves port empty. The controller id shows as 0,
        // since the entry assignment does not set it.
        tracePort(*port);
        ports_.push_back(std::move(port));
    }
    return *this;
}

CktoFaultDomainConfigData& CktoFaultDomainConfigData::operator=(const IktoFaultDomainConfigDataPtr& other) {
    // Without the self check, assigning a domain to itself would append copies of its own ports.
    if (!other || other.get() == this) return *this;
    faultDomainId_ = other->getFaultDomainID();
    transportType_ = other->getTransportType();
    embedded_ = other->getEmbedded();
    ipv4Address_ = other->getIpv4Address();
    ipv4Netmask_ = other->getIpv4NetMask();
    ipv4Gateway_ = other->getIpv4Gateway();
    for (const auto& source : other->getPortConfigurationData()) {
        // Empty pointers in the source list are skipped, so the number of ports added can be
        // smaller than that list.
        if (!source) continue;
        // A new object per port keeps later edits here from changing the source's ports, which
        // addPortConfigurationData would share.
        auto port = std::make_shared<CktoPortConfigData>();
        *port = source;
        ports_.push_back(std::move(port));
    }
    return *this;
}
