/*
 * Lists the machine's network interfaces by joining two sources: getifaddrs for names, flags and
 * addresses, and a sysfs-style directory tree for hardware details. The system reports an
 * interface once per address, so entries are merged by name, and the directory is read only when a
 * name first appears. The interface type is worked out last, once both sources have had their
 * chance to supply the hardware type. A factory picks this implementation or the simulated one
 * from the environment.
 */
#include "platform/Adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace kto::platform {
namespace {

// A file that is missing or unreadable gives an empty string, which callers treat as "not known".
std::string readLine(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

class LinuxAdapters final : public Adapters {
public:
    explicit LinuxAdapters(std::string root) : root_(std::move(root)) {}

    AdapterList list() override {
        AdapterList out;
        ifaddrs* all = nullptr;
        if (getifaddrs(&all) != 0) {
            // EIO stands in if errno is zero, so a failed listing never carries a zero status.
            out.status = errno ? errno : EIO;
            return out;
        }
        // Frees the whole list on every way out, including an exception while the results grow.
        std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(all, freeifaddrs);
        for (ifaddrs* a = all; a; a = a->ifa_next) {
            if (!a->ifa_name) continue;
            AdapterInfo* info = find(out, a->ifa_name);
            if (!info) {
                out.adapters.push_back(describe(a->ifa_name, a->ifa_flags));
                // This pointer is good only until the next push_back, which may move the elements;
                // each pass looks it up again.
                info = &out.adapters.back();
            }
            // ifa_addr may be null for an interface without an address; such an entry still adds
            // the adapter, just no address.
            if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6)) {
                UnicastAddress u;
                const bool v6 = a->ifa_addr->sa_family == AF_INET6;
                u.family = v6 ? kFamilyIPv6 : kFamilyIPv4;
                const void* bytes = v6 ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr)
                                       : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
                std::memcpy(u.bytes.data(), bytes, u.size());
                info->unicast.push_back(u);
            } else if (a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET) {
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                // Only 6-byte hardware addresses are copied; with another length mac keeps its
                // initial value.
                if (ll->sll_halen == 6) std::memcpy(info->mac.data(), ll->sll_addr, 6);
                // A fallback: the type read from the directory tree wins when it is there.
                if (info->hardwareType == 0) info->hardwareType = ll->sll_hatype;
            }
        }
        // Must follow the loop, as the AF_PACKET entry that fills in a missing hardware type may
        // come after the entry that created the adapter.
        for (AdapterInfo& a : out.adapters)
            a.ifType = a.loopback ? kIfTypeLoopback : ifTypeOf(a.hardwareType, a.wireless);
        return out;
    }

private:
    static AdapterInfo* find(AdapterList& l, const char* name) {
        for (auto& a : l.adapters)
            if (a.name == name) return &a;
        return nullptr;
    }

    // Builds the record from the name, the flags and the files under root_/name. A name that could
    // lead outside that directory returns early with just name, loopback and up filled in.
    AdapterInfo describe(const std::string& name, unsigned flags) const {
        namespace fs = std::filesystem;
        AdapterInfo info;
        info.name = name;
        info.loopback = (flags & IFF_LOOPBACK) != 0;
        info.up = (flags & IFF_UP) != 0;
        // Interface names never hold '/', but keep the sysfs path confined anyway.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return info;
        fs::path dir = fs::path(root_) / name;
        std::string type = readLine(dir / "type");
        if (!type.empty()) info.hardwareType = static_cast<uint16_t>(std::strtoul(type.c_str(), nullptr, 10));
        info.operState = readLine(dir / "operstate");
        info.ifIndex = if_nametoindex(name.c_str());
        std::error_code ec;
        // With ec passed, a failed check counts as "not there" instead of throwing.
        info.wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
        info.physical = fs::exists(dir / "device", ec);
        std::string driver;
        if (info.physical) {
            fs::path link = fs::read_symlink(dir / "device" / "driver", ec);
            // The link's last path component is the driver name; without a link the description
            // falls back to "physical".
            if (!ec) driver = link.filename().string();
        }
        const char* kind = info.loopback ? "loopback" : info.hardwareType == 1 ? "Ethernet" : "network";
        // A physical Ethernet device with driver e1000e gives "e1000e Ethernet adapter"; the
        // loopback interface, having no device entry, gives "virtual loopback adapter".
        info.description = (info.physical ? (driver.empty() ? std::string("physical") : driver) : std::string("virtual")) +
                           " " + kind + " adapter";
        return info;
    }

    std::string root_;
};

}  // namespace

uint32_t ifTypeOf(uint16_t hardwareType, bool wireless) {
    switch (hardwareType) {
        // Wi-Fi interfaces in normal use also report the Ethernet type, so the wireless flag has
        // to tell them apart.
        case ARPHRD_ETHER: return wireless ? kIfTypeWireless : kIfTypeEthernet;
        case ARPHRD_LOOPBACK: return kIfTypeLoopback;
        case ARPHRD_PPP: return kIfTypePpp;
        case ARPHRD_IEEE80211:
        case ARPHRD_IEEE80211_RADIOTAP: return kIfTypeWireless;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case 823:  // ARPHRD_IP6GRE, missing from the C library header
        case ARPHRD_NONE:  // tun devices and WireGuard links carry bare IP
            return kIfTypeTunnel;
        default: return kIfTypeOther;
    }
}

std::unique_ptr<Adapters> makeLinuxAdapters(std::string sysfsRoot) {
    return std::make_unique<LinuxAdapters>(std::move(sysfsRoot));
}

std::unique_ptr<Adapters> makeAdapters() {
    const char* p = std::getenv("KTO_PLATFORM");
    // Needs an exact "sim"; unset or any other value selects the real system.
    if (p && std::strcmp(p, "sim") == 0) return std::make_unique<SimAdapters>();
    return makeLinuxAdapters();
}

}  // namespace kto::platform
