/*
 * Builds a settings file skeleton from a discovered array and, given a subnet, fills in proposed
 * addresses. parseSubnet turns text into a network and prefix; settingsTemplate walks controllers,
 * fault domains and ports, asking one Addresses object for each value. Without a subnet that
 * object answers with empty strings, so the same walk serves both cases.
 */
#include "tools/ktoconfig/input/SettingsTemplate.h"

#include <stdexcept>

#include "model/IktoController.h"
#include "tools/ktoconfig/input/Settings.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// Hands out the proposed addresses, or "" for each without a subnet.
class Addresses {
public:
    explicit Addresses(const std::optional<Subnet>& s) : s_(s) {}
    std::string host(uint32_t offset) const {
        if (!s_) return std::string();
        // The shift relies on the prefix range 8 to 30 that parseSubnet enforces; a prefix of 0
        // would shift by the full 32 bits, which is undefined.
        const uint32_t size = 1u << (32 - s_->prefix);
        // The last address of the subnet is the broadcast address and is refused too: a /24 has
        // size 256, so offsets up to 254 pass and 255 throws.
        if (offset >= size - 1) throw std::runtime_error("the subnet " + dotted(s_->network) + "/" +
                                                         std::to_string(s_->prefix) +
                                                         " has too few addresses for this array");
        return dotted(s_->network + offset);
    }
    // For /24 the ones move up 8 bits, giving 255.255.255.0. Prefix 0 is handled apart because a
    // 32-bit shift is undefined.
    std::string netmask() const { return s_ ? dotted(s_->prefix == 0 ? 0 : ~0u << (32 - s_->prefix)) : ""; }
    std::string network() const { return s_ ? dotted(s_->network) : ""; }

private:
    std::optional<Subnet> s_;
};

}  // namespace

std::optional<Subnet> parseSubnet(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos || !isIpv4Text(text.substr(0, slash))) return std::nullopt;
    const std::string bits = text.substr(slash + 1);
    // At most two digits reach stoi, so it can neither throw nor overflow, and a sign or blank is
    // refused here.
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int prefix = std::stoi(bits);
    if (prefix < 8 || prefix > 30) return std::nullopt;
    uint32_t a = 0;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // Searching for either character lets the slash end the fourth octet as a dot ends the
        // others. The address part has already passed isIpv4Text, so stoul gets digits each time.
        const size_t dot = text.find_first_of("./", at);
        a = (a << 8) | static_cast<uint32_t>(std::stoul(text.substr(at, dot - at)));
        at = dot + 1;
    }
    const uint32_t mask = ~0u << (32 - prefix);
    if ((a & ~mask) != 0) return std::nullopt;
    return Subnet{a, prefix};
}

nlohmann::json settingsTemplate(const IktoArray& array, const std::optional<Subnet>& subnet) {
    const Addresses at(subnet);
    // Both counters run on across the whole array and do not restart per controller or domain. If
    // the first controller has two ports, they get .21 and .22 in a /24 ending in .0, and the next
    // controller's ports start at .23.
    uint32_t nextController = 11, nextPort = 21;
    nlohmann::json controllers = nlohmann::json::array();
    for (const IktoControllerPtr& c : array.getControllers()) {
        const auto* t = dynamic_cast<const IktoTarnelController*>(c.get());
        // The cast also gives null for an empty pointer. A skipped controller uses up no address.
        if (!t) continue;
        nlohmann::json domains = nlohmann::json::array();
        for (const IktoFaultDomainConfigDataPtr& fd : t->getFaultDomainConfigurationData()) {
            if (!fd) continue;
            nlohmann::json ports = nlohmann::json::array();
            for (const IktoPortConfigDataPtr& p : fd->getPortConfigurationData()) {
                if (!p) continue;
                ports.push_back({{"slot", p->getSlotNumber()},
                                 {"port", p->getSlotPortNumber()},
                                 {"ip", at.host(nextPort++)},
                                 {"netmask", at.netmask()},
                                 {"gateway", at.host(1)}});
            }
            // The domain's own ip is the subnet's network address, not a host address, so it takes
            // nothing from the counters.
            domains.push_back({{"id", fd->getFaultDomainID()},
                               {"ip", at.network()},
                               {"netmask", at.netmask()},
                               {"gateway", at.host(1)},
                               {"ports", ports}});
        }
        controllers.push_back(
            {{"serial", safeText(c->getSerialNumber())},
             {"eth0", {{"ip", at.host(nextController++)}, {"netmask", at.netmask()}, {"gateway", at.host(1)}}},
             {"faultDomains", domains}});
    }
    return {{"array", safeText(array.getArrayId())},
            {"managementIp", at.host(10)},
            {"dns", {{"primary", ""}}},
            {"controllers", controllers}};
}

}  // namespace kto::cli
