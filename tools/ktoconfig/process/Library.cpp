#include "tools/ktoconfig/process/Library.h"

#include <iostream>

#include "discovery/DiscoveryState.h"
#include "discovery/KTOConfigMgr.h"
#include "errors/ErrorTable.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/process/TraceFolder.h"
#include "trace/ArvTrace.h"

namespace kto::cli {

void startLibrary() {
    std::string problem;
    // Never the working folder instead: it may be anyone's.
    if (ensureTraceFolder(problem).empty()) {
        std::cerr << "ktoconfig: warning: no trace log folder (" << safeText(problem) << "); no trace log is written\n";
        arvTraceWithoutWorkingFolder();
    }
    arvTrace();
    kto::buildErrorTables();
    kto::createDiscoveryState();
    kto::installControllerOperations(&CKTOConfigManager::OperationsSource);
}

}  // namespace kto::cli
