#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A host network adapter that can carry iSCSI traffic: one initiator portal
// (an address the initiator can use) with the description of its adapter.
class IktoHostAdapter {
public:
    virtual ~IktoHostAdapter() = default;
    virtual std::wstring getAddress() const = 0;
    virtual std::wstring getDescription() const = 0;
    virtual uint32_t getPort() const = 0;        // the portal's initiator port number
    virtual int32_t getAddrFamily() const = 0;   // 2 = IPv4, 23 = IPv6
    virtual bool isPingable() const = 0;
};

using IktoHostAdapterPtr = std::shared_ptr<IktoHostAdapter>;
using IktoHostAdapterList = std::vector<IktoHostAdapterPtr>;

class CktoHostAdapter final : public IktoHostAdapter {
public:
    CktoHostAdapter(std::wstring address, std::wstring description, uint32_t port, int32_t family)
        : address_(std::move(address)), description_(std::move(description)), port_(port), family_(family) {}
    std::wstring getAddress() const override { return address_; }
    std::wstring getDescription() const override { return description_; }
    uint32_t getPort() const override { return port_; }
    int32_t getAddrFamily() const override { return family_; }
    bool isPingable() const override { return pingable_; }
    // Written by the reachability test from this adapter.
    void setPingable(bool pingable) { pingable_ = pingable; }

private:
    std::wstring address_;
    std::wstring description_;
    uint32_t port_;
    int32_t family_;
    bool pingable_ = false;
};
