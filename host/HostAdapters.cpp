/*
 * Decides which adapter listing the host side gets. With no host profile selected, or a profile
 * without "adapters", it is the platform's own listing; otherwise it is a simulated one built from
 * the profile's JSON. The parsing helpers throw on bad input and makeHostAdapters catches, so one
 * bad entry discards the whole list. That case and an unusable profile both give an empty
 * simulated listing carrying EINVAL.
 */
#include "host/HostAdapters.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "platform/HostProfile.h"
#include "trace/ArvTrace.h"

namespace {

using nlohmann::json;
using kto::platform::AdapterInfo;
using kto::platform::UnicastAddress;

std::array<uint8_t, 6> parseMac(const std::string& text) {
    std::array<uint8_t, 6> mac{};
    unsigned b[6];
    char sep[5];
    char end;
    // Six hex groups and five separators make exactly 11 conversions, as for "00:50:56:01:02:03".
    // One more character fills end and gives 12, which is refused, and a short text gives fewer.
    // The count is tested first because sep is only fully written once the scan has got that far.
    if (std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &b[0], &sep[0], &b[1], &sep[1], &b[2], &sep[2],
                    &b[3], &sep[3], &b[4], &sep[4], &b[5], &end) != 11 ||
        std::string_view(sep, 5).find_first_not_of(":-") != std::string_view::npos)
        throw std::invalid_argument("\"" + text + "\" is not a MAC address");
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return mac;
}

UnicastAddress parseAddress(const std::string& text) {
    UnicastAddress u;
    // The family follows from which parse succeeds. An IPv4 address fills only the first 4 bytes
    // of the buffer, an IPv6 address 16.
    if (inet_pton(AF_INET, text.c_str(), u.bytes.data()) == 1) {
        u.family = kto::platform::kFamilyIPv4;
    } else if (inet_pton(AF_INET6, text.c_str(), u.bytes.data()) == 1) {
        u.family = kto::platform::kFamilyIPv6;
    } else {
        throw std::invalid_argument("\"" + text + "\" is not an IP address");
    }
    return u;
}

std::vector<AdapterInfo> fromProfile(const json& section) {
    // Checked because iterating a JSON object would walk its values, and a lone string would yield
    // itself.
    if (!section.is_array()) throw std::invalid_argument("\"adapters\" is not a list");
    std::vector<AdapterInfo> out;
    for (const json& j : section) {
        AdapterInfo a;
        // The one required key: at throws when it is missing, while the keys below are optional.
        a.name = j.at("name").get<std::string>();
        if (j.contains("mac")) a.mac = parseMac(j["mac"].get<std::string>());
        a.description = j.value("description", std::string());
        a.ifType = j.value("type", kto::platform::kIfTypeEthernet);
        a.ifIndex = j.value("index", 0u);
        // Follows the interface type: 6, also the default, gives 1, and a tunnel's 131 gives 0.
        a.hardwareType = a.ifType == kto::platform::kIfTypeEthernet ? 1 : 0;
        a.up = true;
        a.operState = "up";
        // A missing "addresses" leaves the adapter listed with no unicast address.
        for (const json& addr : j.value("addresses", json::array())) a.unicast.push_back(parseAddress(addr.get<std::string>()));
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

std::unique_ptr<kto::platform::Adapters> makeHostAdapters() {
    if (!kto::platform::hostProfileSelected()) return kto::platform::makeAdapters();
    const json* profile = kto::platform::hostProfile();
    if (!profile) {
        // A selected profile that did not load must not fall back to the real adapters, so the
        // error is traced and a failing listing returned.
        KTO_TRACE(1, "makeHostAdapters", L"%hs", kto::platform::hostProfileError().c_str());
        return std::make_unique<kto::platform::SimAdapters>(std::vector<AdapterInfo>{}, EINVAL);
    }
    if (!profile->contains("adapters")) return kto::platform::makeAdapters();
    try {
        return std::make_unique<kto::platform::SimAdapters>(fromProfile((*profile)["adapters"]));
    } catch (const std::exception& e) {
        KTO_TRACE(1, "makeHostAdapters", L"host profile \"adapters\": %hs", e.what());
        return std::make_unique<kto::platform::SimAdapters>(std::vector<AdapterInfo>{}, EINVAL);
    }
}
