#include "discovery/KTOConfigMgr.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "discovery/DiscoveryState.h"
#include "discovery/EngineOperations.h"
#include "discovery/KTOUtility.h"
#include "errors/ConfigErrors.h"
#include "platform/Module.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

// --- the capture driver for one operation --------------------------------

bool CPkgCapture::Initialize(const std::wstring& installPath, std::wstring& errorText) {
    constexpr const char* fn = "CPkgCapture::Initialize";
    // Collected in a local so that errorText is assigned on every path, also after an exception,
    // and does not keep a caller's old text.
    std::wstring reported;
    try {
        installed_ = CKTOUtilities::InstallWinPCap(installPath, reported) != 0;
        const std::string narrow = kto::platform::toUtf8(installPath);
        KTO_TRACE(2, fn, L"Calling InstallWinPCap(%hs) returned %d", narrow.c_str(), installed_ ? 1 : 0);
    } catch (...) {
        KTO_TRACE(1, fn, L"Caught exceptioninitializing WinPCap");
        installed_ = false;
    }
    errorText = reported;
    return installed_;
}

// Runs on every way out of an operation, including an exception passing through runOperation.
// UninstallWinPCap throws when there is no discovery state, and an exception leaving a destructor
// would end the process, so it is traced and swallowed here.
CPkgCapture::~CPkgCapture() {
    if (!installed_) return;
    try {
        CKTOUtilities::UninstallWinPCap();
        KTO_TRACE(2, "CPkgCapture::~CPkgCapture", L"Released packet capture");
    } catch (...) {
        KTO_TRACE(1, "CPkgCapture::~CPkgCapture", L"Caught exception releasing packet capture");
    }
}

// --- the configuration manager -------------------------------------------

CKTOConfigManager* CKTOConfigManager::GetInstance() {
    kto::DiscoveryState* state = kto::discoveryState();
    if (!state) return nullptr;
    // Held through creation and InitInstallPath, so two threads arriving first cannot build two
    // managers, and none sees an instance whose install path is still being worked out.
    std::lock_guard<std::mutex> creation(state->creationLock);
    if (!state->instance) {
        CKTOConfigManager* fresh = new (std::nothrow) CKTOConfigManager();
        if (!fresh) return nullptr;
        // Tried once only. If it fails, later calls return the same instance with initialized_
        // false, and InitPacketCapture then refuses each operation with KTO_ERR_CREATE_INSTANCE.
        fresh->initialized_ = fresh->InitInstallPath();
        state->instance = fresh;  // kept even without an install path
    }
    return state->instance;
}

bool CKTOConfigManager::InitInstallPath() {
    const std::string folder = kto::platform::module().ownFolder();
    if (folder.empty()) {
        KTO_TRACE(1, "CKTOConfigManager::InitInstallPath", L"Unable to read ModuleFilePath : %d", ENOENT);
        return false;
    }
    installPath_ = kto::platform::fromUtf8(folder);
    // InstallWinPCap appends the driver file name directly to this path, so the separator has to
    // be there: "/opt/kto" becomes "/opt/kto/", while "/opt/kto/" stays as it is.
    if (installPath_.back() != L'/') installPath_ += L'/';
    return true;
}

// Returns 0 with the driver in place, otherwise the code that ends the operation. The caller owns
// `capture`, because the driver must stay in place after this method returns.
int32_t CKTOConfigManager::InitPacketCapture(std::wstring& errorText, CPkgCapture& capture) {
    constexpr const char* fn = "CKTOConfigManager::InitPacketCapture";
    if (!initialized_) {
        errorText = configErrorText(KTO_ERR_CREATE_INSTANCE);
        KTO_TRACE(1, fn, L"Failed : %s", errorText.c_str());
        return KTO_ERR_CREATE_INSTANCE;
    }
    if (capture.Initialize(installPath_, errorText)) return 0;
    // Replaces the install's own report, so the caller gets the standard text that belongs to the
    // returned code.
    errorText = configErrorText(KTO_ERR_PCAP_INIT);
    KTO_TRACE(1, fn, L"PCAP init failed  : %s", errorText.c_str());
    return KTO_ERR_PCAP_INIT;
}

void CKTOConfigManager::setEngineEnvironment(CManager::Environment environment) {
    kto::DiscoveryState* state = kto::discoveryState();
    if (!state) return;
    // Waits for a running operation to finish. runOperation copies environment_ under the same
    // lock, so an engine gets either the old environment or the new one, not a mixture.
    std::lock_guard<std::mutex> operation(state->operationLock);
    environment_ = std::move(environment);
}

