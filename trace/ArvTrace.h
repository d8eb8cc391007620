#pragma once
#include <cstdint>

// The library's trace object for the subsystem "KTOConfig4".
// (Placeholder surface: the full facility replaces the body, keeping
// `level`, `trace` and `arvTrace()`.)
class ArvTrace {
public:
    uint32_t level = 2;
    // fmt: wide format, %s = wide text, %hs = narrow text (trace/WFormat.h).
    void trace(uint32_t msgLevel, const char* sourceFile, int sourceLine, const char* function,
               const wchar_t* fmt, ...);
};

// The process's trace object: created by the library's load hook, or on first
// use where no load hook runs (unit tests linking the static layers).
ArvTrace& arvTrace();

// Call-site convention: test the level first, then trace.
#define KTO_TRACE(lvl, function, ...)                                                    \
    do {                                                                                 \
        ArvTrace& kto_trace_ = arvTrace();                                               \
        if (kto_trace_.level >= static_cast<uint32_t>(lvl))                              \
            kto_trace_.trace(static_cast<uint32_t>(lvl), __FILE__, __LINE__, (function), \
                             __VA_ARGS__);                                               \
    } while (0)
