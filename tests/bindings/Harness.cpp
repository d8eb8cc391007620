/*
 * Plays the managed side of the binding: it loads the library once and registers callbacks for
 * exceptions and strings. An exception callback throws nothing but records a Pending value, which
 * the expect functions compare and then clear. Strings are handed out as malloc copies that the
 * receiver must free.
 */
#include "Harness.h"

#include <cstring>

namespace kto::test {
namespace {

using ExcCb = void (*)(const char*);
using ArgCb = void (*)(const char*, const char*);

// Keeps a null text distinct from an empty one.
std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// A callback receives only the message, so each slot gets a function of its own. Slot must match
// the position in the registration call: general<3> is passed fourth and records
// "index-out-of-range".
template <int Slot>
void general(const char* msg) {
    static const char* const names[] = {"application", "arithmetic", "divide-by-zero", "index-out-of-range",
                                        "invalid-cast", "invalid-operation", "io", "null-reference",
                                        "out-of-memory", "overflow", "system"};
    // Replaces an exception that is still pending, so only the latest one can be checked.
    pending() = Pending{names[Slot], opt(msg), std::nullopt};
}
void argument(const char* msg, const char* param) { pending() = Pending{"argument", opt(msg), opt(param)}; }
void argumentNull(const char* msg, const char* param) { pending() = Pending{"argument-null", opt(msg), opt(param)}; }
void argumentOutOfRange(const char* msg, const char* param) {
    pending() = Pending{"argument-out-of-range", opt(msg), opt(param)};
}
void* narrowString(const char* s) { return strdup(s); }
void* wideString(const char16_t* s) {
    const size_t n = std::char_traits<char16_t>::length(s);
    // The extra unit is for the terminator: "TAG1" has 4 units and takes 5 * 2 = 10 bytes.
    auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    std::memcpy(copy, s, (n + 1) * sizeof(char16_t));
    return copy;
}

}  // namespace

void* library() {
    static void* handle = [] {
        // RTLD_NOW makes an unresolved symbol fail here, at loading, and not in the middle of a
        // later test.
        void* h = dlopen(KTO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!h) ADD_FAILURE() << "cannot load " << KTO_LIBRARY_FILE << ": " << dlerror();
        return h;
    }();
    return handle;
}

std::optional<Pending>& pending() {
    // One slot per thread: an exception is visible only on the thread whose call raised it.
    thread_local std::optional<Pending> p;
    return p;
}

void registerCallbacks() {
    // The static initialiser runs once per process, so every test may call this function.
    static const bool done = [] {
        exportFn<void(ExcCb, ExcCb, ExcCb, ExcCb, ExcCb, ExcCb, ExcCb, ExcCb, ExcCb, ExcCb, ExcCb)>(
            "SWIGRegisterExceptionCallbacks_KTOLibCS")(general<0>, general<1>, general<2>, general<3>, general<4>,
                                                       general<5>, general<6>, general<7>, general<8>, general<9>,
                                                       general<10>);
        exportFn<void(ArgCb, ArgCb, ArgCb)>("SWIGRegisterExceptionArgumentCallbacks_KTOLibCS")(
            argument, argumentNull, argumentOutOfRange);
        exportFn<void(void* (*)(const char*))>("SWIGRegisterStringCallback_KTOLibCS")(narrowString);
        exportFn<void(void* (*)(const char16_t*))>("SWIGRegisterWStringCallback_KTOLibCS")(wideString);
        return true;
    }();
    (void)done;
}

std::u16string takeManaged(void* managed) {
    if (!managed) {
        ADD_FAILURE() << "export returned no managed string";
        return {};
    }
    std::u16string s(static_cast<const char16_t*>(managed));
    // Matches the malloc in wideString; the pointer must not be used afterwards.
    std::free(managed);
    return s;
}

void expectPending(const char* kind, std::optional<std::string> message, std::optional<std::string> param) {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(pending().has_value()) << "expected a pending " << kind << " exception";
    EXPECT_EQ(pending()->kind, kind);
    EXPECT_EQ(pending()->message, message);
    EXPECT_EQ(pending()->param, param);
    clearPending();
}

void expectNothingPending() {
    if (pending()) ADD_FAILURE() << "unexpected pending " << pending()->kind << ": " << pending()->message.value_or("");
    // Clears after a failure too, so that one stray exception is not reported again by the next
    // check.
    clearPending();
}

}  // namespace kto::test
