#pragma once
// The frame every host API function shares: the body, given the function's
// name for its traces, runs under a catch-all
// that traces the function's exception text at level 1, sets the message to
// the host error table's text for its exception code and returns that code.
#include <cstdint>
#include <string>

#include "errors/HostErrors.h"
#include "host/HostConfig.h"
#include "host/HostMgr.h"
#include "trace/ArvTrace.h"

namespace kto::host {

template <class Body>
int32_t hostCall(const char* function, int32_t exceptionCode, std::wstring& message, Body&& body,
                 const wchar_t* exceptionTrace = nullptr) {
    try {
        return body(function);
    } catch (...) {
        const std::wstring& text = hostErrorText(exceptionCode);
        KTO_TRACE(1, function, L"%s", exceptionTrace ? exceptionTrace : text.c_str());
        message = text;
        return exceptionCode;
    }
}

// A refused call (a bad argument, missing rights): traced at level 1 with
// the table's text, which also becomes the message.
inline int32_t refuse(const char* function, int32_t code, std::wstring& message) {
    message = hostErrorText(code);
    KTO_TRACE(1, function, L"%s", message.c_str());
    return code;
}

// The adapters of a caller's collection, which may hold empty elements:
// those are traced and left out.
inline HostAdapterList presentAdapters(const HostAdapterList& adapters, const char* fn) {
    HostAdapterList present;
    present.reserve(adapters.size());
    for (const auto& adapter : adapters) {
        if (adapter)
            present.push_back(adapter);
        else
            KTO_TRACE(1, fn, L"NULL HostAdapter found");
    }
    return present;
}

inline int32_t yesNo(bool answer) { return answer ? 1 : 0; }

// The frame with a host manager made and initialised for this one call
// after the entry line; the body gets the manager and the function's name.
template <class Body>
int32_t withHostManager(const char* function, int32_t exceptionCode, std::wstring& message, const std::wstring& entry,
                        Body&& body) {
    return hostCall(function, exceptionCode, message, [&](const char* fn) {
        KTO_TRACE(2, fn, L"%s", entry.c_str());
        CHostMgr mgr;
        mgr.Initialize();
        return static_cast<int32_t>(body(mgr, fn));
    });
}

}  // namespace kto::host
