#pragma once
#include <memory>

#include "link/AdapterEntry.h"
#include "link/CaptureDevices.h"
#include "platform/Adapters.h"

// Finds the host Ethernet adapters that discovery can probe: those that both
// the operating system and the capture library know. A capture device pairs
// with the adapter of exactly its name (a device "eth10" never pairs with
// adapter "eth1"); loopback and non-Ethernet adapters are left out. The list
// keeps the capture library's order.
class CArvAdapterProbe {
public:
    // The host's adapters and capture devices.
    CArvAdapterProbe();
    // Given sources (not owned; they must outlive the probe).
    CArvAdapterProbe(kto::platform::Adapters& adapters, kto::link::CaptureDeviceSource& devices);
    ~CArvAdapterProbe();

    // The head of the list, or none (traced) when nothing could be probed.
    std::unique_ptr<AdapterEntry> run();

private:
    std::unique_ptr<kto::platform::Adapters> ownAdapters_;
    std::unique_ptr<kto::link::CaptureDeviceSource> ownDevices_;
    kto::platform::Adapters* adapters_;
    kto::link::CaptureDeviceSource* devices_;
};
