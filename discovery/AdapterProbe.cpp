/*
 * Builds the linked list of adapters to probe by joining two sources: the operating system's
 * adapter list and the capture library's device list. The system list is fetched first, and a
 * failed or empty list on either side ends the run with null. The join walks the capture devices,
 * so their order is the order of the result.
 */
#include "discovery/AdapterProbe.h"

#include <cerrno>
#include <string>
#include <vector>

#include "trace/ArvTrace.h"

// The raw pointers are taken from the owning members, which works because the owners are declared,
// and so initialized, first. The other constructor leaves the owners empty.
CArvAdapterProbe::CArvAdapterProbe()
    : ownAdapters_(kto::platform::makeAdapters()),
      ownDevices_(std::make_unique<kto::link::PcapDeviceSource>()),
      adapters_(ownAdapters_.get()),
      devices_(ownDevices_.get()) {}

CArvAdapterProbe::CArvAdapterProbe(kto::platform::Adapters& adapters, kto::link::CaptureDeviceSource& devices)
    : adapters_(&adapters), devices_(&devices) {}

CArvAdapterProbe::~CArvAdapterProbe() = default;

std::unique_ptr<AdapterEntry> CArvAdapterProbe::run() {
    kto::platform::AdapterList hostAdapters = adapters_->list();
    // An empty list without an error is turned into one, so that both cases share the trace and
    // return below.
    if (hostAdapters.status == 0 && hostAdapters.adapters.empty()) hostAdapters.status = ENODATA;
    if (hostAdapters.status != 0) {
        KTO_TRACE(1, "CArvAdapterProbe::run", L"Adapter list query failed with status %08X",
                  static_cast<unsigned>(hostAdapters.status));
        return nullptr;
    }

    std::vector<kto::link::CaptureDevice> devices;
    std::string error;
    if (!devices_->list(devices, error)) {
        KTO_TRACE(1, "CArvAdapterProbe::run", L"Error in pcap_findalldevs_ex: %hs", error.c_str());
        return nullptr;
    }
    if (devices.empty()) {
        KTO_TRACE(1, "CArvAdapterProbe::run", L"No network devices found -- is WinPcap installed?");
        return nullptr;
    }

    std::unique_ptr<AdapterEntry> head;
    // Points at the empty slot where the next entry goes: first head, then the next member of the
    // last entry. Appending thus needs no special case for an empty list.
    std::unique_ptr<AdapterEntry>* tail = &head;
    for (const auto& dev : devices) {
        if (dev.loopback) continue;
        // On this platform the capture device name is the interface name, so
        // only an exact match pairs them: a substring test would pair device
        // "eth10" with adapter "eth1".
        const kto::platform::AdapterInfo* match = nullptr;
        for (const auto& a : hostAdapters.adapters) {
            if (a.name == dev.name) {
                match = &a;
                break;
            }
        }
        if (!match || !match->isEthernet()) {
            KTO_TRACE(3, "CArvAdapterProbe::run", L"Skipping capture device %hs", dev.name.c_str());
            continue;
        }
        const std::string& description = match->description.empty() ? dev.description : match->description;
        *tail = std::make_unique<AdapterEntry>(match->mac, std::string_view(match->name), std::string_view(dev.name),
                                               std::string_view(description));
        tail = &(*tail)->next;
    }
    return head;
}
