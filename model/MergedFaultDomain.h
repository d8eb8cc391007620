#pragma once
#include <memory>
#include <string>
#include <utility>

#include "protocol/KTOPortConfig.h"

// One fault domain of a dual-controller array's merged view: the first
// controller's own record, shown with the partner's ports of the same fault
// domain after its own. What the client sets on it reaches that record (and
// on a port, the port's owner), yet showing the view never adds the
// partner's ports to what the first controller sends.
class CktoMergedFaultDomainConfigData final : public IktoFaultDomainConfigData {
public:
    CktoMergedFaultDomainConfigData(IktoFaultDomainConfigDataPtr own, IktoPortConfigDataList partnerPorts)
        : own_(std::move(own)), partnerPorts_(std::move(partnerPorts)) {}

    int32_t getFaultDomainID() const override { return own_->getFaultDomainID(); }
    std::wstring getIpv4Address() const override { return own_->getIpv4Address(); }
    std::wstring getIpv4NetMask() const override { return own_->getIpv4NetMask(); }
    std::wstring getIpv4Gateway() const override { return own_->getIpv4Gateway(); }
    int32_t getNumberOfPorts() const override {
        return own_->getNumberOfPorts() + static_cast<int32_t>(partnerPorts_.size());
    }
    int32_t getTransportType() const override { return own_->getTransportType(); }
    bool getEmbedded() const override { return own_->getEmbedded(); }
    IktoPortConfigDataList getPortConfigurationData() const override {
        IktoPortConfigDataList ports = own_->getPortConfigurationData();
        ports.insert(ports.end(), partnerPorts_.begin(), partnerPorts_.end());
        return ports;
    }
    void setIpv4Address(const std::wstring& address) override { own_->setIpv4Address(address); }
    void setIpv4NetMask(const std::wstring& netmask) override { own_->setIpv4NetMask(netmask); }
    void setIpv4Gateway(const std::wstring& gateway) override { own_->setIpv4Gateway(gateway); }
    // A port the client adds belongs to the first controller's record.
    void addPortConfigurationData(const IktoPortConfigDataPtr& port) override { own_->addPortConfigurationData(port); }

private:
    IktoFaultDomainConfigDataPtr own_;
    IktoPortConfigDataList partnerPorts_;
};
