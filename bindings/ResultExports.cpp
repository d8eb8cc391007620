// Exports of the result record and of the empty definitions class.
#include "bindings/Boundary.h"
#include "bindings/CktoDefs.h"
#include "util/ApiResult.h"

using namespace kto::bind;

KTO_FLAT_EXPORT ApiResult* CSharp_new_ApiResult() {
    // Ownership passes to the caller, who gives the record back through CSharp_delete_ApiResult
    // exactly once.
    return guarded(__func__, [](const char*) { return new ApiResult(); });
}

KTO_FLAT_EXPORT void CSharp_delete_ApiResult(ApiResult* p) { delete p; }

KTO_FLAT_EXPORT void CSharp_ApiResult_resultCode_set(ApiResult* p, int code) {
    // A null handle is ignored here, whereas the matching getter raises a null-handle error and
    // returns 0, so a managed caller notices a lost record on reading, not on writing.
    if (p) p->resultCode = code;
}

KTO_FLAT_EXPORT int CSharp_ApiResult_resultCode_get(ApiResult* p) {
    if (!p) {
        raiseNullHandle("ApiResult", __func__);
        return 0;
    }
    return p->resultCode;
}

KTO_FLAT_EXPORT void CSharp_ApiResult_resultMsg_set(ApiResult* p, const char16_t* msg) {
    guarded(__func__, [&](const char* where) {
        std::wstring text;
        // The text is converted before the handle is looked at, so a text that textArg refuses
        // ends the call even for a null handle and leaves the old message as it was.
        if (!textArg(msg, text, where)) return;
        if (p) p->resultMsg = std::move(text);
    });
}

KTO_FLAT_EXPORT void* CSharp_ApiResult_resultMsg_get(ApiResult* p) {
    return guarded(__func__, [&](const char* where) -> void* {
        if (!p) {
            raiseNullHandle("ApiResult", where);
            return nullptr;
        }
        return managedText(p->resultMsg);
    });
}

KTO_FLAT_EXPORT CktoDefs* CSharp_new_CktoDefs() {
    return guarded(__func__, [](const char*) { return new CktoDefs(); });
}

KTO_FLAT_EXPORT void CSharp_delete_CktoDefs(CktoDefs* p) { delete p; }
