#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The host's network adapters, as the operating system knows them.
namespace kto::platform {

// Address family codes as the library hands them on: the socket family
// values of the client's platform, not Linux's (AF_INET6 is 10 here).
inline constexpr int32_t kFamilyIPv4 = 2;
inline constexpr int32_t kFamilyIPv6 = 23;

// Interface types (IANA ifType numbers), as adapter listings report them.
inline constexpr uint32_t kIfTypeOther = 1;
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypePpp = 23;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypeWireless = 71;
inline constexpr uint32_t kIfTypeTunnel = 131;

// The interface type of a Linux link type (ARPHRD_*); an Ethernet-framed
// link that is a wireless device is wireless, not Ethernet.
uint32_t ifTypeOf(uint16_t hardwareType, bool wireless);

// One unicast address of an adapter: 4 bytes for IPv4, 16 for IPv6, in
// network order.
struct UnicastAddress {
    int32_t family = kFamilyIPv4;
    std::array<uint8_t, 16> bytes{};

    size_t size() const { return family == kFamilyIPv6 ? 16 : 4; }
    bool operator==(const UnicastAddress&) const = default;
};

struct AdapterInfo {
    std::string name;                 // interface name ("eth0")
    std::array<uint8_t, 6> mac{};     // hardware address; zero when it has none
    std::string description;          // human text: driver and kind
    uint16_t hardwareType = 0;        // ARPHRD_* (1 = Ethernet)
    bool loopback = false;
    bool physical = false;            // backed by a device (not veth, bridge, tun, …)
    bool up = false;                  // administratively up
    bool wireless = false;            // a wireless device (Ethernet-framed or not)
    std::string operState;            // "up", "down", "unknown", …
    uint32_t ifIndex = 0;             // interface index; 0 when unknown
    uint32_t ifType = kIfTypeOther;   // kIfType* (6 = Ethernet)
    std::vector<UnicastAddress> unicast;  // IPv4 and IPv6, in the system's order

    bool isEthernet() const { return hardwareType == 1 && !loopback; }
};

struct AdapterList {
    int32_t status = 0;  // 0, or the system error that stopped the query
    std::vector<AdapterInfo> adapters;  // in the system's order
};

class Adapters {
public:
    virtual ~Adapters() = default;
    virtual AdapterList list() = 0;
};

// getifaddrs joined with /sys/class/net (sysfsRoot in tests).
std::unique_ptr<Adapters> makeLinuxAdapters(std::string sysfsRoot = "/sys/class/net");

// A fixed list (or a fixed failure status).
class SimAdapters final : public Adapters {
public:
    SimAdapters() = default;
    explicit SimAdapters(std::vector<AdapterInfo> adapters, int32_t status = 0)
        : adapters_(std::move(adapters)), status_(status) {}
    AdapterList list() override;
    void set(std::vector<AdapterInfo> adapters, int32_t status = 0) {
        adapters_ = std::move(adapters);
        status_ = status;
    }

private:
    std::vector<AdapterInfo> adapters_;
    int32_t status_ = 0;
};

// The backend in force: the sim one (empty until a test fills it) when the
// environment says KTO_PLATFORM=sim, the Linux one otherwise.
std::unique_ptr<Adapters> makeAdapters();

}  // namespace kto::platform
