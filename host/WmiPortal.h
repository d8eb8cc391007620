#pragma once
#include <cstdint>
#include <optional>

#include "platform/Adapters.h"
#include "platform/Iscsi.h"

class CIscsiPortalList;

// The iSCSI initiator's own portals: the local addresses it can use, each
// with its initiator port number. Failures are thrown as the initiator's
// status (int32_t) after a trace.
class CWmiPortal {
public:
    CWmiPortal();                                     // the host's initiator
    explicit CWmiPortal(kto::platform::Iscsi& iscsi);  // a given one; must outlive this
    virtual ~CWmiPortal();
    CWmiPortal(const CWmiPortal&) = delete;
    CWmiPortal& operator=(const CWmiPortal&) = delete;

    // Appends the initiator's portals to the list, in the initiator's order.
    void GetPortalInfo(CIscsiPortalList& list);

    // The address of one portal: 0 with the address set (or left empty for a
    // type that has none), else why it could not be read.
    static int32_t getIpaddr(const kto::platform::IscsiInitiatorPortal& portal,
                             std::optional<kto::platform::UnicastAddress>& address);

private:
    kto::platform::Iscsi& iscsi_;
};
