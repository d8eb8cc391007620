/*
 * Turns settings faults and the library's validation codes into the names of fields in the
 * settings file, and previews as JSON what the file holds. The functions share no state and change
 * nothing they are given. A fault comes either from splitting a thrown message or from comparing
 * two controllers; fieldOfCode is for codes that arrive without a field.
 */
#include "tools/ktoconfig/input/SettingsCheck.h"

#include "errors/ConfigErrors.h"

namespace kto::cli {

SettingsFault faultOf(const SettingsError& e) {
    const std::string text = e.what();
    // Paths hold no blank; a message that starts with one does.
    const size_t colon = text.find(": ");
    // With a blank ahead of the first ": ", the text before the colon is prose and not a path, so
    // the whole text becomes the message under an empty field.
    if (colon == std::string::npos || text.find(' ') < colon) return {"", 0, text};
    return {text.substr(0, colon), 0, text.substr(colon + 2)};
}

std::vector<SettingsFault> pairFaults(const ArraySettings& s) {
    std::vector<SettingsFault> out;
    // Any other count gives no faults here, so an empty result does not say that the file holds a
    // pair.
    if (s.controllers.size() != 2) return out;
    const ControllerSettings& a = s.controllers[0];
    const ControllerSettings& b = s.controllers[1];
    const std::string pa = a.path + ".eth0.", pb = b.path + ".eth0.";
    // The comparisons work on the text as written. Each fault is filed under the second controller
    // and names the first in its message, so one disagreement is reported once.
    if (a.eth0Ip == b.eth0Ip)
        out.push_back({pb + "ip", KTO_ERR_CTRL_IP_IDENTICAL, a.eth0Ip + " is also " + pa + "ip"});
    if (a.eth0Netmask != b.eth0Netmask)
        out.push_back({pb + "netmask", KTO_ERR_NETMASK_MISMATCH,
                       b.eth0Netmask + " differs from " + pa + "netmask " + a.eth0Netmask});
    // Two empty gateways agree; one empty and one set do not, and the empty one is shown as
    // "(none)" so that the message has no gap.
    if (a.eth0Gateway != b.eth0Gateway) {
        const auto shown = [](const std::string& g) { return g.empty() ? std::string("(none)") : g; };
        out.push_back({pb + "gateway", KTO_ERR_GATEWAY_MISMATCH,
                       shown(b.eth0Gateway) + " differs from " + pa + "gateway " + shown(a.eth0Gateway)});
    }
    return out;
}

std::string fieldOfCode(int32_t code, size_t index) {
    // `index` counts from 0 as the paths in the file do. Codes about the whole array, such as the
    // management address, ignore it.
    const std::string c = "controllers[" + std::to_string(index) + "]";
    switch (code) {
        case KTO_ERR_MGMT_IP_MISSING:
        case KTO_ERR_MGMT_IP_INVALID:
        case KTO_ERR_MGMT_MISMATCH: return "managementIp";
        case KTO_ERR_CTRL_IP_MISSING:
        case KTO_ERR_CTRL_IP_INVALID:
        case KTO_ERR_CTRL_IP_IDENTICAL: return c + ".eth0.ip";
        case KTO_ERR_NETMASK_MISSING:
        case KTO_ERR_NETMASK_INVALID:
        case KTO_ERR_NETMASK_MISMATCH: return c + ".eth0.netmask";
        case KTO_ERR_GATEWAY_MISSING:
        case KTO_ERR_GATEWAY_INVALID:
        case KTO_ERR_GATEWAY_MISMATCH: return c + ".eth0.gateway";
        case KTO_ERR_NETWORK_CONFIG: return c + ".eth0";
        case KTO_ERR_DNS_SAME: return "dns.secondary";
        case KTO_ERR_HW_SN_MISSING: return c + ".serial";
        case KTO_ERR_EMPTY_SERVICE_TAG: return "array";
        // An unlisted code still leads to the controller, so the result is never empty.
        default: return c;
    }
}

nlohmann::json wouldSendJson(const ArraySettings& s) {
    // Starting from an explicit array makes an empty list come out as [] and not as null; the same
    // holds for the domains and ports below.
    nlohmann::json controllers = nlohmann::json::array();
    for (const ControllerSettings& c : s.controllers) {
        nlohmann::json domains = nlohmann::json::array();
        for (const FaultDomainSettings& fd : c.faultDomains) {
            nlohmann::json ports = nlohmann::json::array();
            for (const PortSettings& p : fd.ports) ports.push_back({{"slot", p.slot}, {"port", p.port}});
            domains.push_back({{"id", fd.id}, {"ports", ports}});
        }
        // A serial missing from the file is written as null, while a missing DNS server below
        // becomes an empty string.
        controllers.push_back({{"serial", c.serial ? nlohmann::json(*c.serial) : nlohmann::json(nullptr)},
                               {"eth0", {{"ip", c.eth0Ip}, {"netmask", c.eth0Netmask}, {"gateway", c.eth0Gateway}}},
                               {"faultDomains", domains}});
    }
    return {{"managementIp", s.managementIp},
            {"dns", {{"primary", s.primaryDns.value_or("")}, {"secondary", s.secondaryDns.value_or("")}}},
            {"controllers", controllers}};
}

}  // namespace kto::cli
