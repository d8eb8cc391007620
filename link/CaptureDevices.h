#pragma once
#include <string>
#include <vector>

// The capture library's device list, behind an interface so the adapter
// probe can be tested without the host's devices.
namespace kto::link {

struct CaptureDevice {
    std::string name;         // what CL2::GetInterface opens
    std::string description;  // may be empty
    bool loopback = false;
};

class CaptureDeviceSource {
public:
    virtual ~CaptureDeviceSource() = default;
    // Every device in the capture library's order; false with error filled
    // when the list cannot be had.
    virtual bool list(std::vector<CaptureDevice>& out, std::string& error) = 0;
};

// pcap_findalldevs.
class PcapDeviceSource final : public CaptureDeviceSource {
public:
    bool list(std::vector<CaptureDevice>& out, std::string& error) override;
};

// A fixed list (or a fixed failure), for tests and demos.
class StaticDeviceSource final : public CaptureDeviceSource {
public:
    explicit StaticDeviceSource(std::vector<CaptureDevice> devices) : devices_(std::move(devices)) {}
    static StaticDeviceSource failing(std::string error) {
        StaticDeviceSource s({});
        s.fail_ = true;
        s.error_ = std::move(error);
        return s;
    }
    bool list(std::vector<CaptureDevice>& out, std::string& error) override {
        if (fail_) {
            error = error_;
            return false;
        }
        out = devices_;
        return true;
    }

private:
    std::vector<CaptureDevice> devices_;
    bool fail_ = false;
    std::string error_;
};

}  // namespace kto::link
