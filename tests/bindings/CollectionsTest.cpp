// The collection exports: list semantics and range checks on one family,
// then every family's wiring and null-argument texts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"

// Drives the library's exported collection functions through raw function pointers, as a managed
// client would. BoundaryCollection maps letters to shared pointers, so a collection can be built
// from a text, changed through one export and read back as a text. Failures do not arrive as C++
// exceptions: the registered callbacks leave them in the pending slot, which a test checks and
// empties after a call that may fail. The last test repeats a few calls for twelve families
// through untyped pointers.
class IktoArray;  // elements are never dereferenced by a collection

using namespace kto::test;

namespace {

using Ptr = std::shared_ptr<IktoArray>;
using Vec = std::vector<Ptr>;

// The exports of the IktoArray family, typed as the binding declares them.
struct ArrayVec {
    // Exports are looked up by a text name, so the compiler cannot check these signatures against
    // the library; a wrong parameter type would show up only as a misbehaving call.
    Vec* (*create)() = exportFn<Vec*()>("CSharp_new_IktoArrayVec__SWIG_0");
    Vec* (*copy)(const Vec*) = exportFn<Vec*(const Vec*)>("CSharp_new_IktoArrayVec__SWIG_1");
    // Takes a signed int, unlike reserve, so a negative capacity can arrive and has to be refused.
    Vec* (*withCapacity)(int) = exportFn<Vec*(int)>("CSharp_new_IktoArrayVec__SWIG_2");
    void (*destroy)(Vec*) = exportFn<void(Vec*)>("CSharp_delete_IktoArrayVec");
    void (*clear)(Vec*) = exportFn<void(Vec*)>("CSharp_IktoArrayVec_Clear");
    void (*add)(Vec*, const Ptr*) = exportFn<void(Vec*, const Ptr*)>("CSharp_IktoArrayVec_Add");
    unsigned (*size)(const Vec*) = exportFn<unsigned(const Vec*)>("CSharp_IktoArrayVec_size");
    unsigned (*capacity)(const Vec*) = exportFn<unsigned(const Vec*)>("CSharp_IktoArrayVec_capacity");
    void (*reserve)(Vec*, unsigned) = exportFn<void(Vec*, unsigned)>("CSharp_IktoArrayVec_reserve");
    // Returns a new handle that the caller must give to release. Null stands for an empty element
    // as well as for a refused index, so the pending slot has to tell the two apart.
    Ptr* (*getitemcopy)(const Vec*, int) = exportFn<Ptr*(const Vec*, int)>("CSharp_IktoArrayVec_getitemcopy");
    Ptr* (*getitem)(const Vec*, int) = exportFn<Ptr*(const Vec*, int)>("CSharp_IktoArrayVec_getitem");
    void (*setitem)(Vec*, int, const Ptr*) = exportFn<void(Vec*, int, const Ptr*)>("CSharp_IktoArrayVec_setitem");
    void (*addRange)(Vec*, const Vec*) = exportFn<void(Vec*, const Vec*)>("CSharp_IktoArrayVec_AddRange");
    // The result is a new collection that the caller must destroy; a refused range gives null.
    Vec* (*getRange)(const Vec*, int, int) = exportFn<Vec*(const Vec*, int, int)>("CSharp_IktoArrayVec_GetRange");
    void (*insert)(Vec*, int, const Ptr*) = exportFn<void(Vec*, int, const Ptr*)>("CSharp_IktoArrayVec_Insert");
    void (*insertRange)(Vec*, int, const Vec*) =
        exportFn<void(Vec*, int, const Vec*)>("CSharp_IktoArrayVec_InsertRange");
    void (*removeAt)(Vec*, int) = exportFn<void(Vec*, int)>("CSharp_IktoArrayVec_RemoveAt");
    void (*removeRange)(Vec*, int, int) = exportFn<void(Vec*, int, int)>("CSharp_IktoArrayVec_RemoveRange");
    Vec* (*repeat)(const Ptr*, int) = exportFn<Vec*(const Ptr*, int)>("CSharp_IktoArrayVec_Repeat");
    void (*reverse)(Vec*) = exportFn<void(Vec*)>("CSharp_IktoArrayVec_Reverse__SWIG_0");
    // The arguments are a start and a count, not an end: (1, 2) turns "abc" into "acb".
    void (*reverseRange)(Vec*, int, int) = exportFn<void(Vec*, int, int)>("CSharp_IktoArrayVec_Reverse__SWIG_1");
    // Overwrites in place and does not grow the collection, so index plus the source's size must
    // stay within its size: two elements fit into "abc" at 1 but not at 2.
    void (*setRange)(Vec*, int, const Vec*) = exportFn<void(Vec*, int, const Vec*)>("CSharp_IktoArrayVec_SetRange");
    void (*release)(Ptr*) = exportFn<void(Ptr*)>("CSharp_delete_IktoArray");
};

// Elements 'a'..'e' stand for distinct objects; each has an owner whose
// reference count shows who still holds it.
class BoundaryCollection : public ::testing::Test {
public:
    // The callbacks must be in place before an export can report a failure. Emptying the slot
    // keeps an exception left by an earlier test from being blamed on this one.
    void SetUp() override {
        registerCallbacks();
        clearPending();
        for (int i = 0; i < 5; ++i) {
            owners.push_back(std::make_shared<int>(i));
            // An aliasing shared pointer: it shares the int's reference count but points to it as
            // an IktoArray, so no real IktoArray is needed. It is made with new because TearDown
            // has the library's delete export free it.
            handles.push_back(new Ptr(owners.back(), reinterpret_cast<IktoArray*>(owners.back().get())));
        }
    }
    void TearDown() override {
        // The handles go first, since each holds a reference; then only the owners may hold one,
        // hence the count of 1. A collection with elements that a test failed to destroy shows up
        // here too.
        for (Ptr* h : handles) x.release(h);
        for (auto& o : owners) EXPECT_EQ(o.use_count(), 1) << "an element reference leaked";
    }
    // Accepts '_' for an empty element or 'a' to 'e', so 'd' gives handles[3]; other characters
    // would index outside handles.
    const Ptr* h(char c) { return c == '_' ? nullptr : handles[c - 'a']; }
    // The caller owns the result and must pass it to destroy or take. The collection holds its own
    // reference to each element, so the handles stay usable.
    Vec* make(const std::string& letters) {
        Vec* v = x.create();
        for (char c : letters) x.add(v, h(c));
        return v;
    }
    // The collection as letters, read back through the exports.
    std::string letters(const Vec* v) {
        std::string s;
        for (unsigned i = 0; i < x.size(v); ++i) {
            Ptr* item = x.getitemcopy(v, static_cast<int>(i));
            // An empty element reads back as the same '_' that h() accepts.
            if (!item) {
                s += '_';
                continue;
            }
            // Elements are recognised by address, not by value. One that matches no owner adds no
            // letter, so the text comes out too short.
            for (size_t k = 0; k < owners.size(); ++k)
                if (item->get() == reinterpret_cast<IktoArray*>(owners[k].get())) s += char('a' + k);
            x.release(item);
        }
        return s;
    }
    // Uses up the collection: it is destroyed once its letters are read. The text "<null>" keeps a
    // refused call apart from an empty collection.
    std::string take(Vec* v) {
        if (!v) return "<null>";
        std::string s = letters(v);
        x.destroy(v);
        return s;
    }

