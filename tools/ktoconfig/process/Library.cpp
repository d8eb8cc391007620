#include "tools/ktoconfig/process/Library.h"

#include "discovery/AdapterProbe.h"
#include "discovery/DiscoveryState.h"
#include "discovery/KTOConfigMgr.h"
#include "errors/ErrorTable.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/process/AdapterReuse.h"
#include "tools/ktoconfig/process/TraceFolder.h"
#include "trace/ArvTrace.h"

namespace kto::cli {

void startLibrary() {
    std::string problem;
    bool noPlace = false;
    // Never the working folder instead: it may be anyone's.
    if (ensureTraceFolder(problem, noPlace).empty()) {
        // An account without a data folder is as it should be; a folder
        // that is there but unfit is worth a warning.
        const std::string line = "no trace log folder (" + problem + "); no trace log is written";
        if (noPlace) printVerbose(line);
        else printWarning(line);
        arvTraceWithoutWorkingFolder();
    }
    arvTraceSetNotice([](const std::string& text) { printWarning(text); });
    arvTrace();
    // A run writes a few hundred lines: together, not a locked write each.
    arvTraceKeepLinesTogether();
    kto::buildErrorTables();
    kto::createDiscoveryState();
    kto::installControllerOperations(&CKTOConfigManager::OperationsSource);
    if (CKTOConfigManager* manager = CKTOConfigManager::GetInstance()) {
        CManager::Environment environment;
        environment.probe = reusingAdapterProbe([] { return CArvAdapterProbe().run(); });
        manager->setEngineEnvironment(std::move(environment));
    }
}

}  // namespace kto::cli
