#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The host's network adapters, as the operating system knows them.
namespace kto::platform {

struct AdapterInfo {
    std::string name;                 // interface name ("eth0")
    std::array<uint8_t, 6> mac{};     // hardware address; zero when it has none
    std::string description;          // human text: driver and kind
    uint16_t hardwareType = 0;        // ARPHRD_* (1 = Ethernet)
    bool loopback = false;
    bool physical = false;            // backed by a device (not veth, bridge, tun, …)
    bool up = false;                  // administratively up
    std::string operState;            // "up", "down", "unknown", …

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
