/*
 * Keeps the installed manager source in one process-wide atomic pointer, so installing and reading
 * it need no lock.
 */
#include "model/ControllerOperations.h"

#include <atomic>

#include "model/OperationCall.h"

namespace kto {

namespace {
std::atomic<ControllerOperationsSource> g_source{nullptr};
}

void installControllerOperations(ControllerOperationsSource source) { g_source.store(source); }

ControllerOperationsSource installedControllerOperations() { return g_source.load(); }

}  // namespace kto