template <class Op>
int32_t CKTOConfigManager::runOperation(const wchar_t* name, uint32_t productSelection, const uint32_t* newTimeLimit,
                                        std::wstring& errorText, Op&& op, uint32_t onlyThisTime) {
    KTO_TRACE(2, "CKTOConfigManager", L"%s", name);
    kto::DiscoveryState* state = kto::discoveryState();
    if (!state) {
        errorText = configErrorText(KTO_ERR_CREATE_INSTANCE);
        return KTO_ERR_CREATE_INSTANCE;
    }
    std::lock_guard<std::mutex> operation(state->operationLock);
    // Lines kept together (ktoconfig) reach the log when the operation ends.
    struct FlushedAtEnd {
        ~FlushedAtEnd() { arvTraceFlush(); }
    } flushed;
    CPkgCapture capture;
    if (const int32_t code = InitPacketCapture(errorText, capture)) return code;
    if (newTimeLimit && *newTimeLimit >= kMinTimeLimit && *newTimeLimit <= kMaxTimeLimit)
        discoveryTimeLimit_ = *newTimeLimit;
    // Every exchange of the operation, the hello ones included, borrows its
    // link from the pool, so no capture open or close sits on its way.
    CManager::Environment environment = environment_;
    if (!environment.opener) {
        environment.opener = links_.opener(kto::link::LinkKind::CaptureRing);
        if (!environment.quickOpener) environment.quickOpener = links_.opener(kto::link::LinkKind::PlainSocket);
    }
    // The engine goes before the capture driver is released.
    CManager engine(productSelection, onlyThisTime != 0 ? onlyThisTime : discoveryTimeLimit_, std::move(environment));
    engine.InitializeAdapters();
    arvTraceFlush();  // before the operation's waits for answers
    return op(engine);
}

int32_t CKTOConfigManager::DiscoverArrays(IktoArrayList& out, uint32_t discoveryMode, std::wstring macAddress,
                                          std::wstring /*adapter*/, bool uninitializedOnly, uint32_t timeLimit,
                                          std::wstring& errorText) {
    // Passing the address of timeLimit is what lets this call change the stored limit; the other
    // operations pass nullptr and leave it unchanged.
    return runOperation(L"CKTOConfigManager::DiscoverArrays()", discoveryMode, &timeLimit, errorText,
                        [&](CManager& engine) {
                            return engine.DiscoverArrays(out, macAddress, errorText, uninitializedOnly);
                        });
}

int32_t CKTOConfigManager::DiscoverTarnelControllers(CManager::TarnelControllerList& out, std::wstring /*adapter*/,
                                                     bool uninitializedOnly, std::wstring& errorText) {
    // Runs with the limit in force, which an earlier DiscoverArrays may have changed. The
    // selection 11 is 8 + 2 + 1, so it contains both kSelectProductVersion11 (1) and
    // kSelectProductVersion9 (2).
    return runOperation(L"CKTOConfigManager::DiscoverTarnelControllers()", kTarnelProductSelection, nullptr,
                        errorText, [&](CManager& engine) {
                            return engine.DiscoverTarnelControllers(out, errorText, uninitializedOnly);
                        });
}

int32_t CKTOConfigManager::InitializeTarnelController(const std::shared_ptr<CKTOTarnelController>& controller,
                                                      std::wstring& errorText) {
    return runOperation(L"CKTOConfigManager::InitializeTarnelController()", kTarnelProductSelection, nullptr,
                        errorText, [&](CManager& engine) {
                            return CEngineOperations(engine).ConfigureTarnelController(controller, false, errorText);
                        });
}

int32_t CKTOConfigManager::GetTarnelControllerInitializeStatus(
    const std::shared_ptr<CKTOTarnelController>& controller,
    std::shared_ptr<IktoConfigurationStatusResponse>& response, std::wstring& errorText) {
    return runOperation(L"CKTOConfigManager::GetTarnelControllerInitializeStatus()", kTarnelProductSelection,
                        nullptr, errorText, [&](CManager& engine) {
                            return CEngineOperations(engine).GetTarnelControllerInitializeStatus(controller, response,
                                                                                                 errorText);
                        });
}

int32_t CKTOConfigManager::InitializeTarnelArray(const std::shared_ptr<CKTOTarnelArray>& array,
                                                 std::wstring& errorText) {
    return runOperation(L"CKTOConfigManager::InitializeTarnelArray()", kTarnelProductSelection, nullptr, errorText,
                        [&](CManager& engine) {
                            return CEngineOperations(engine).InitializeTarnelArray(array, errorText);
                        });
}

int32_t CKTOConfigManager::InitializeKnownTarnelArray(const std::shared_ptr<CKTOTarnelArray>& array,
                                                      std::wstring& errorText,
                                                      const kto::SetupStatusListener& onStatus) {
    return runOperation(L"CKTOConfigManager::InitializeKnownTarnelArray()", kTarnelProductSelection, nullptr,
                        errorText, [&](CManager& engine) {
                            CEngineOperations operations(engine);
                            operations.setSetupStatusListener(onStatus);
                            return operations.InitializeTarnelArray(array, errorText, true);
                        });
}

int32_t CKTOConfigManager::DiscoverUntil(IktoArrayList& out, DiscoveryGoal& goal, uint32_t timeLimit,
                                         std::wstring& errorText, bool uninitializedOnly, uint32_t laterTimeLimit,
                                         const CManager::AnswerListener& onAnswer) {
    const uint32_t limit = std::clamp<uint32_t>(timeLimit, 1, kMaxTimeLimit);
    return runOperation(
        L"CKTOConfigManager::DiscoverUntil()", kTarnelProductSelection, laterTimeLimit != 0 ? &laterTimeLimit : nullptr,
        errorText,
        [&](CManager& engine) {
            engine.setAnswerListener(onAnswer);
            return engine.DiscoverArrays(out, std::wstring(), errorText, uninitializedOnly, &goal);
        },
        limit);
}

