#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/HostAdapter.h"
#include "platform/Adapters.h"

// One initiator portal: a local address the iSCSI initiator can use, with
// its initiator port number, and what matching it against the host's
// adapters found.
struct CIscsiPortal {
    static constexpr uint32_t kUnknownPort = 0xFFFFFFFFu;

    uint32_t port = kUnknownPort;
    std::optional<kto::platform::UnicastAddress> address;  // none when it could not be read
    bool found = false;     // an Ethernet adapter holds this address
    bool isVirtual = false; // and that adapter is a virtual one
    std::wstring description;

    CIscsiPortal(uint32_t p, std::optional<kto::platform::UnicastAddress> a) : port(p), address(a) {}
};

// True when the MAC address belongs to a virtual adapter (hypervisor and
// emulator vendor prefixes).
bool isVirtualAdapterMac(const std::array<uint8_t, 6>& mac);

// "192.0.2.1" / "2001:db8::1", "(unknown)" for another family or no address.
std::wstring portalAddressText(const std::optional<kto::platform::UnicastAddress>& address);

// The initiator's portals in the initiator's order, matched against the
// host's Ethernet adapters, and the adapters chosen from them.
class CIscsiPortalList {
public:
    // Adapters from the host profile's "adapters" when one is in force, the
    // host's own otherwise.
    CIscsiPortalList();
    // A given adapter listing (tests); it must outlive the list.
    explicit CIscsiPortalList(kto::platform::Adapters& adapters);
    virtual ~CIscsiPortalList();
    CIscsiPortalList(const CIscsiPortalList&) = delete;
    CIscsiPortalList& operator=(const CIscsiPortalList&) = delete;

    // Appends one adapter per selected portal: the physical adapters' portals,
    // or, when every found portal is on a virtual adapter, all found ones.
    // Returns the adapter scan's status (0, or a wrapped system error); an
    // initiator failure is thrown as its status (int32_t).
    int32_t GetHostAdapters(IktoHostAdapterList& adapters);

    // Marks each portal whose address an Ethernet adapter holds. 0 or the
    // failing status of the adapter listing.
    int32_t GetAdapters();

    std::vector<std::unique_ptr<CIscsiPortal>>& portals() { return portals_; }
    const std::vector<std::unique_ptr<CIscsiPortal>>& portals() const { return portals_; }

private:
    int32_t collectPortals();

    std::unique_ptr<kto::platform::Adapters> ownAdapters_;
    kto::platform::Adapters* adapters_;
    std::vector<std::unique_ptr<CIscsiPortal>> portals_;
};
