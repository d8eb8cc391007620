#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "link/AdapterEntry.h"
#include "link/L2.h"
#include "protocol/Exchange.h"
#include "protocol/StepRecord.h"

// The configuration status poll: one short request to a controller that is
// configuring itself, one response with its status code, orchestrator state,
// error text and the states of its configuration steps.

// One configuration step: id and status, each the record's unsigned byte.
class IktoConfigurationStepList {
public:
    virtual ~IktoConfigurationStepList() = default;
    virtual int32_t getStepId() const = 0;
    virtual int32_t getStepStatus() const = 0;
};

class CktoConfigurationStepList final : public IktoConfigurationStepList {
public:
    CktoConfigurationStepList(int32_t stepId, int32_t stepStatus) : stepId_(stepId), stepStatus_(stepStatus) {}
    int32_t getStepId() const override { return stepId_; }
    int32_t getStepStatus() const override { return stepStatus_; }

private:
    int32_t stepId_;
    int32_t stepStatus_;
};

class IktoConfigurationStatusResponse {
public:
    virtual ~IktoConfigurationStatusResponse() = default;
    virtual int32_t getConfigurationStatusResponseCode() const = 0;
    virtual int32_t getOrchestratorState() const = 0;
    virtual std::wstring getErrorMessage() const = 0;
    virtual std::vector<std::shared_ptr<IktoConfigurationStepList>> getConfigurationStepList() const = 0;
};

class CktoConfigurationStatusResponse final : public IktoConfigurationStatusResponse {
public:
    int32_t getConfigurationStatusResponseCode() const override { return code_; }
    int32_t getOrchestratorState() const override { return orchestratorState_; }
    std::wstring getErrorMessage() const override { return errorMessage_; }
    std::vector<std::shared_ptr<IktoConfigurationStepList>> getConfigurationStepList() const override {
        return steps_;
    }

    void setConfigurationStatusResponseCode(int32_t v) { code_ = v; }
    void setOrchestratorState(int32_t v) { orchestratorState_ = v; }
    void setErrorMessage(std::wstring v) { errorMessage_ = std::move(v); }
    void addConfigurationStep(std::shared_ptr<IktoConfigurationStepList> step) {
        if (step) steps_.push_back(std::move(step));
    }

private:
    int32_t code_ = 0;
    int32_t orchestratorState_ = 0;
    std::vector<std::shared_ptr<IktoConfigurationStepList>> steps_;
    std::wstring errorMessage_;
};

class CPollMsg : private kto::protocol::CExchange {
public:
    static constexpr int32_t kTimeLimitSeconds = 8;
    static constexpr uint8_t kTlvStatusCode = 1;         // 2 bytes, least significant first
    static constexpr uint8_t kTlvErrorMessage = 2;       // text, one byte per character
    static constexpr uint8_t kTlvSteps = 3;              // configuration step record
    static constexpr uint8_t kTlvOrchestratorState = 4;  // 2 bytes, least significant first

    using Request = std::array<uint8_t, 12>;
    static Request buildRequest();

    // opener and clock default to the capture link and the steady clock.
    CPollMsg(const AdapterEntry& adapter, const kto::link::MacAddress& controllerMac,
             kto::link::LinkOpener opener = {}, kto::link::SecondsClock clock = {});
    ~CPollMsg();

    // 0 when a poll response was received and taken in (within 8 seconds),
    // -1 on any failure.
    int run();

    // One received frame (length as read returned it, buffer the read
    // buffer): 0 when it was the poll response, non-zero to keep waiting. A
    // response whose TLVs are malformed is dropped (traced) and changes
    // nothing, so a later good one is still taken in.
    int packet_handler(int length, std::span<const uint8_t> buffer);
    // Version 4 and the poll response opcode.
    static bool validatePkt(uint16_t version, uint16_t opcode);

    int32_t getStatusCode() const { return statusCode_; }
    int32_t getOrchestratorState() const { return orchestratorState_; }
    const std::wstring& getErrorMessage() const { return errorMessage_; }
    const CONFIGURATIONStepReader& getStepReader() const { return steps_; }

    // The client's view of what was decoded, each step traced at level 2
    // "StepId: [%d] - StepStatus: [%d]" under `function`.
    std::shared_ptr<CktoConfigurationStatusResponse> makeResponse(
        const char* function = "CManager::GetTarnelControllerInitializeStatus") const;

private:
    int32_t statusCode_ = 0;
    int32_t orchestratorState_ = 0;
    std::wstring errorMessage_;
    CONFIGURATIONStepReader steps_;
};
