#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CKTOTarnelController;
class CKTOTarnelArray;
class IktoConfigurationStatusResponse;
class IktoBlinkResponse;
class IktoDiskInfo;

namespace kto {

// Told each status a controller answers to its setup request, as it arrives.
using SetupStatusListener = std::function<void(int32_t status)>;

// The network operations of controllers and arrays, run by the configuration
// manager, which lives above this layer. Each returns a code (0 = success)
// and fills the message it is given (empty at the call).
class ControllerOperations {
public:
    virtual ~ControllerOperations() = default;
    virtual int32_t InitializeTarnelController(const std::shared_ptr<CKTOTarnelController>& controller,
                                               std::wstring& message) = 0;
    virtual int32_t GetTarnelControllerInitializeStatus(
        const std::shared_ptr<CKTOTarnelController>& controller,
        std::shared_ptr<IktoConfigurationStatusResponse>& response, std::wstring& message) = 0;
    virtual int32_t BlinkTarnelController(const std::shared_ptr<CKTOTarnelController>& controller,
                                          uint16_t code, std::shared_ptr<IktoBlinkResponse>& response,
                                          std::wstring& message) = 0;
    virtual int32_t GetDiskInfo(const std::shared_ptr<CKTOTarnelController>& controller,
                                std::vector<std::shared_ptr<IktoDiskInfo>>& disks, std::wstring& message) = 0;
    virtual int32_t InitializeTarnelArray(const std::shared_ptr<CKTOTarnelArray>& array,
                                          std::wstring& message) = 0;
    // InitializeTarnelArray for a caller that has just discovered the array:
    // the array's own discovery may end once each of its controllers has
    // answered. Without such a discovery, the same as InitializeTarnelArray.
    // onStatus (may be empty) hears the controllers' answers while the wait runs.
    virtual int32_t InitializeKnownTarnelArray(const std::shared_ptr<CKTOTarnelArray>& array, std::wstring& message,
                                               const SetupStatusListener& /*onStatus*/) {
        return InitializeTarnelArray(array, message);
    }
};

// Returns the manager's single instance (creating it on first use), or null
// when none can be had. It may throw; callers turn that into 1002.
using ControllerOperationsSource = ControllerOperations* (*)();

// Installed by the library's load hook (tests install their own); null
// uninstalls. Until one is installed every operation reports 1001.
void installControllerOperations(ControllerOperationsSource source);
ControllerOperationsSource installedControllerOperations();

}  // namespace kto
