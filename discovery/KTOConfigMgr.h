#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "discovery/Manager.h"
#include "link/LinkPool.h"
#include "model/ControllerOperations.h"
#include "model/IktoArray.h"
#include "model/IktoController.h"

// The capture driver for one operation: released by the destructor when
// Initialize put it in place.
class CPkgCapture {
public:
    CPkgCapture() = default;
    ~CPkgCapture();
    CPkgCapture(const CPkgCapture&) = delete;
    CPkgCapture& operator=(const CPkgCapture&) = delete;

    // Puts the driver found in installPath in place; errorText gets what the
    // install reported. Returns whether it is in place.
    bool Initialize(const std::wstring& installPath, std::wstring& errorText);
    bool installed() const { return installed_; }

private:
    bool installed_ = false;
};

// The one object every discovery and configuration operation passes
// through. Operations run one at a time in the process (the operation lock
// is held from start to end), each with the capture driver in place and a
// fresh engine.
class CKTOConfigManager final : public kto::ControllerOperations {
public:
    static constexpr uint32_t kDefaultTimeLimit = 8;
    static constexpr uint32_t kMinTimeLimit = 3;
    static constexpr uint32_t kMaxTimeLimit = 120;
    // Product selection of the controller and array operations: versions 11 and 9.
    static constexpr uint32_t kTarnelProductSelection = 11;

    // The instance, created on first use; null only when it cannot be had.
    static CKTOConfigManager* GetInstance();

    // Text arguments are taken by value; the adapter text is accepted and
    // not used. A time limit from 3 to 120 seconds is kept for this and
    // later discoveries; any other keeps the one in force.
    int32_t DiscoverArrays(IktoArrayList& out, uint32_t discoveryMode, std::wstring macAddress,
                           std::wstring adapter, bool uninitializedOnly, uint32_t timeLimit,
                           std::wstring& errorText);
    int32_t DiscoverTarnelControllers(CManager::TarnelControllerList& out, std::wstring adapter,
                                      bool uninitializedOnly, std::wstring& errorText);

    // The operations on one controller or array, each in the same frame.
    int32_t InitializeTarnelController(const std::shared_ptr<CKTOTarnelController>& controller,
                                       std::wstring& errorText) override;
    int32_t GetTarnelControllerInitializeStatus(const std::shared_ptr<CKTOTarnelController>& controller,
                                                std::shared_ptr<IktoConfigurationStatusResponse>& response,
                                                std::wstring& errorText) override;
    int32_t InitializeTarnelArray(const std::shared_ptr<CKTOTarnelArray>& array, std::wstring& errorText) override;
    // InitializeTarnelArray whose discovery ends once every controller of
    // `array` (by MAC address, on the adapter it was found on) has answered.
    int32_t InitializeKnownTarnelArray(const std::shared_ptr<CKTOTarnelArray>& array, std::wstring& errorText,
                                       const kto::SetupStatusListener& onStatus) override;

    // A discovery for a caller after known controllers (see DiscoveryGoal):
    // the arrays of what answered (the uninitialised ones when asked), the
    // hello exchanges ending as soon as `goal` is met, else after timeLimit
    // seconds (1 to 120; this call only). A laterTimeLimit from 3 to 120 is
    // kept for the operations that follow, as DiscoverArrays keeps its own.
    // An empty goal waits the whole time limit, as DiscoverArrays does.
    // onAnswer hears of each controller as it answers (CManager's
    // AnswerListener). Codes as DiscoverArrays.
    int32_t DiscoverUntil(IktoArrayList& out, DiscoveryGoal& goal, uint32_t timeLimit, std::wstring& errorText,
                          bool uninitializedOnly = false, uint32_t laterTimeLimit = 0,
                          const CManager::AnswerListener& onAnswer = {});
    int32_t BlinkTarnelController(const std::shared_ptr<CKTOTarnelController>& controller, uint16_t code,
                                  std::shared_ptr<IktoBlinkResponse>& response, std::wstring& errorText) override;
    int32_t GetDiskInfo(const std::shared_ptr<CKTOTarnelController>& controller,
                        std::vector<std::shared_ptr<IktoDiskInfo>>& disks, std::wstring& errorText) override;

    // The source the controller and array objects reach this manager through.
    static kto::ControllerOperations* OperationsSource();

    bool initialized() const { return initialized_; }
    const std::wstring& installPath() const { return installPath_; }
    uint32_t discoveryTimeLimit() const { return discoveryTimeLimit_; }

    // How engines reach the network (tests and demos); empty members take
    // the real ones. Set it between operations.
    void setEngineEnvironment(CManager::Environment environment);

    // The capture links the engines borrow when no opener is set: kept open
    // from one operation to the next, closed after an idle spell and at unload.
    kto::link::LinkPool& captureLinks() { return links_; }

private:
    CKTOConfigManager() = default;

    bool InitInstallPath();
    int32_t InitPacketCapture(std::wstring& errorText, CPkgCapture& capture);

    // The frame every operation runs in: trace its name, hold the operation
    // lock, put the capture driver in place, build the engine with
    // `productSelection` and probe its adapters, run `op` on it, tear down.
    // newTimeLimit is applied (when in range) once the driver is in place.
    // onlyThisTime, when not 0, is the engine's time limit for this
    // operation alone.
    template <class Op>
    int32_t runOperation(const wchar_t* name, uint32_t productSelection, const uint32_t* newTimeLimit,
                         std::wstring& errorText, Op&& op, uint32_t onlyThisTime = 0);

    bool initialized_ = false;
    std::wstring installPath_;
    uint32_t discoveryTimeLimit_ = kDefaultTimeLimit;
    CManager::Environment environment_;
    kto::link::LinkPool links_;
};

// Closes the configuration manager's capture links, if it has any (library
// unload).
void closeCaptureLinks() noexcept;

// The entry functions behind the discovery exports: 1001 when there is no
// instance, 1002 ("Unknown exception occurred.") when anything throws.
int32_t _GetArrays(IktoArrayList& out, uint32_t discoveryMode, std::wstring& errorText, std::wstring macAddress,
                   bool uninitializedOnly, uint32_t timeLimit, std::wstring adapter);
int32_t _GetTarnelControllers(CManager::TarnelControllerList& out, std::wstring& errorText, bool uninitializedOnly,
                              std::wstring adapter);
// CKTOConfigManager::DiscoverUntil behind the same guards (1001, 1002).
int32_t _DiscoverUntil(IktoArrayList& out, DiscoveryGoal& goal, uint32_t timeLimit, std::wstring& errorText,
                       bool uninitializedOnly = false, uint32_t laterTimeLimit = 0,
                       const CManager::AnswerListener& onAnswer = {});