    ArrayVec x;
    // owners[i] and handles[i] both belong to the letter 'a' + i.
    std::vector<std::shared_ptr<int>> owners;
    std::vector<Ptr*> handles;
};

// One operation on the collection "abc": what it produced (a returned
// collection as letters, "<null>" for none), the collection afterwards, and
// the pending exception it left, if any.
struct OpCase {
    const char* what;
    // Must not destroy the collection it is given, because the loop reads it afterwards.
    std::function<std::string(BoundaryCollection&, ArrayVec&, Vec*)> op;
    const char* produced;
    const char* after;
    // Null means that the operation must leave nothing pending.
    const char* kind = nullptr;
    // A null message or param is still checked: the export must then have passed null for it.
    const char* message = nullptr;
    const char* param = nullptr;
};

TEST_F(BoundaryCollection, OperationsAndRangeChecks) {
    using T = BoundaryCollection;
    const char* oor = "argument-out-of-range";
    // Builds a second collection, passes it to f and returns its letters, so the produced text
    // shows that the argument came through unchanged.
    auto with = [](T& t, const char* letters, auto&& f) {
        Vec* o = t.make(letters);
        f(o);
        return t.take(o);
    };
    // A range needs a non-negative index and count with index + count <= size: for size 3, (3, 0)
    // is a valid empty range, while (4, 0) and (2, 2) are an "invalid range". Negative values are
    // reported as out of range under the parameter's name. Insert accepts index 3, which appends,
    // but setitem and RemoveAt stop at 2. A collection passed to itself is read as it was before
    // the call: InsertRange at 1 gives a + abc + bc, "aabcbc".
    const OpCase cases[] = {
        {"GetRange middle", [](T& t, ArrayVec& x, Vec* v) { return t.take(x.getRange(v, 1, 2)); }, "bc", "abc"},
        {"GetRange(size,0)", [](T& t, ArrayVec& x, Vec* v) { return t.take(x.getRange(v, 3, 0)); }, "", "abc"},
        {"GetRange(size+1,0)", [](T& t, ArrayVec& x, Vec* v) { return t.take(x.getRange(v, 4, 0)); }, "<null>", "abc",
         "argument", "invalid range", ""},
        {"GetRange(-1,0)", [](T& t, ArrayVec& x, Vec* v) { return t.take(x.getRange(v, -1, 0)); }, "<null>", "abc",
         oor, nullptr, "index"},
        {"GetRange(0,-1)", [](T& t, ArrayVec& x, Vec* v) { return t.take(x.getRange(v, 0, -1)); }, "<null>", "abc",
         oor, nullptr, "count"},
        {"GetRange past end", [](T& t, ArrayVec& x, Vec* v) { return t.take(x.getRange(v, 2, 2)); }, "<null>", "abc",
         "argument", "invalid range", ""},
        {"Insert at size appends", [](T& t, ArrayVec& x, Vec* v) { return x.insert(v, 3, t.h('d')), ""; }, "", "abcd"},
        {"Insert at front", [](T& t, ArrayVec& x, Vec* v) { return x.insert(v, 0, t.h('d')), ""; }, "", "dabc"},
        {"Insert at size+1", [](T& t, ArrayVec& x, Vec* v) { return x.insert(v, 4, t.h('d')), ""; }, "", "abc", oor,
         nullptr, "index"},
        {"Insert at -1", [](T& t, ArrayVec& x, Vec* v) { return x.insert(v, -1, t.h('d')), ""; }, "", "abc", oor,
         nullptr, "index"},
        {"SetRange inside",
         [&](T& t, ArrayVec& x, Vec* v) { return with(t, "de", [&](Vec* o) { x.setRange(v, 1, o); }); }, "de", "ade"},
        {"SetRange larger than collection",
         [&](T& t, ArrayVec& x, Vec* v) { return with(t, "deab", [&](Vec* o) { x.setRange(v, 0, o); }); }, "deab",
         "abc", oor, nullptr, "index"},
        {"SetRange past end",
         [&](T& t, ArrayVec& x, Vec* v) { return with(t, "de", [&](Vec* o) { x.setRange(v, 2, o); }); }, "de", "abc",
         oor, nullptr, "index"},
        {"SetRange onto itself", [](T&, ArrayVec& x, Vec* v) { return x.setRange(v, 0, v), ""; }, "", "abc"},
        {"Repeat 0", [](T& t, ArrayVec& x, Vec*) { return t.take(x.repeat(t.h('e'), 0)); }, "", "abc"},
        {"Repeat 3", [](T& t, ArrayVec& x, Vec*) { return t.take(x.repeat(t.h('e'), 3)); }, "eee", "abc"},
        {"Repeat -1", [](T& t, ArrayVec& x, Vec*) { return t.take(x.repeat(t.h('e'), -1)); }, "<null>", "abc", oor,
         nullptr, "count"},
        {"RemoveAt middle", [](T&, ArrayVec& x, Vec* v) { return x.removeAt(v, 1), ""; }, "", "ac"},
        {"RemoveAt size", [](T&, ArrayVec& x, Vec* v) { return x.removeAt(v, 3), ""; }, "", "abc", oor, nullptr,
         "index"},
        {"RemoveRange all", [](T&, ArrayVec& x, Vec* v) { return x.removeRange(v, 0, 3), ""; }, "", ""},
        {"RemoveRange middle", [](T&, ArrayVec& x, Vec* v) { return x.removeRange(v, 1, 1), ""; }, "", "ac"},
        {"RemoveRange past end", [](T&, ArrayVec& x, Vec* v) { return x.removeRange(v, 2, 2), ""; }, "", "abc",
         "argument", "invalid range", ""},
        {"Reverse all", [](T&, ArrayVec& x, Vec* v) { return x.reverse(v), ""; }, "", "cba"},
        {"Reverse tail", [](T&, ArrayVec& x, Vec* v) { return x.reverseRange(v, 1, 2), ""; }, "", "acb"},
        {"Reverse empty range at end", [](T&, ArrayVec& x, Vec* v) { return x.reverseRange(v, 3, 0), ""; }, "", "abc"},
        {"Reverse too long", [](T&, ArrayVec& x, Vec* v) { return x.reverseRange(v, 0, 4), ""; }, "", "abc",
         "argument", "invalid range", ""},
        {"AddRange itself", [](T&, ArrayVec& x, Vec* v) { return x.addRange(v, v), ""; }, "", "abcabc"},
        {"InsertRange itself", [](T&, ArrayVec& x, Vec* v) { return x.insertRange(v, 1, v), ""; }, "", "aabcbc"},
        {"InsertRange at size+1",
         [&](T& t, ArrayVec& x, Vec* v) { return with(t, "d", [&](Vec* o) { x.insertRange(v, 4, o); }); }, "d", "abc",
         oor, nullptr, "index"},
        {"setitem empty element", [](T&, ArrayVec& x, Vec* v) { return x.setitem(v, 1, nullptr), ""; }, "", "a_c"},
        {"setitem at size", [](T& t, ArrayVec& x, Vec* v) { return x.setitem(v, 3, t.h('d')), ""; }, "", "abc", oor,
         nullptr, "index"},
        {"getitem at -1", [](T&, ArrayVec& x, Vec* v) { return x.getitem(v, -1) ? "x" : ""; }, "", "abc", oor, nullptr,
         "index"},
        {"Clear", [](T&, ArrayVec& x, Vec* v) { return x.clear(v), ""; }, "", ""},
        {"copy", [](T& t, ArrayVec& x, Vec* v) { return t.take(x.copy(v)); }, "abc", "abc"},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new "abc", so no operation sees the changes of another.
        Vec* v = make("abc");
        EXPECT_EQ(c.op(*this, x, v), c.produced);
        // The slot is checked and emptied before the collection is read back, so an exception from
        // the reading exports is not taken for the operation's own.
        if (c.kind)
            expectPending(c.kind, c.message ? std::optional<std::string>(c.message) : std::nullopt,
                          c.param ? std::optional<std::string>(c.param) : std::nullopt);
        else
            expectNothingPending();
        // A refused operation must leave the collection as it was, so cases with a kind all expect
        // "abc" here.
        EXPECT_EQ(letters(v), c.after);
        x.destroy(v);
    }
}

TEST_F(BoundaryCollection, CapacityAndEmptyElements) {
    // Zero is a valid capacity, unlike the -1 below.
    Vec* v = x.withCapacity(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(x.size(v), 0u);
    x.reserve(v, 100);
    EXPECT_GE(x.capacity(v), 100u);
    x.reserve(v, 1);
    EXPECT_GE(x.capacity(v), 100u) << "reserve must never shrink";
    x.destroy(v);

    // The refusal returns null, so there is nothing to destroy.
    EXPECT_EQ(x.withCapacity(-1), nullptr);
    expectPending("argument-out-of-range", std::nullopt, "capacity");
    v = x.withCapacity(16);
    EXPECT_GE(x.capacity(v), 16u);
    x.add(v, nullptr);  // a null handle appends an empty element
    EXPECT_EQ(x.size(v), 1u);
    // Both getters also return null for a refused index; that nothing is pending afterwards shows
    // that index 0 was accepted and the element is empty.
    EXPECT_EQ(x.getitemcopy(v, 0), nullptr);
    EXPECT_EQ(x.getitem(v, 0), nullptr);
    expectNothingPending();
    x.destroy(v);
}

TEST_F(BoundaryCollection, CopiesShareElementsAndReleaseThem) {
    Vec* v = make("aab");
    EXPECT_EQ(owners[0].use_count(), 4);  // owner, handle, two elements
    // Copies the shared pointers, not the objects: the two 'a' elements add two references, 4 + 2
    // = 6.
    Vec* copy = x.copy(v);
    EXPECT_EQ(owners[0].use_count(), 6);
    // The original gives up its two references, 6 - 2 = 4, while the copy keeps its own.
    x.removeRange(v, 0, 2);
    EXPECT_EQ(owners[0].use_count(), 4);
    x.destroy(copy);
    x.destroy(v);
    // The owner and the handle remain; TearDown releases the handle.
    EXPECT_EQ(owners[0].use_count(), 2);
}

// Every family: all 22 exports resolve, and null collection arguments raise
// the type text spelled with the family's element interface.
TEST(BoundaryCollectionFamilies, WiringAndNullCollectionTexts) {
    // There is no fixture here, so the test does this setup itself.
    registerCallbacks();
    clearPending();
    const char* families[] = {"IktoArray",          "IktoTarnelController",      "IktoPortConfigData",
                              "IktoFaultDomainConfigData", "IktoConfigurationStepList", "IktoDiskInfo",
                              "IktoHostAdapter",    "IktoHostHba",               "IktoHostTargetPortal",
                              "IktoHostHotFixes",   "IktoHostDrivers",           "IktoBestPractices"};
    // These 18 names, the three constructors and the delete export make up the 22.
    const char* ops[] = {"Clear",      "Add",       "size",        "capacity", "reserve",   "getitemcopy",
                         "getitem",    "setitem",   "AddRange",    "GetRange", "Insert",    "InsertRange",
                         "RemoveAt",   "RemoveRange", "Repeat",    "Reverse__SWIG_0", "Reverse__SWIG_1", "SetRange"};
    for (const char* f : families) {
        SCOPED_TRACE(f);
        const std::string fam = std::string(f) + "Vec";
        // Only the lookup matters: the result is dropped and never called, so the signature is a
        // mere placeholder.
        for (const char* op : ops) exportFn<void()>(("CSharp_" + fam + "_" + op).c_str());
        // The text repeats the C++ reference type of the parameter: mut is for a collection the
        // call changes, con for one it only reads.
        const std::string mut = std::string("std::vector< std::tr1::shared_ptr< ") + f + " > > & type is null";
        const std::string con = std::string("std::vector< std::tr1::shared_ptr< ") + f + " > > const & type is null";

        // Collections and elements travel as void*, so one set of signatures serves all twelve
        // element types.
        auto create = exportFn<void*()>(("CSharp_new_" + fam + "__SWIG_0").c_str());
        auto copy = exportFn<void*(void*)>(("CSharp_new_" + fam + "__SWIG_1").c_str());
        auto destroy = exportFn<void(void*)>(("CSharp_delete_" + fam).c_str());
        auto add = exportFn<void(void*, void*)>(("CSharp_" + fam + "_Add").c_str());
        auto size = exportFn<unsigned(void*)>(("CSharp_" + fam + "_size").c_str());
        auto getitem = exportFn<void*(void*, int)>(("CSharp_" + fam + "_getitemcopy").c_str());
        auto addRange = exportFn<void(void*, void*)>(("CSharp_" + fam + "_AddRange").c_str());
        ASSERT_TRUE(exportFn<void()>(("CSharp_new_" + fam + "__SWIG_2").c_str()));

        EXPECT_EQ(copy(nullptr), nullptr);
        expectPending("argument-null", con, std::nullopt);
        // Both arguments are null, yet the exception is about the collection; a null element alone
        // is accepted, as the add further down shows.
        add(nullptr, nullptr);
        expectPending("argument-null", mut, std::nullopt);
        void* v = create();
        // The collection to change is valid and the source is null, so the const text is expected.
        addRange(v, nullptr);
        expectPending("argument-null", con, std::nullopt);
        add(v, nullptr);
        EXPECT_EQ(size(v), 1u);
        // With one element stored, 1 is the first index outside.
        EXPECT_EQ(getitem(v, 1), nullptr);
        expectPending("argument-out-of-range", std::nullopt, "index");
        destroy(v);
    }
}

}  // namespace
