/*
 * Turns the initiator's portal records into entries of a CIscsiPortalList. GetPortalInfo queries
 * the initiator and has getIpaddr convert each record's address. A failed query throws before the
 * list is touched, whereas a bad address costs a portal only its address.
 */
#include "host/WmiPortal.h"

#include <cstring>
#include <memory>
#include <vector>

#include "host/IscsiPortalList.h"
#include "trace/ArvTrace.h"

namespace {
// Both values have the top bit set, so they are negative as int32_t and pass for failures in a
// status < 0 test.
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kWrongSize = static_cast<int32_t>(0x8007065Du);
}  // namespace

CWmiPortal::CWmiPortal() : iscsi_(kto::platform::iscsiInitiator()) {}
CWmiPortal::CWmiPortal(kto::platform::Iscsi& iscsi) : iscsi_(iscsi) {}
CWmiPortal::~CWmiPortal() = default;

int32_t CWmiPortal::getIpaddr(const kto::platform::IscsiInitiatorPortal& portal,
                              std::optional<kto::platform::UnicastAddress>& address) {
    static const char* const kFn = "CWmiPortal::getIpaddr";
    address.reset();
    if (portal.addressType == 0 && portal.address.empty()) {
        KTO_TRACE(1, kFn, L"no ip address");
        return kFail;
    }
    // A type 0 that does carry bytes also ends here: it gives 0 with no address, like other types
    // that are neither 1 nor 2.
    if (portal.addressType != 1 && portal.addressType != 2) {
        KTO_TRACE(2, kFn, L"unknown (or empty) address: %d", static_cast<int>(portal.addressType));
        return 0;
    }
    const bool v6 = portal.addressType == 2;
    kto::platform::UnicastAddress a;
    a.family = v6 ? kto::platform::kFamilyIPv6 : kto::platform::kFamilyIPv4;
    // The family must be set before this test, as the expected size depends on it. An exact match
    // is needed because the copy below takes a.size() bytes from the record.
    if (portal.address.size() != a.size()) {
        if (v6)
            KTO_TRACE(1, kFn, L"IPv6 address does not contain expected number of bytes");
        else
            KTO_TRACE(1, kFn, L"failed to get ipv4 address property hr = 0x%x", static_cast<unsigned>(kWrongSize));
        return kWrongSize;
    }
    std::memcpy(a.bytes.data(), portal.address.data(), a.size());
    address = a;
    KTO_TRACE(2, kFn, v6 ? L"ipv6 addr: %s" : L"ipv4 addr: %s", portalAddressText(address).c_str());
    return 0;
}

void CWmiPortal::GetPortalInfo(CIscsiPortalList& list) {
    static const char* const kFn = "CWmiPortal::GetPortalInfo";
    std::vector<kto::platform::IscsiInitiatorPortal> portals;
    const uint32_t status = iscsi_.reportInitiatorPortals(portals);
    if (status != 0) {
        KTO_TRACE(1, kFn, L"MSiSCSI_PortalInfoClass wbem query failed. hr = 0x%x", status);
        throw static_cast<int32_t>(status);
    }
    // Points into portals, which is not changed during the loop. It lets the name be traced once
    // per run of portals with the same instance.
    const std::wstring* instance = nullptr;
    for (const kto::platform::IscsiInitiatorPortal& p : portals) {
        if (!instance || *instance != p.instanceName) {
            instance = &p.instanceName;
            KTO_TRACE(2, kFn, L"Instance name: %s", p.instanceName.c_str());
        }
        std::optional<kto::platform::UnicastAddress> address;
        // The result is not needed: a portal whose address cannot be read is still listed, so the
        // initiator's order and count are kept. GetAdapters then passes over it, and it is never
        // selected.
        getIpaddr(p, address);
        list.portals().push_back(std::make_unique<CIscsiPortal>(p.port, address));
    }
}
