#include "discovery/DiscoveryState.h"

#include <atomic>
#include <new>

namespace kto {
namespace {

// Never destroyed: discovery threads and the configuration manager instance
// may still refer to it while the process goes down.
std::atomic<DiscoveryState*> g_state{nullptr};
std::once_flag g_once;

}  // namespace

bool createDiscoveryState() noexcept {
    try {
        std::call_once(g_once, [] { g_state.store(new (std::nothrow) DiscoveryState()); });
    } catch (...) {
        return false;
    }
    return g_state.load() != nullptr;
}

DiscoveryState* discoveryState() noexcept {
    if (DiscoveryState* s = g_state.load(std::memory_order_acquire)) return s;
    createDiscoveryState();
    return g_state.load();
}

}  // namespace kto
