/*
 * Declares the two abstract layers through which a storage controller is used: a general one with
 * identity and network operations, and a derived one that adds discovered facts and the settings
 * for a first configuration. Network operations return an ApiResult and hand their data back
 * through reference parameters, while setters return nothing. The settings are later read from the
 * controller object when the setup request is built, and limits on their size show up there.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/KTOPortConfig.h"
#include "util/ApiResult.h"

class IktoConfigurationStatusResponse;
class IktoBlinkResponse;
class IktoDiskInfo;

// A storage controller as the client sees it: identity and the network
// operations.
class IktoController {
public:
    virtual ~IktoController() = default;
    virtual std::wstring getMacAddress() const = 0;
    virtual std::wstring getSerialNumber() const = 0;
    virtual std::wstring getServiceTag() const = 0;
    virtual uint16_t getProductFamily() const = 0;
    virtual uint32_t getProductVersion() const = 0;
    virtual bool isInitialized() const = 0;
    virtual bool isIpConfigured() const = 0;
    virtual std::wstring getEthernetDev() const = 0;
    virtual std::wstring getRaidLevel() const = 0;
    virtual std::wstring getVersion() const = 0;
    // Network operations, run by the configuration manager.
    virtual ApiResult initialize() = 0;
    // The result carries the code. The pointer is passed by reference so that the call can put a
    // new response object into it.
    virtual ApiResult getInitializeStatus(std::shared_ptr<IktoConfigurationStatusResponse>& response) = 0;
    // code: 0, 1 or 2; anything above 2 is refused with 1017.
    virtual ApiResult blinkController(uint16_t code, std::shared_ptr<IktoBlinkResponse>& response) = 0;
    virtual ApiResult getDiskInfo(std::vector<std::shared_ptr<IktoDiskInfo>>& disks) = 0;
    virtual uint32_t getPublicKeyLength() const = 0;
    // The setup request parses this as PEM text. When it is empty, a password that was given is
    // left out of the request and the report says so.
    virtual std::wstring getPublicKey() const = 0;
};

// The controller with its discovered facts and the settings the user enters
// for its first configuration. Setters never report; validation does.
class IktoTarnelController : public IktoController {
public:
    virtual std::wstring getHardwareSn() const = 0;
    virtual std::wstring getMgmtIp4Address() const = 0;
    virtual std::wstring getEth0Ip4Address() const = 0;
    virtual std::wstring getEth0Ip4Netmask() const = 0;
    virtual std::wstring getEth0Ip4Gateway() const = 0;
    virtual std::wstring getMgmtIp6Address() const = 0;
    virtual std::wstring getEth0Ip6Address() const = 0;
    virtual std::wstring getZelName() const = 0;
    // In the setup request this goes out as UTF-8, like the Zel name and the email address: empty
    // text is left out, and text above 255 bytes is cut and reported.
    virtual std::wstring getDomainName() const = 0;
    virtual std::wstring getPrimaryDns() const = 0;
    virtual std::wstring getSecondaryDns() const = 0;
    virtual uint16_t getControllerIndex() const = 0;
    virtual uint32_t getLicensedControllers() const = 0;
    virtual uint32_t getIscsiPorts() const = 0;
    virtual std::wstring getEmailAddress() const = 0;
    virtual uint32_t getCanisterId() const = 0;
    virtual int32_t getBlinkValue() const = 0;
    virtual uint32_t getDiscoveryErrorStatus() const = 0;
    virtual uint32_t getControllerModelNum() const = 0;
    // Not const, unlike the other getters here, so it cannot be called through a pointer or
    // reference to a const controller.
    virtual uint32_t getTransportType() = 0;
    virtual bool getIndicator() const = 0;
    virtual bool isPrimaryController() const = 0;
    // A copy of the list; the fault-domain records themselves are shared.
    virtual IktoFaultDomainConfigDataList getFaultDomainConfigurationData() const = 0;
    virtual void addFaultDomain(const IktoFaultDomainConfigDataPtr& faultDomain) = 0;
    virtual std::wstring getLocale() const = 0;
    virtual void setMgmtIp4Address(const std::wstring& text) = 0;
    virtual void setEth0Ip4Address(const std::wstring& text) = 0;
    virtual void setEth0Ip4Netmask(const std::wstring& text) = 0;
    virtual void setEth0Ip4Gateway(const std::wstring& text) = 0;
    virtual void setMgmtIp6Address(const std::wstring& text) = 0;
    virtual void setEth0Ip6Address(const std::wstring& text) = 0;
    // The setup request carries the prefix as a single byte, and only when both IPv6 addresses are
    // valid.
    virtual void setEth0Ip6AddrPrefix(uint16_t prefix) = 0;
    virtual void setServiceTag(const std::wstring& text) = 0;
    virtual void setControllerIndex(uint16_t index) = 0;
    virtual void setHWAddress(const std::wstring& text) = 0;
    virtual void setDomainName(const std::wstring& text) = 0;
    virtual void setPrimaryDns(const std::wstring& text) = 0;
    virtual void setSecondaryDns(const std::wstring& text) = 0;
    // This interface has no getter for the password. The limit of 239 UTF-8 bytes is applied when
    // the setup request is built, not reported here.
    virtual void setPassword(const std::wstring& text) = 0;
    virtual void setZelName(const std::wstring& text) = 0;
    virtual void setEmailAddress(const std::wstring& text) = 0;
    virtual void setLocale(const std::wstring& text) = 0;
};

using IktoControllerPtr = std::shared_ptr<IktoController>;
using IktoControllerList = std::vector<IktoControllerPtr>;
