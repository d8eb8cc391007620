#pragma once
#include "platform/Clock.h"
#include "trace/ArvTrace.h"

namespace kto::fuzz {

// Millions of inputs would fill the disk with trace lines: keep formatting
// every line (that code is under test too) but write none. Called per input,
// so the facility's periodic settings check never turns the sinks back on.
inline void quietTrace() {
    ArvTrace& trace = arvTrace();
    trace.lastCheck.store(kto::platform::clock().nowSeconds());
    trace.activeSinks = 0;
}

}  // namespace kto::fuzz
