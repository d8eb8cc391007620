/*
 * Chooses the host adapters to offer for iSCSI by matching the initiator's portals against the
 * host's Ethernet adapters. collectPortals has CWmiPortal append the portals to portals_, then
 * GetAdapters marks those whose address an adapter holds. GetHostAdapters reads these marks and
 * appends the chosen portals to the caller's list. The marks mean nothing until both steps have
 * run in that order.
 */
#include "host/IscsiPortalList.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "host/HostAdapters.h"
#include "host/WmiPortal.h"
#include "platform/ErrorText.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

namespace {

// Hypervisor and emulator vendors' prefixes, in the order they are checked.
constexpr std::array<std::array<uint8_t, 3>, 8> kVirtualPrefixes = {{
    {0x00, 0x05, 0x69},
    {0x00, 0x0C, 0x29},
    {0x00, 0x50, 0x56},
    {0x00, 0x1C, 0x42},
    {0x00, 0x03, 0xFF},
    {0x00, 0x0F, 0x4B},
    {0x00, 0x16, 0x3E},
    {0x08, 0x00, 0x27},
}};

// A family other than IPv4 or IPv6 never matches, even with equal bytes, so an odd portal cannot
// be tied to an adapter by accident.
bool sameAddress(const kto::platform::UnicastAddress& a, const kto::platform::UnicastAddress& b) {
    if (a.family != b.family) return false;
    if (a.family != kto::platform::kFamilyIPv4 && a.family != kto::platform::kFamilyIPv6) return false;
    return std::memcmp(a.bytes.data(), b.bytes.data(), a.size()) == 0;
}

}  // namespace

// Only the first three bytes count: 00:50:56:12:34:56 is virtual whatever its last three bytes
// are.
bool isVirtualAdapterMac(const std::array<uint8_t, 6>& mac) {
    for (const auto& p : kVirtualPrefixes)
        if (mac[0] == p[0] && mac[1] == p[1] && mac[2] == p[2]) return true;
    return false;
}

std::wstring portalAddressText(const std::optional<kto::platform::UnicastAddress>& address) {
    // The size has room for the longest IPv6 text and its terminator, so IPv4 fits too. The zero
    // fill leaves an empty string if inet_ntop writes nothing.
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->family == kto::platform::kFamilyIPv4) {
        inet_ntop(AF_INET, address->bytes.data(), text, sizeof text);
    } else if (address && address->family == kto::platform::kFamilyIPv6) {
        inet_ntop(AF_INET6, address->bytes.data(), text, sizeof text);
    } else {
        return L"(unknown)";
    }
    // The text is plain ASCII, so each char can be widened on its own without decoding.
    return std::wstring(text, text + std::strlen(text));
}

// ownAdapters_ is declared before adapters_ and so is set first; swapping the two members would
// take the pointer from an unset owner.
CIscsiPortalList::CIscsiPortalList() : ownAdapters_(makeHostAdapters()), adapters_(ownAdapters_.get()) {}

CIscsiPortalList::CIscsiPortalList(kto::platform::Adapters& adapters) : adapters_(&adapters) {}

CIscsiPortalList::~CIscsiPortalList() = default;

int32_t CIscsiPortalList::GetAdapters() {
    static const char* const kFn = "CIscsiPortalList::GetAdapters";
    const kto::platform::AdapterList list = adapters_->list();
    if (list.status != 0) {
        const int32_t status = kto::platform::resultFromError(list.status);
        KTO_TRACE(1, kFn, L"GetAdaptersAddresses failed hr = 0x%x", static_cast<unsigned>(status));
        return status;
    }
    for (const kto::platform::AdapterInfo& a : list.adapters) {
        KTO_TRACE(2, kFn, L"IF index: %d, desc: %hs", static_cast<int>(a.ifIndex), a.description.c_str());
        if (a.ifType != kto::platform::kIfTypeEthernet) continue;
        KTO_TRACE(2, kFn, L"ethernet adapter %hs type %d", a.name.c_str(), static_cast<int>(a.ifType));
        const bool isVirtual = isVirtualAdapterMac(a.mac);
        const std::wstring description = kto::platform::fromUtf8(a.description);
        for (const kto::platform::UnicastAddress& u : a.unicast) {
            // The search goes on after a match, so two portals with the same address are both
            // marked.
            for (auto& portal : portals_) {
                if (!portal->address || !sameAddress(*portal->address, u)) continue;
                portal->found = true;
                portal->description = description;
                // The flag is set here and not cleared for a later adapter with the same address,
                // while the description is that of the last match.
                if (isVirtual) {
                    portal->isVirtual = true;
                    KTO_TRACE(2, kFn, L"virtual NIC");
                }
            }
        }
    }
    return 0;
}

int32_t CIscsiPortalList::collectPortals() {
    CWmiPortal wmi;  // throws the initiator's status when it cannot be reached
    // This must come first, since GetAdapters only marks portals that are already in the list.
    wmi.GetPortalInfo(*this);
    return GetAdapters();
}

int32_t CIscsiPortalList::GetHostAdapters(IktoHostAdapterList& adapters) {
    static const char* const kFn = "CIscsiPortalList::GetHostAdapters";
    const int32_t status = collectPortals();
    if (status < 0) return status;

    // Decided on found portals only: a portal no Ethernet adapter holds (a
    // tunnel's, say) is never selected, so it must not stop the virtual
    // adapters of a host that has nothing else from being offered.
    bool anyPhysical = false;
    for (const auto& p : portals_)
        if (p->found && !p->isVirtual) anyPhysical = true;

    for (const auto& p : portals_) {
        // GetAdapters marks only portals that have an address, which is why the address is used
        // below without a check.
        if (!p->found || (anyPhysical && p->isVirtual)) continue;
        // A link-local address names a path only with its zone, which an
        // adapter's address does not carry: such portals are left out.
        const auto& b = p->address->bytes;
        // The mask keeps the top two bits of the second byte, which covers fe80::/10: FE 9A
        // matches, as 9A & C0 is 80, while FE C0 does not.
        if (p->address->family == kto::platform::kFamilyIPv6 && b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
            KTO_TRACE(2, kFn, L"Leaving out link-local %s", portalAddressText(p->address).c_str());
            continue;
        }
        const std::wstring text = portalAddressText(p->address);
        if (anyPhysical)
            KTO_TRACE(2, kFn, L"Adding: %s %s", text.c_str(), p->description.c_str());
        else
            KTO_TRACE(2, kFn, L"Adding virtual NIC: %s %s", text.c_str(), p->description.c_str());
        adapters.push_back(std::make_shared<CktoHostAdapter>(text, p->description, p->port, p->address->family));
    }
    return status;
}
