// The host API functions over the best-practice document: the
// administrator check before the analysis and its application. Their
// exception codes without the host component are in HostConfigTest.cpp.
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

}  // namespace
