/*
 * Copies libpcap's device list into CaptureDevice records that outlive it.
 */
#include "link/CaptureDevices.h"

#include <pcap/pcap.h>

#include <memory>

namespace kto::link {

bool PcapDeviceSource::list(std::vector<CaptureDevice>& out, std::string& error) {
    // Cleared first, so a failed call leaves out empty.
    out.clear();
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, err) != 0) {
        error = err;
        return false;
    }
    // Frees the list on every exit from here on, even if a string copy or push_back throws.
    std::unique_ptr<pcap_if_t, void (*)(pcap_if_t*)> guard(all, pcap_freealldevs);
    for (pcap_if_t* d = all; d; d = d->next) {
        CaptureDevice dev;
        dev.name = d->name ? d->name : "";
        dev.description = d->description ? d->description : "";
        dev.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
        out.push_back(std::move(dev));
    }
    return true;
}

}  // namespace kto::link
