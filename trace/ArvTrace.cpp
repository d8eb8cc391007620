#include "trace/ArvTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace/WFormat.h"

void ArvTrace::trace(uint32_t msgLevel, const char*, int sourceLine, const char* function,
                     const wchar_t* fmt, ...) {
    if (msgLevel > level) return;
    const char* dbg = std::getenv("KTO_DEBUG_OUTPUT");
    if (!dbg || std::strcmp(dbg, "1") != 0) return;
    wchar_t msg[1024];
    va_list args;
    va_start(args, fmt);
    kto::vwformatInto(msg, 1024, fmt, args);
    va_end(args);
    std::fprintf(stderr, "%s%s|%d|%ls\n", msgLevel == 1 ? "ERROR|" : "INFO|", function, sourceLine, msg);
}

ArvTrace& arvTrace() {
    static ArvTrace instance;
    return instance;
}
