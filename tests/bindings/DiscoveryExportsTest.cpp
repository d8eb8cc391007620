// The discovery exports refuse bad arguments before anything reaches the
// network: a null collection or a null text raises the
// managed exception, returns no result and leaves the collection untouched.
// Real discoveries run in the managed client, inside the test lab.
#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Harness.h"

using namespace kto::test;

namespace {

using Vec = void;  // a collection, made by its family's exports

struct Case {
    const char* name;
    // Calls one export with the collection given; returns its ApiResult.
    std::function<void*(Vec*)> call;
    const char* kind;
    std::optional<std::string> message;
    std::optional<std::string> param;
};

using ArraysFull = void*(Vec*, unsigned short, const char16_t*, unsigned, int, const char16_t*);
using ArraysNoAdapter = void*(Vec*, unsigned short, const char16_t*, unsigned, int);
using ArraysNoLimit = void*(Vec*, unsigned short, const char16_t*, unsigned);
using ArraysShortest = void*(Vec*, unsigned short, const char16_t*);
using TarnelsFull = void*(Vec*, unsigned, const char16_t*);

TEST(BoundaryDiscovery, BadArgumentsAreRefusedBeforeAnyDiscovery) {
    // Should a check ever let a call through, its discovery must not reach
    // the host's links: with the right to, this thread moves into a network
    // namespace of its own (nothing but a downed loopback); without it, no
    // capture could be opened anyway.
    (void)unshare(CLONE_NEWNET);
    registerCallbacks();
    clearPending();
    auto a0 = exportFn<ArraysFull>("CSharp_getArrays__SWIG_0");
    auto a1 = exportFn<ArraysNoAdapter>("CSharp_getArrays__SWIG_1");
    auto a2 = exportFn<ArraysNoLimit>("CSharp_getArrays__SWIG_2");
    auto a3 = exportFn<ArraysShortest>("CSharp_getArrays__SWIG_3");
    auto t0 = exportFn<TarnelsFull>("CSharp_getTarnelControllers__SWIG_0");
    ASSERT_TRUE(a0 && a1 && a2 && a3 && t0);

    const std::string arraysNull = "std::vector< std::tr1::shared_ptr< IktoArray > > & type is null";
    const std::string tarnelsNull = "std::vector< std::tr1::shared_ptr< IktoTarnelController > > & type is null";
    const Case cases[] = {
        {"arrays 0, null collection", [&](Vec*) { return a0(nullptr, 11, nullptr, 0, 8, nullptr); }, "argument-null",
         arraysNull, std::nullopt},
        {"arrays 1, null collection", [&](Vec*) { return a1(nullptr, 11, nullptr, 0, 8); }, "argument-null", arraysNull,
         std::nullopt},
        {"arrays 2, null collection", [&](Vec*) { return a2(nullptr, 11, nullptr, 0); }, "argument-null", arraysNull,
         std::nullopt},
        {"arrays 3, null collection", [&](Vec*) { return a3(nullptr, 11, nullptr); }, "argument-null", arraysNull,
         std::nullopt},
        {"arrays 0, null MAC", [&](Vec* v) { return a0(v, 11, nullptr, 0, 8, u""); }, "argument-null",
         "null wstring", std::nullopt},
        {"arrays 0, null adapter", [&](Vec* v) { return a0(v, 11, u"", 0, 8, nullptr); }, "argument-null",
         "null wstring", std::nullopt},
        {"arrays 1, null MAC", [&](Vec* v) { return a1(v, 11, nullptr, 1, 3); }, "argument-null", "null wstring",
         std::nullopt},
        {"arrays 2, null MAC", [&](Vec* v) { return a2(v, 11, nullptr, 1); }, "argument-null", "null wstring",
         std::nullopt},
        {"arrays 3, null MAC", [&](Vec* v) { return a3(v, 11, nullptr); }, "argument-null", "null wstring",
         std::nullopt},
        {"controllers 0, null collection", [&](Vec*) { return t0(nullptr, 0, nullptr); }, "argument-null", tarnelsNull,
         std::nullopt},
        {"controllers 0, null adapter", [&](Vec* v) { return t0(v, 0, nullptr); }, "argument-null", "null wstring",
         std::nullopt},
    };
    // Each case gets a collection of the family its export takes, holding
    // one element the refused call must leave in place.
    struct Family {
        const char* prefix;
        void* (*element)();
        void (*release)(void*);
    };
    const Family arraysFamily{"IktoArrayVec",
                              [] { return exportFn<void*(const char16_t*)>("CSharp_CktoConfigFactory_getTarnelArray")(u"A"); },
                              exportFn<void(void*)>("CSharp_delete_IktoArray")};
    const Family tarnelsFamily{"IktoTarnelControllerVec",
                               [] { return exportFn<void*()>("CSharp_CktoConfigFactory_getTarnelController")(); },
                               exportFn<void(void*)>("CSharp_delete_IktoTarnelController")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Family& f = std::string(c.name).rfind("arrays", 0) == 0 ? arraysFamily : tarnelsFamily;
        const std::string fam = f.prefix;
        void* v = exportFn<void*()>(("CSharp_new_" + fam + "__SWIG_0").c_str())();
        void* element = f.element();
        exportFn<void(void*, void*)>(("CSharp_" + fam + "_Add").c_str())(v, element);
        EXPECT_EQ(c.call(v), nullptr);
        expectPending(c.kind, c.message, c.param);
        EXPECT_EQ(exportFn<unsigned(void*)>(("CSharp_" + fam + "_size").c_str())(v), 1u);
        void* kept = exportFn<void*(void*, int)>(("CSharp_" + fam + "_getitemcopy").c_str())(v, 0);
        EXPECT_NE(kept, nullptr);
        expectNothingPending();
        f.release(kept);
        f.release(element);
        exportFn<void(void*)>(("CSharp_delete_" + fam).c_str())(v);
    }
}

}  // namespace
