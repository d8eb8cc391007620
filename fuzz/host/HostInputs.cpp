// Bytes the host side reads from outside: a SAS library's reply page and
// controller list, and a multipath.conf it is asked to extend. The page is
// read within its bounds; a conf is either refused or rewritten so that our
// device section reads back from it with every byte of the rest kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/Page5.h"
#include "host/component/MultipathConf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    if (which & 1) {
        static std::array<uint8_t, kto::sas::kPageBufferSize> page;
        page.fill(0);
        std::memcpy(page.data(), data, size < page.size() ? size : page.size());
        const kto::sas::PageEntries e = kto::sas::pageEntries(page);
        if (e.read > e.claimed || e.ports.size() + e.devices.size() > e.read) std::abort();
        std::array<uint8_t, kto::sas::kControllerListSize> list{};
        std::memcpy(list.data(), data, size < list.size() ? size : list.size());
        if (kto::sas::controllerIds(list).size() > kto::sas::kMaxControllers) std::abort();
        return 0;
    }
    const std::string conf(reinterpret_cast<const char*>(data), size);
    const kto::com::MultipathTarget target{"KTO", "Volume"};
    std::string out;
    if (!kto::com::setDevicePolicy(conf, target, "multibus", out).empty()) return 0;
    // What we wrote is well formed, and writing it again changes nothing.
    std::string again;
    if (!kto::com::setDevicePolicy(out, target, "multibus", again).empty() || again != out) std::abort();
    return 0;
}
