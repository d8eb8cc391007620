#pragma once
#include <string>
#include <utility>

#include "errors/ConfigErrors.h"
#include "model/ControllerOperations.h"
#include "trace/ArvTrace.h"
#include "util/ApiResult.h"

namespace kto {

// Runs one manager operation: 1001 when no manager can be had, its code and
// message otherwise, 1002 (with `exceptionLine` traced at level 1, when
// given) when anything throws on the way, obtaining the manager included.
template <class Call>
ApiResult callManager(const char* function, const wchar_t* exceptionLine, Call&& call) {
    try {
        ControllerOperationsSource source = installedControllerOperations();
        ControllerOperations* manager = source ? source() : nullptr;
        if (!manager) return ApiResult(KTO_ERR_CREATE_INSTANCE, configErrorText(KTO_ERR_CREATE_INSTANCE));
        std::wstring message;
        int32_t code = std::forward<Call>(call)(*manager, message);
        return ApiResult(code, std::move(message));
    } catch (...) {
        if (exceptionLine) KTO_TRACE(1, function, L"%s", exceptionLine);
        return ApiResult(KTO_ERR_UNKNOWN_EXCEPTION, configErrorText(KTO_ERR_UNKNOWN_EXCEPTION));
    }
}

}  // namespace kto
