// The library's load and unload hooks: every piece of process-wide state is
// built here, before any export can be called, and the trace object is
// closed here when the library goes.
#include "errors/ErrorTable.h"
#include "trace/ArvTrace.h"

namespace {
__attribute__((constructor)) void ktoLibraryLoad() {
    arvTrace();
    kto::buildErrorTables();
}

__attribute__((destructor)) void ktoLibraryUnload() { arvTraceUnload(); }
}  // namespace
