#include "tools/ktoconfig/output/ExitCode.h"

#include "errors/ConfigErrors.h"

namespace kto::cli {

int exitCodeFor(int32_t code) {
    if (code == 0) return kExitOk;
    // Set-up faults of the library and host: no instance, capture, adapters.
    if (code >= KTO_ERR_INITIALIZING && code <= KTO_ERR_DISCOVER_CONTROLLERS) return kExitUsage;
    // A request the library would not send, a bad blink code, and every
    // validation rule: the input is at fault.
    if (code == KTO_ERR_VALIDATION_FAILED || code == KTO_ERR_BLINK_CODE) return kExitUsage;
    if (code >= KTO_ERR_HW_SN_MISSING && code <= KTO_ERR_GATEWAY_MISMATCH) return kExitUsage;
    return kExitFailed;
}

}  // namespace kto::cli