int32_t CKTOConfigManager::BlinkTarnelController(const std::shared_ptr<CKTOTarnelController>& controller,
                                                 uint16_t code, std::shared_ptr<IktoBlinkResponse>& response,
                                                 std::wstring& errorText) {
    return runOperation(L"CKTOConfigManager::BlinkTarnelController()", kTarnelProductSelection, nullptr, errorText,
                        [&](CManager& engine) {
                            return CEngineOperations(engine).BlinkTarnelController(controller, code, response,
                                                                                   errorText);
                        });
}

int32_t CKTOConfigManager::GetDiskInfo(const std::shared_ptr<CKTOTarnelController>& controller,
                                       std::vector<std::shared_ptr<IktoDiskInfo>>& disks, std::wstring& errorText) {
    return runOperation(L"CKTOConfigManager::GetDiskInfo()", kTarnelProductSelection, nullptr, errorText,
                        [&](CManager& engine) { return CEngineOperations(engine).GetDiskInfo(controller, disks, errorText); });
}

// May return null, as GetInstance can, so callers have to check the result.
kto::ControllerOperations* CKTOConfigManager::OperationsSource() { return GetInstance(); }

void closeCaptureLinks() noexcept {
    kto::DiscoveryState* state = kto::discoveryState();
    if (!state) return;
    CKTOConfigManager* manager = nullptr;
    {
        // Reads the pointer directly instead of calling GetInstance, so an unload does not create
        // a manager just to close its links. The lock covers only this read and is free again
        // while the links close.
        std::lock_guard<std::mutex> creation(state->creationLock);
        manager = state->instance;
    }
    if (manager) manager->captureLinks().closeAll();
}

// --- entry functions -------------------------------------------------------

int32_t _GetArrays(IktoArrayList& out, uint32_t discoveryMode, std::wstring& errorText, std::wstring macAddress,
                   bool uninitializedOnly, uint32_t timeLimit, std::wstring adapter) {
    try {
        CKTOConfigManager* manager = CKTOConfigManager::GetInstance();
        if (!manager) {
            errorText = configErrorText(KTO_ERR_CREATE_INSTANCE);
            return KTO_ERR_CREATE_INSTANCE;
        }
        return manager->DiscoverArrays(out, discoveryMode, macAddress, adapter, uninitializedOnly, timeLimit,
                                       errorText);
    } catch (...) {
        // Traced before the next line overwrites errorText, since whatever text the failed
        // operation left would otherwise be lost.
        KTO_TRACE(1, "_GetArrays", L"_GetArrays failed with exception: %s", errorText.c_str());
        errorText = configErrorText(KTO_ERR_UNKNOWN_EXCEPTION);
        return KTO_ERR_UNKNOWN_EXCEPTION;
    }
}

int32_t _DiscoverUntil(IktoArrayList& out, DiscoveryGoal& goal, uint32_t timeLimit, std::wstring& errorText,
                       bool uninitializedOnly, uint32_t laterTimeLimit, const CManager::AnswerListener& onAnswer) {
    try {
        CKTOConfigManager* manager = CKTOConfigManager::GetInstance();
        if (!manager) {
            errorText = configErrorText(KTO_ERR_CREATE_INSTANCE);
            return KTO_ERR_CREATE_INSTANCE;
        }
        return manager->DiscoverUntil(out, goal, timeLimit, errorText, uninitializedOnly, laterTimeLimit, onAnswer);
    } catch (...) {
        KTO_TRACE(1, "_DiscoverUntil", L"_DiscoverUntil failed with exception: %s", errorText.c_str());
        errorText = configErrorText(KTO_ERR_UNKNOWN_EXCEPTION);
        return KTO_ERR_UNKNOWN_EXCEPTION;
    }
}

// Takes no time limit, so a caller wanting another duration has to have set it through an earlier
// _GetArrays.
int32_t _GetTarnelControllers(CManager::TarnelControllerList& out, std::wstring& errorText, bool uninitializedOnly,
                              std::wstring adapter) {
    try {
        CKTOConfigManager* manager = CKTOConfigManager::GetInstance();
        if (!manager) {
            errorText = configErrorText(KTO_ERR_CREATE_INSTANCE);
            return KTO_ERR_CREATE_INSTANCE;
        }
        return manager->DiscoverTarnelControllers(out, adapter, uninitializedOnly, errorText);
    } catch (...) {
        KTO_TRACE(1, "_GetTarnelControllers", L"_GetTarnelControllers failed with exception: %s", errorText.c_str());
        errorText = configErrorText(KTO_ERR_UNKNOWN_EXCEPTION);
        return KTO_ERR_UNKNOWN_EXCEPTION;
    }
}
