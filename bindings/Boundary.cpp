/*
 * Carries errors and texts from native code to the managed side through callbacks held in one
 * process-wide table. The registration exports at the end fill the table with release stores, and
 * the raising and text functions read it with acquire loads. A C++ exception caught by an export's
 * guard is sorted by type and ends in one of the two raising functions, which write a trace line
 * and then call the matching callback. With no callback registered, the trace line is all that
 * remains of an error.
 */
#include "bindings/Boundary.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "bindings/Utf16.h"
#include "trace/ArvTrace.h"

namespace kto::bind {
namespace {

// The binding registers its callbacks once, before its first call; wrappers
// read them without a lock. Constant-initialised, so usable at any time.
struct CallbackTable {
    std::array<std::atomic<ExceptionCallback>, static_cast<size_t>(Exc::Count)> general{};
    std::array<std::atomic<ArgumentCallback>, static_cast<size_t>(ArgExc::Count)> argument{};
    std::atomic<StringCallback> narrowString{nullptr};
    std::atomic<WStringCallback> wideString{nullptr};
};
constinit CallbackTable g_callbacks;

const char* argKindName(ArgExc kind) {
    switch (kind) {
        case ArgExc::Argument: return "argument";
        case ArgExc::ArgumentNull: return "argument-null";
        case ArgExc::ArgumentOutOfRange: return "argument-out-of-range";
        default: return "argument";
    }
}

}  // namespace

// The trace replaces null texts with empty ones because it formats them as strings, while the
// callback receives the original pointers and so can tell null from empty. The kind indexes the
// array unchecked, so Count must not be passed.
void raiseManaged(ArgExc kind, const char* message, const char* paramName, const char* where) {
    KTO_TRACE(1, where, L"raising %hs exception: %hs (parameter %hs)", argKindName(kind),
              message ? message : "", paramName ? paramName : "");
    if (auto cb = g_callbacks.argument[static_cast<size_t>(kind)].load(std::memory_order_acquire)) cb(message, paramName);
}

void raiseManaged(Exc kind, const char* message, const char* where) {
    KTO_TRACE(1, where, L"raising exception: %hs", message ? message : "");
    if (auto cb = g_callbacks.general[static_cast<size_t>(kind)].load(std::memory_order_acquire)) cb(message);
}

// The UTF-16 buffer is a local that is freed on return, so the callback has to copy the text
// before it returns.
void* managedText(const std::wstring& text) {
    auto cb = g_callbacks.wideString.load(std::memory_order_acquire);
    if (!cb) return nullptr;
    const std::u16string utf16 = wideToUtf16(text);
    return cb(utf16.c_str());
}

// On a null pointer the output string is left as it was, so the caller must stop when this returns
// false.
bool textArg(const char16_t* text, std::wstring& out, const char* where) {
    if (!text) {
        raiseManaged(ArgExc::ArgumentNull, "null wstring", nullptr, where);
        return false;
    }
    out = utf16ToWide(std::u16string_view(text, utf16Length(text)));
    return true;
}

void raiseNullHandle(const char* interfaceName, const char* where) {
    const std::string msg = std::string(interfaceName) + " handle is null";
    raiseManaged(ArgExc::ArgumentNull, msg.c_str(), nullptr, where);
}

// Must be called from inside a catch handler: the bare throw rethrows the exception being handled,
// and with none active it would end the process. The specific types come before std::exception,
// their common base, which would otherwise catch them all.
void pendingFromCurrentException(const char* where) noexcept {
    try {
        throw;
    } catch (const std::out_of_range& e) {
        // The exception's text travels as the parameter name, with no message: a thrown
        // out_of_range("index") reports the parameter "index".
        raiseManaged(ArgExc::ArgumentOutOfRange, nullptr, e.what(), where);
    } catch (const std::invalid_argument& e) {
        raiseManaged(ArgExc::Argument, e.what(), "", where);
    } catch (const std::bad_alloc& e) {
        raiseManaged(Exc::OutOfMemory, e.what(), where);
    } catch (const std::exception& e) {
        raiseManaged(Exc::System, e.what(), where);
    } catch (...) {
        raiseManaged(Exc::System, "unknown exception", where);
    }
}

}  // namespace kto::bind

using namespace kto::bind;

KTO_FLAT_EXPORT void SWIGRegisterExceptionCallbacks_KTOLibCS(
    ExceptionCallback application, ExceptionCallback arithmetic, ExceptionCallback divideByZero,
    ExceptionCallback indexOutOfRange, ExceptionCallback invalidCast, ExceptionCallback invalidOperation,
    ExceptionCallback io, ExceptionCallback nullReference, ExceptionCallback outOfMemory,
    ExceptionCallback overflow, ExceptionCallback system) {
    // The order must match the Exc enumerators, since position alone decides the slot:
    // nullReference is at position 7, the value of Exc::NullReference.
    const ExceptionCallback all[] = {application, arithmetic, divideByZero,  indexOutOfRange,
                                     invalidCast, invalidOperation, io, nullReference,
                                     outOfMemory, overflow,   system};
    for (size_t i = 0; i < std::size(all); ++i) g_callbacks.general[i].store(all[i], std::memory_order_release);
}

KTO_FLAT_EXPORT void SWIGRegisterExceptionArgumentCallbacks_KTOLibCS(ArgumentCallback argument,
                                                                ArgumentCallback argumentNull,
                                                                ArgumentCallback argumentOutOfRange) {
    // Slots 0, 1 and 2 are the values of Argument, ArgumentNull and ArgumentOutOfRange in ArgExc.
    g_callbacks.argument[0].store(argument, std::memory_order_release);
    g_callbacks.argument[1].store(argumentNull, std::memory_order_release);
    g_callbacks.argument[2].store(argumentOutOfRange, std::memory_order_release);
}

KTO_FLAT_EXPORT void SWIGRegisterStringCallback_KTOLibCS(StringCallback callback) {
    g_callbacks.narrowString.store(callback, std::memory_order_release);
}

KTO_FLAT_EXPORT void SWIGRegisterWStringCallback_KTOLibCS(WStringCallback callback) {
    g_callbacks.wideString.store(callback, std::memory_order_release);
}
