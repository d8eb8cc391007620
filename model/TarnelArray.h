#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "model/ControllerOperations.h"
#include "model/IktoArray.h"
#include "model/TarnelController.h"

class CKTOTarnelArray : public CKTOArray, public std::enable_shared_from_this<CKTOTarnelArray> {
public:
    // Array states and IP-configured values.
    static constexpr int32_t kStateNoneInitialized = 1;
    static constexpr int32_t kStateOneInitialized = 2;
    static constexpr int32_t kStateAllInitialized = 3;
    static constexpr int32_t kIpNotConfigured = 0;
    static constexpr int32_t kIpConfigured = 1;
    static constexpr int32_t kIpOneConfigured = 2;

    explicit CKTOTarnelArray(const std::wstring& arrayId = std::wstring()) : arrayId_(arrayId) {}

    std::wstring getArrayId() const override { return arrayId_; }
    int32_t getProductFamily() const override;
    int32_t getProductVersion() const override;
    int32_t getArrayState() const override { return arrayState_; }
    int32_t getIpConfigured() const override { return ipConfigured_; }
    std::wstring getArrayName() const override { return arrayName_; }
    int32_t getControllerCount() const override { return static_cast<int32_t>(controllers_.size()); }
    IktoControllerPtr getController(uint32_t index) const override;
    IktoControllerList getControllers() const override { return controllers_; }
    std::wstring getHostAdapter() const override { return std::wstring(); }
    std::wstring getHostMac() const override;
    bool addController(const IktoControllerPtr& controller) override;
    ApiResult initialize() override;
    // initialize, for a caller that has just discovered this array: the
    // rediscovery before the setup request ends as soon as each of its
    // controllers has answered.
    // onStatus hears each status a controller answers while the wait for
    // an acceptance runs.
    ApiResult initializeKnown(const kto::SetupStatusListener& onStatus = {});
    ApiResult getInitializeStatus(std::shared_ptr<IktoConfigurationStatusResponse>& response) override;
    IktoFaultDomainConfigDataList getFaultDomainConfigurationData() override;
    void setLocale(const std::wstring& locale) override { locale_ = locale; }
    std::wstring getLocale() const override { return locale_; }
    void addDiscoveredController(const IktoControllerPtr& controller) override;

    // The pair checks (1030-1033), then each controller's own rules
    // (1018-1028, see ValidateForArray); 0 when the array does not hold
    // exactly two controllers.
    int32_t Validate(std::wstring& message) const;
    // Hands the partner's Eth0 settings and fault domains to the primary.
    void propagatePeerData();
    // Of a pair, the primary (the first when it says so, else the second);
    // null unless the array holds two controllers.
    CKTOTarnelController* primaryOfPair(CKTOTarnelController** secondary) const;
    void updateArrayState();

private:
    ApiResult initializeWith(bool known, const kto::SetupStatusListener& onStatus);

    std::wstring arrayId_;
    std::wstring arrayName_;
    int32_t arrayState_ = 0;
    int32_t ipConfigured_ = 0;
    std::wstring locale_;
    IktoControllerList controllers_;
    IktoFaultDomainConfigDataList faultDomainCache_;
};

using CKTOTarnelArrayPtr = std::shared_ptr<CKTOTarnelArray>;
