#include "tools/ktoconfig/input/Adapters.h"

#include <net/if.h>

#include <algorithm>

#include "discovery/AdapterProbe.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

std::vector<std::string> discoveryAdapters() {
    std::vector<std::string> names;
    CArvAdapterProbe probe;
    const std::unique_ptr<AdapterEntry> head = probe.run();
    // The entries form a linked list owned through `head`, so the names are gathered into strings
    // of their own before it is released on return.
    for (const AdapterEntry* a = head.get(); a; a = a->next.get()) names.push_back(a->adapterName);
    return names;
}

std::string adapterList(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + safeText(n);
    return text;
}

std::string unknownAdapter(const std::vector<std::string>& asked, const std::vector<std::string>& known) {
    for (const std::string& a : asked)
        if (std::find(known.begin(), known.end(), a) == known.end())
            // One the host has (loopback, a bridge, a tunnel) is there, only
            // not one discovery can send and capture frames on.
            return "adapter " + safeText(a) +
                   (::if_nametoindex(a.c_str()) != 0 ? " is not an Ethernet capture adapter" : " does not exist") +
                   " (adapters: " + adapterList(known) + ")";
    return "";
}

}  // namespace kto::cli
