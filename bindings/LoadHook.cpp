// The library's load and unload hooks: every piece of process-wide state is
// built here, before any export can be called.
#include "errors/ErrorTable.h"
#include "trace/ArvTrace.h"

namespace {
__attribute__((constructor)) void ktoLibraryLoad() {
    arvTrace();
    kto::buildErrorTables();
}
}  // namespace
