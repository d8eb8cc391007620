// Exports of the host functions over the best-practice document; each
// shorter overload fills in the default of the flag it drops.
#include "bindings/HostCalls.h"
#include "host/HostConfig.h"

using namespace kto::bind;

namespace {

// Each text belongs to one list type and goes with it into the helpers of HostCalls.h.
constexpr const char* kHotFixVecNull = KTO_VEC_TYPE_TEXT(IktoHostHotFixes, "& ");
constexpr const char* kDriverVecNull = KTO_VEC_TYPE_TEXT(IktoHostDrivers, "& ");
constexpr const char* kBestPracticeVecNull = KTO_VEC_TYPE_TEXT(IktoBestPractices, "& ");
// The two defaults are opposite: leaving out the flag means true for the run results and false for
// applying.
constexpr bool kRunByDefault = true;
constexpr bool kSelectiveByDefault = false;

ApiResult* bestPracticeRun(BestPracticeList* list, const char16_t* path, bool run, const char* where) {
    // The host function takes its flag after the message, while the helper supplies only list,
    // path and message. The lambda captures run and adds it at the end.
    return withCollectionAndText(list, kBestPracticeVecNull, path, where, [&](auto& l, const auto& p, auto& m) {
        return _GetBestPracticeRunResults(l, p, m, run);
    });
}

ApiResult* bestPracticeApply(BestPracticeList* list, bool selective, const char* where) {
    // selective is added in the same way; there is no path, so only the list can be refused.
    return withCollection(list, kBestPracticeVecNull, where,
                          [&](auto& l, auto& m) { return _ApplyHostBestPractices(l, m, selective); });
}

}  // namespace

KTO_FLAT_EXPORT ApiResult* CSharp_getHotFixes(HostHotFixList* hotFixes, const char16_t* path) {
    return guarded(__func__, [&](const char* where) {
        // _GetHotFixes takes list, path and message in the very order the helper passes them, so
        // it needs no lambda.
        return withCollectionAndText(hotFixes, kHotFixVecNull, path, where, _GetHotFixes);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getBlackListedDrivers(HostDriverList* drivers, const char16_t* path) {
    return guarded(__func__, [&](const char* where) {
        return withCollectionAndText(drivers, kDriverVecNull, path, where, _GetBlackListedDrivers);
    });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getBestPracticeRunResults__SWIG_0(BestPracticeList* list, const char16_t* path,
                                                                    unsigned int run) {
    // The client's flag is turned into a bool here, so the shared function and the default of the
    // shorter overload use the same type.
    return guarded(__func__, [&](const char* where) { return bestPracticeRun(list, path, boolIn(run), where); });
}

KTO_FLAT_EXPORT ApiResult* CSharp_getBestPracticeRunResults__SWIG_1(BestPracticeList* list, const char16_t* path) {
    return guarded(__func__, [&](const char* where) { return bestPracticeRun(list, path, kRunByDefault, where); });
}

KTO_FLAT_EXPORT ApiResult* CSharp_applyHostBestPractices__SWIG_0(BestPracticeList* list, unsigned int selective) {
    return guarded(__func__, [&](const char* where) { return bestPracticeApply(list, boolIn(selective), where); });
}

KTO_FLAT_EXPORT ApiResult* CSharp_applyHostBestPractices__SWIG_1(BestPracticeList* list) {
    // Gives the same call as __SWIG_0 with a flag that boolIn reads as false.
    return guarded(__func__, [&](const char* where) { return bestPracticeApply(list, kSelectiveByDefault, where); });
}
