#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/IktoController.h"
#include "protocol/KTOPortConfig.h"
#include "util/ApiResult.h"

class IktoConfigurationStatusResponse;

// One or two controllers that share a service tag, one of them primary.
class IktoArray {
public:
    virtual ~IktoArray() = default;
    virtual std::wstring getArrayId() const = 0;
    virtual int32_t getProductFamily() const = 0;
    virtual int32_t getProductVersion() const = 0;
    virtual int32_t getArrayState() const = 0;
    virtual int32_t getIpConfigured() const = 0;
    virtual std::wstring getArrayName() const = 0;
    virtual int32_t getControllerCount() const = 0;
    // An empty pointer when index is not below the count.
    virtual IktoControllerPtr getController(uint32_t index) const = 0;
    virtual IktoControllerList getControllers() const = 0;
    virtual std::wstring getHostAdapter() const = 0;
    virtual std::wstring getHostMac() const = 0;
    // The client's insertion: checked, at most two; false when refused.
    virtual bool addController(const IktoControllerPtr& controller) = 0;
    virtual ApiResult initialize() = 0;
    virtual ApiResult getInitializeStatus(std::shared_ptr<IktoConfigurationStatusResponse>& response) = 0;
    // The fault domains of both controllers merged by id, for display.
    virtual IktoFaultDomainConfigDataList getFaultDomainConfigurationData() = 0;
    virtual void setLocale(const std::wstring& locale) = 0;
    virtual std::wstring getLocale() const = 0;
};

class CKTOArray : public IktoArray {
public:
    // Discovery's insertion: ordered by hardware serial number, one entry per
    // serial number.
    virtual void addDiscoveredController(const IktoControllerPtr& controller) = 0;
};

using IktoArrayPtr = std::shared_ptr<IktoArray>;
using IktoArrayList = std::vector<IktoArrayPtr>;
