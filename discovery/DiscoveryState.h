#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/IktoController.h"
#include "platform/ServiceManager.h"

class CKTOConfigManager;

namespace kto {

// The process-wide state of discovery and configuration, built once by the
// library's load hook (or on first use in a program that links the layers):
// the configuration manager's two locks and its instance, the discovered-
// controller list and its lock, and what the capture-driver install hands
// to its release.
struct DiscoveryState {
    // Guards the creation of `instance`; never held with operationLock.
    std::mutex creationLock;
    // Held by every configuration-manager operation from start to end.
    std::mutex operationLock;
    // Created on first use, never destroyed.
    CKTOConfigManager* instance = nullptr;

    // Filled by the discovery threads; the lock exists while a discovery runs.
    std::vector<IktoControllerPtr> discoveredControllers;
    std::unique_ptr<std::mutex> discoveryLock;

    // Set by the capture-driver install, used by its release; only touched
    // under operationLock.
    std::unique_ptr<platform::ServiceControl> serviceManager;
    std::unique_ptr<platform::Service> npfService;
    bool npfCreated = false;      // npfService is a service the install registered
    bool pathChanged = false;     // the existing service's ImagePath must be restored
    std::wstring savedImagePath;  // that service's own ImagePath
    // The other processes using the record through the same settings tree
    // (null when the records are this process's alone).
    std::unique_ptr<platform::ServiceSharing> npfSharing;
};

// Builds the state (once); false when it cannot be had, so every operation
// then reports that no instance can be created.
bool createDiscoveryState() noexcept;
// The state, built on first use when the load hook did not run; null only
// when it cannot be built.
DiscoveryState* discoveryState() noexcept;

}  // namespace kto
