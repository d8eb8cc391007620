// The library's load and unload hooks: every piece of process-wide state is
// built here, before any export can be called; the capture links and the
// trace object are closed here when the library goes.
#include "discovery/DiscoveryState.h"
#include "discovery/KTOConfigMgr.h"
#include "errors/ErrorTable.h"
#include "trace/ArvTrace.h"

namespace {
__attribute__((constructor)) void ktoLibraryLoad() {
    arvTrace();
    kto::buildErrorTables();
    // The configuration manager's locks and the discovery state. Without them
    // every discovery and configuration call reports that no instance can be had.
    if (!kto::createDiscoveryState())
        KTO_TRACE(1, "ktoLibraryLoad", L"Cannot create the configuration manager's locks.");
    // Controllers and arrays run their network operations through the manager.
    kto::installControllerOperations(&CKTOConfigManager::OperationsSource);
}

// The capture links kept between operations close first: their closing
// thread must be gone before the library's code is.
__attribute__((destructor)) void ktoLibraryUnload() {
    closeCaptureLinks();
    arvTraceUnload();
}
}  // namespace
