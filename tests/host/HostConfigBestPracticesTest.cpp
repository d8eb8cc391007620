// The host API functions over the best-practice document: the
// administrator check before the analysis and its application, and each
// function's exception code when the host component cannot be had.
#include "tests/host/HostApiFixture.h"

namespace {

using namespace kto::test;

TEST_F(HostApi, BestPracticesNeedAnAdministrator) {
    struct Case {
        const char* name;
        json provider;
        Call fn;
        int32_t code;
        const wchar_t* message;
    } cases[] = {
        {"bp without admin", {{"adminRights", {{"answer", false}, {"error", "not root"}}}},
         call([](auto& m) {
             BestPracticeList list;
             return _GetBestPracticeRunResults(list, L"/nonexistent.xml", m, true);
         }),
         10019, L"Administrator Privileges are not available."},
        {"apply without admin", {{"adminRights", {{"answer", false}, {"error", "not root"}}}},
         call([](auto& m) {
             BestPracticeList list;
             return _ApplyHostBestPractices(list, m, false);
         }),
         10019, L"Administrator Privileges are not available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto guard = provider(c.provider);
        kto::test::TraceCapture traces;
        const Outcome o = c.fn();
        EXPECT_EQ(o.code, c.code);
        // The table's text, not the rights check's own.
        EXPECT_EQ(o.message, c.message);
        EXPECT_TRUE(traces.contains(c.message, 1));
    }
}

TEST_F(HostApi, BestPracticeFunctionsGiveTheirExceptionCodesWithoutTheComponent) {
    kto::com::ScopedClassEntry gone(kto::com::kHostProviderProgId, {});
    struct Case {
        const char* name;
        Call fn;
        int32_t code;
    } cases[] = {
        {"_GetHotFixes",
         call([](auto& m) {
             HostHotFixList l;
             return _GetHotFixes(l, L"", m);
         }),
         10008},
        {"_GetBlackListedDrivers",
         call([](auto& m) {
             HostDriverList l;
             return _GetBlackListedDrivers(l, L"", m);
         }),
         10009},
        {"_GetBestPracticeRunResults",
         call([](auto& m) {
             BestPracticeList l;
             return _GetBestPracticeRunResults(l, L"", m, true);
         }),
         10023},
        {"_ApplyHostBestPractices",
         call([](auto& m) {
             BestPracticeList l;
             return _ApplyHostBestPractices(l, m, true);
         }),
         10024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = c.fn();
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.message, hostErrorText(c.code));
    }
}

}  // namespace
