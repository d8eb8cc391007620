// The shorter best-practice overloads fill in the flag they drop: the
// analysis runs (flag true) and the application takes every best practice
// that needs a change (selective false). The host manager's traces tell
// which flag arrived; a boolean argument counts as true for any non-zero
// value, not only for its lowest byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"
#include "tests/bestpractices/DocumentFiles.h"
#include "tests/host/HostApiFixture.h"
#include "util/ApiResult.h"

extern "C" {
// Declared by hand and linked directly instead of being looked up by name. The flag is an unsigned
// int rather than a bool, so the tests can pass values whose lowest byte is zero.
ApiResult* CSharp_getBestPracticeRunResults__SWIG_0(BestPracticeList*, const char16_t*, unsigned int);
ApiResult* CSharp_getBestPracticeRunResults__SWIG_1(BestPracticeList*, const char16_t*);
ApiResult* CSharp_applyHostBestPractices__SWIG_0(BestPracticeList*, unsigned int);
ApiResult* CSharp_applyHostBestPractices__SWIG_1(BestPracticeList*);
}

namespace {

using namespace kto::test;
namespace pf = kto::platform;

// One best practice that accepts 5 to 20 and requires 15. SetUp stores 60 under the same registry
// source and key, which is out of range, so the entry needs a change.
constexpr const char* kDocument =
    "<?xml version=\"1.0\"?>\n<host><bestpracticelist><bp platform=\"Linux\"><caption>T</caption>"
    "<sourceinfo type=\"registry\" datatype=\"integer\"><registryentry root=\"HKLM\" "
    "source=\"Software\\Brannock Storage\" key=\"Timeout\"/></sourceinfo>"
    "<acceptablevalue datatype=\"integer\">5-20</acceptablevalue><requiredvalue>15</requiredvalue>"
    "</bp></bestpracticelist></host>";

class HostOverloadDefaults : public HostApi {
protected:
    void SetUp() override {
        // The base fixture is set up first, before this one adds its registry value and document.
        HostApi::SetUp();
        pf::writeString(reg_, "Software\\Brannock Storage", "Timeout", L"60");
        const std::string file = docs_.write("bp.xml", kDocument);
        // Each char becomes one UTF-16 unit, which is right for a path in plain ASCII.
        path_ = std::u16string(file.begin(), file.end());
    }
    // The code of a result, which is released.
    static int32_t codeOf(ApiResult* r) {
        // A null result is recorded as a failure but does not stop the test, hence the second
        // check below. Deleting a null pointer has no effect.
        EXPECT_NE(r, nullptr);
        const int32_t code = r ? r->resultCode : -1;
        delete r;
        return code;
    }

    // The registry is declared before the scope that installs it. Members are destroyed in reverse
    // order, so the scope ends while the registry still exists.
    pf::SimRegistry reg_;
    pf::ScopedBackend<pf::Registry> useRegistry_{reg_, &pf::setRegistry};
    DocumentDir docs_;
    std::u16string path_;
};

TEST_F(HostOverloadDefaults, AnalysisRunsUnlessTheFlagIsZero) {
    // The guard is named so that it lasts to the end of the test; an unnamed one would be gone
    // after this line.
    auto guard = provider({{"adminRights", true}});
    struct Case {
        const char* name;
        std::function<ApiResult*(BestPracticeList*, const char16_t*)> call;
        bool ran;
    } cases[] = {
        {"shorter overload", [](auto* l, auto* p) { return CSharp_getBestPracticeRunResults__SWIG_1(l, p); }, true},
        {"flag 0", [](auto* l, auto* p) { return CSharp_getBestPracticeRunResults__SWIG_0(l, p, 0); }, false},
        {"flag 0x100", [](auto* l, auto* p) { return CSharp_getBestPracticeRunResults__SWIG_0(l, p, 0x100); }, true},
    };
    // 0x100 is non-zero but has a zero lowest byte: cut to one byte it would count as false, and
    // the trace expected for it would be absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the traces of an earlier call from satisfying this
        // one.
        TraceCapture traces;
        BestPracticeList list;
        EXPECT_EQ(codeOf(c.call(&list, path_.c_str())), 0);
        // The list is filled even with flag 0. The flag decides only whether the entry is
        // analysed, so the trace has to tell the cases apart, not the size.
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(traces.contains(L"Processing BestPractice..."), c.ran);
    }
}

TEST_F(HostOverloadDefaults, ApplicationTakesAllUnlessSelective) {
    auto guard = provider({{"adminRights", true}});
    BestPracticeList list;
    // The analysis has to succeed first, because all three applications below work on the list it
    // fills.
    ASSERT_EQ(codeOf(CSharp_getBestPracticeRunResults__SWIG_1(&list, path_.c_str())), 0);
    ASSERT_EQ(list.size(), 1u);
    struct Case {
        const char* name;
        std::function<ApiResult*(BestPracticeList*)> call;
        const wchar_t* traced;
    } cases[] = {
        {"shorter overload", [](auto* l) { return CSharp_applyHostBestPractices__SWIG_1(l); },
         L"Applying all best practice"},
        {"flag 0x100", [](auto* l) { return CSharp_applyHostBestPractices__SWIG_0(l, 0x100); },
         L"Applying selective best practices"},
        {"flag 0", [](auto* l) { return CSharp_applyHostBestPractices__SWIG_0(l, 0); }, L"Applying all best practice"},
    };
    // The code is 0 in every case, so only the trace shows which way the flag was taken. Here a
    // true flag means selective, so 0x100 must not fall back to applying all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture traces;
        EXPECT_EQ(codeOf(c.call(&list)), 0);
        EXPECT_TRUE(traces.contains(c.traced, 2));
    }
}

}  // namespace
