#pragma once
#include <cstdint>
#include <string>

// The result record of every operation that can fail: a code (0 = success)
// and a wide message (empty on success).
struct ApiResult {
    int32_t resultCode = 0;
    std::wstring resultMsg;

    ApiResult() = default;
    ApiResult(int32_t code, std::wstring msg) : resultCode(code), resultMsg(std::move(msg)) {}
    bool ok() const { return resultCode == 0; }
};
