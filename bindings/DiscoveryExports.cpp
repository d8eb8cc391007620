// Exports of the two discovery entry functions with their shorter overloads;
// each shorter one fills in the default of the argument it drops.
#include "bindings/Collections.h"
#include "discovery/KTOConfigMgr.h"
#include "model/IktoArray.h"
#include "model/IktoController.h"
#include "util/ApiResult.h"

using namespace kto::bind;

namespace {

using ArrayVec = std::vector<std::shared_ptr<IktoArray>>;
using TarnelVec = std::vector<std::shared_ptr<IktoTarnelController>>;
// Each text names the element type of the vector it is used with, so that a refused collection is
// reported under the right type.
constexpr const char* kArrayVecNull = KTO_VEC_TYPE_TEXT(IktoArray, "& ");
constexpr const char* kTarnelVecNull = KTO_VEC_TYPE_TEXT(IktoTarnelController, "& ");
// Used by the getArrays overloads that take no time limit, __SWIG_2 and __SWIG_3.
constexpr int kDefaultTimeLimit = 8;
// Stands for the adapter in overloads without one. It is char16_t like the client's texts, so it
// takes the same way through textArg.
constexpr char16_t kEmpty[] = u"";

// Arguments are checked in the order they come: the collection, then each
// text; the first one refused makes the export return null.
ApiResult* getArrays(ArrayVec* arrays, unsigned short mode, const char16_t* mac, unsigned int uninitializedOnly,
                     int timeLimit, const char16_t* adapter, const char* where) {
    if (!collectionArg(arrays, kArrayVecNull, where)) return nullptr;
    std::wstring macText, adapterText;
    // The || stops at the first text refused: with a bad mac the adapter is not looked at, and
    // discovery is not started.
    if (!textArg(mac, macText, where) || !textArg(adapter, adapterText, where)) return nullptr;
    std::wstring message;
    // The call has a statement of its own because it fills message. Written inside the ApiResult
    // arguments, it could run after message had been moved from, as C++ leaves that order open.
    const int32_t code = _GetArrays(*arrays, mode, message, std::move(macText), boolIn(uninitializedOnly),
                                    static_cast<uint32_t>(timeLimit), std::move(adapterText));
    // Whatever the code, it goes back in a record together with its message. Null from this helper
    // means that an argument was refused.
    return new ApiResult(code, std::move(message));
}

// The counterpart of getArrays for single controllers; it has no mode, mac or time limit to pass
// on.
ApiResult* getTarnelControllers(TarnelVec* controllers, unsigned int uninitializedOnly, const char16_t* adapter,
                                const char* where) {
    if (!collectionArg(controllers, kTarnelVecNull, where)) return nullptr;
    std::wstring adapterText;
    if (!textArg(adapter, adapterText, where)) return nullptr;
    std::wstring message;
    // The code is taken first and message moved afterwards, for the same reason as in getArrays.
    const int32_t code =
        _GetTarnelControllers(*controllers, message, boolIn(uninitializedOnly), std::move(adapterText));
    return new ApiResult(code, std::move(message));
}

}  // namespace

// The number at the end is part of the exported name the client binds to, so overloads must not be
// renumbered. Number 0 takes all the arguments, and each higher one drops the last of those left.
KTO_FLAT_EXPORT ApiResult* CSharp_getArrays__SWIG_0(ArrayVec* arrays, unsigned short mode, const char16_t* mac,
                                                    unsigned int uninitializedOnly, int timeLimit,
                                                    const char16_t* adapter) {
    // where is the name of this overload, not of the shared helper, so a refused argument is
    // reported under the function the client called.
    return guarded(__func__, [&](const char* where) {
        return getArrays(arrays, mode, mac, uninitializedOnly, timeLimit, adapter, where);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getArrays__SWIG_1(ArrayVec* arrays, unsigned short mode, const char16_t* mac,
                                                    unsigned int uninitializedOnly, int timeLimit) {
    return guarded(__func__, [&](const char* where) {
        return getArrays(arrays, mode, mac, uninitializedOnly, timeLimit, kEmpty, where);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getArrays__SWIG_2(ArrayVec* arrays, unsigned short mode, const char16_t* mac,
                                                    unsigned int uninitializedOnly) {
    return guarded(__func__, [&](const char* where) {
        // Without a limit and an adapter the call equals __SWIG_0 with 8 and kEmpty.
        return getArrays(arrays, mode, mac, uninitializedOnly, kDefaultTimeLimit, kEmpty, where);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getArrays__SWIG_3(ArrayVec* arrays, unsigned short mode, const char16_t* mac) {
    return guarded(__func__, [&](const char* where) {
        // The flag is given as 0, in the client's unsigned form, because the helper runs it
        // through boolIn.
        return getArrays(arrays, mode, mac, 0, kDefaultTimeLimit, kEmpty, where);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getTarnelControllers__SWIG_0(TarnelVec* controllers, unsigned int uninitializedOnly,
                                                               const char16_t* adapter) {
    return guarded(__func__, [&](const char* where) {
        return getTarnelControllers(controllers, uninitializedOnly, adapter, where);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getTarnelControllers__SWIG_1(TarnelVec* controllers,
                                                               unsigned int uninitializedOnly) {
    return guarded(__func__, [&](const char* where) {
        return getTarnelControllers(controllers, uninitializedOnly, kEmpty, where);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getTarnelControllers__SWIG_2(TarnelVec* controllers) {
    // Only the collection can be refused on the client's account here, as the flag and the adapter
    // are both filled in.
    return guarded(__func__, [&](const char* where) { return getTarnelControllers(controllers, 0, kEmpty, where); });
}
