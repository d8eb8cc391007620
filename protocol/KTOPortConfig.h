#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/PortConfigRecord.h"

// One front-end port of a controller, as the client sees and edits it.
class IktoPortConfigData {
public:
    virtual ~IktoPortConfigData() = default;
    virtual int32_t getSlotNumber() const = 0;
    virtual int32_t getSlotPortNumber() const = 0;
    virtual int32_t getControllerId() const = 0;
    virtual int32_t getTransportType() const = 0;
    virtual int32_t getPortLocation() const = 0;
    virtual int32_t getStatus() const = 0;
    virtual int32_t getControllerIndex() const = 0;
    virtual int32_t getNetwork() const = 0;
    virtual int32_t getCardModel() const = 0;
    virtual bool getConfigured() const = 0;
    virtual bool getEmbedded() const = 0;
    virtual std::wstring getIpv4Address() const = 0;
    virtual std::wstring getIpv4NetMask() const = 0;
    virtual std::wstring getIpv4Gateway() const = 0;
    virtual void setNetwork(int32_t network) = 0;
    virtual void setConfigured(bool configured) = 0;
    // The address setters store the text as given; validation judges it later.
    virtual void setIpv4Address(const std::wstring& address) = 0;
    virtual void setIpv4NetMask(const std::wstring& netmask) = 0;
    virtual void setIpv4Gateway(const std::wstring& gateway) = 0;
};

using IktoPortConfigDataPtr = std::shared_ptr<IktoPortConfigData>;
using IktoPortConfigDataList = std::vector<IktoPortConfigDataPtr>;

// One fault domain (a subnet) with the ports that belong to it.
class IktoFaultDomainConfigData {
public:
    virtual ~IktoFaultDomainConfigData() = default;
    virtual int32_t getFaultDomainID() const = 0;
    virtual std::wstring getIpv4Address() const = 0;
    virtual std::wstring getIpv4NetMask() const = 0;
    virtual std::wstring getIpv4Gateway() const = 0;
    virtual int32_t getNumberOfPorts() const = 0;
    virtual int32_t getTransportType() const = 0;
    virtual bool getEmbedded() const = 0;
    // A copy of the list; the port objects themselves are shared.
    virtual IktoPortConfigDataList getPortConfigurationData() const = 0;
    virtual void setIpv4Address(const std::wstring& address) = 0;
    virtual void setIpv4NetMask(const std::wstring& netmask) = 0;
    virtual void setIpv4Gateway(const std::wstring& gateway) = 0;
    // Appends (shares) the port; an empty pointer is ignored.
    virtual void addPortConfigurationData(const IktoPortConfigDataPtr& port) = 0;
};

using IktoFaultDomainConfigDataPtr = std::shared_ptr<IktoFaultDomainConfigData>;
using IktoFaultDomainConfigDataList = std::vector<IktoFaultDomainConfigDataPtr>;

class CktoPortConfigData : public IktoPortConfigData {
public:
    CktoPortConfigData() = default;

    int32_t getSlotNumber() const override { return slotNumber_; }
    int32_t getSlotPortNumber() const override { return slotPortNumber_; }
    int32_t getControllerId() const override { return controllerId_; }
    int32_t getTransportType() const override { return transportType_; }
    int32_t getPortLocation() const override { return portLocation_; }
    int32_t getStatus() const override { return status_; }
    int32_t getControllerIndex() const override { return controllerIndex_; }
    int32_t getNetwork() const override { return network_; }
    int32_t getCardModel() const override { return cardModel_; }
    bool getConfigured() const override { return configured_; }
    bool getEmbedded() const override { return embedded_; }
    std::wstring getIpv4Address() const override { return ipv4Address_; }
    std::wstring getIpv4NetMask() const override { return ipv4Netmask_; }
    std::wstring getIpv4Gateway() const override { return ipv4Gateway_; }
    void setNetwork(int32_t network) override { network_ = network; }
    void setConfigured(bool configured) override { configured_ = configured; }
    void setIpv4Address(const std::wstring& address) override { ipv4Address_ = address; }
    void setIpv4NetMask(const std::wstring& netmask) override { ipv4Netmask_ = netmask; }
    void setIpv4Gateway(const std::wstring& gateway) override { ipv4Gateway_ = gateway; }

    // From a decoded port entry: bytes sign-widened, flags true when non-zero,
    // addresses as dotted-decimal text. The controller id is left alone.
    virtual CktoPortConfigData& operator=(const PORTDataRawConverter& entry);
    // Every field, the controller id included, from another port record.
    virtual CktoPortConfigData& operator=(const IktoPortConfigDataPtr& other);

private:
    int32_t slotNumber_ = 0;
    int32_t slotPortNumber_ = 0;
    int32_t controllerId_ = 0;
    int32_t transportType_ = 0;
    int32_t portLocation_ = 0;
    int32_t status_ = 0;
    int32_t controllerIndex_ = 0;
    int32_t network_ = 0;
    int32_t cardModel_ = 0;
    bool configured_ = false;
    bool embedded_ = false;
    std::wstring ipv4Address_;
    std::wstring ipv4Netmask_;
    std::wstring ipv4Gateway_;
};

class CktoFaultDomainConfigData : public IktoFaultDomainConfigData {
public:
    CktoFaultDomainConfigData() = default;

    int32_t getFaultDomainID() const override { return faultDomainId_; }
    std::wstring getIpv4Address() const override { return ipv4Address_; }
    std::wstring getIpv4NetMask() const override { return ipv4Netmask_; }
    std::wstring getIpv4Gateway() const override { return ipv4Gateway_; }
    int32_t getNumberOfPorts() const override { return static_cast<int32_t>(ports_.size()); }
    int32_t getTransportType() const override { return transportType_; }
    bool getEmbedded() const override { return embedded_; }
    IktoPortConfigDataList getPortConfigurationData() const override { return ports_; }
    void setIpv4Address(const std::wstring& address) override { ipv4Address_ = address; }
    void setIpv4NetMask(const std::wstring& netmask) override { ipv4Netmask_ = netmask; }
    void setIpv4Gateway(const std::wstring& gateway) override { ipv4Gateway_ = gateway; }
    void addPortConfigurationData(const IktoPortConfigDataPtr& port) override {
        if (port) ports_.push_back(port);
    }

    // From a decoded fault-domain entry: the header, then one new port record
    // per port child (traced at level 2), appended to the list.
    virtual CktoFaultDomainConfigData& operator=(const FAULTDomainDataRawConverter& entry);
    // From another fault domain: its fields and copies of its ports (new
    // objects), appended to the list.
    virtual CktoFaultDomainConfigData& operator=(const IktoFaultDomainConfigDataPtr& other);

private:
    int32_t faultDomainId_ = 0;
    int32_t transportType_ = 0;
    bool embedded_ = false;
    std::wstring ipv4Address_;
    std::wstring ipv4Netmask_;
    std::wstring ipv4Gateway_;
    IktoPortConfigDataList ports_;
};
