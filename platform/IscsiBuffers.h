#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Iscsi.h"
#include "platform/IscsiBackend.h"

// The two-call answers every initiator backend gives.
namespace kto::platform::iscsi_backend {

// Null-terminated names ended by an empty one; size in characters.
inline uint32_t answerNames(const std::vector<std::wstring>& names, uint32_t& size, wchar_t* buffer) {
    size_t needed = 1;
    for (const auto& n : names) needed += n.size() + 1;
    if (!buffer || size < needed) {
        size = static_cast<uint32_t>(needed);
        return fail(iscsi::kInsufficientBuffer, "buffer too small");
    }
    wchar_t* p = buffer;
    for (const auto& n : names) {
        p = std::copy(n.begin(), n.end(), p);
        *p++ = L'\0';
    }
    *p = L'\0';
    size = static_cast<uint32_t>(needed);
    return ok();
}

// Records; count: what the buffer holds, then how many there are.
template <class T>
uint32_t answerRecords(const std::vector<T>& records, uint32_t& count, T* buffer) {
    if (records.size() > count || (!buffer && !records.empty())) {
        count = static_cast<uint32_t>(records.size());
        return fail(iscsi::kInsufficientBuffer, "buffer too small");
    }
    std::copy(records.begin(), records.end(), buffer);
    count = static_cast<uint32_t>(records.size());
    return ok();
}

}  // namespace kto::platform::iscsi_backend
