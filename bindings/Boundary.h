#pragma once
// What every flat export shares: the managed callbacks, text and handle
// marshalling, and the guard that keeps C++ exceptions on this side.
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#define KTO_FLAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace kto::bind {

using ExceptionCallback = void (*)(const char* message);
using ArgumentCallback = void (*)(const char* message, const char* paramName);
using StringCallback = void* (*)(const char* text);
using WStringCallback = void* (*)(const char16_t* text);

// Slots of the general exception callbacks, in registration order.
enum class Exc : unsigned {
    Application,
    Arithmetic,
    DivideByZero,
    IndexOutOfRange,
    InvalidCast,
    InvalidOperation,
    IO,
    NullReference,
    OutOfMemory,
    Overflow,
    System,
    Count
};

// Slots of the argument exception callbacks, in registration order.
enum class ArgExc : unsigned { Argument, ArgumentNull, ArgumentOutOfRange, Count };

// Records a pending managed exception with the binding. The export still
// returns normally; the binding throws when the call returns. where names
// the export for the trace line.
void raiseManaged(ArgExc kind, const char* message, const char* paramName, const char* where);
void raiseManaged(Exc kind, const char* message, const char* where);

// A managed string made by the registered wide string factory (null when
// none is registered).
void* managedText(const std::wstring& text);

// Copies a text argument. A null pointer raises the argument-null exception
// "null wstring" and returns false; an unpaired surrogate is taken as U+FFFD.
bool textArg(const char16_t* text, std::wstring& out, const char* where);

// The object behind a handle. A null handle, or one whose shared pointer is
// empty, raises the argument-null exception and yields null.
void raiseNullHandle(const char* interfaceName, const char* where);
template <class T>
T* object(const std::shared_ptr<T>* handle, const char* interfaceName, const char* where) {
    if (!handle || !*handle) {
        raiseNullHandle(interfaceName, where);
        return nullptr;
    }
    return handle->get();
}

// A new handle owning one reference, or null for an empty object.
template <class T>
std::shared_ptr<T>* newHandle(std::shared_ptr<T> p) {
    return p ? new std::shared_ptr<T>(std::move(p)) : nullptr;
}

// The shared pointer a handle argument passes: empty for a null handle.
template <class T>
std::shared_ptr<T> shared(const std::shared_ptr<T>* handle) {
    return handle ? *handle : std::shared_ptr<T>();
}

inline unsigned int boolOut(bool b) { return b ? 1u : 0u; }
inline bool boolIn(unsigned int b) { return b != 0; }

// Turns an exception that reached an export into a pending managed one.
// Out-of-range and invalid-argument errors are the collections' own argument
// errors; anything else would otherwise unwind into the managed runtime.
void pendingFromCurrentException(const char* where) noexcept;

// Runs an export's body, which receives the export's name for its traces;
// on an exception makes it pending and returns the zero value of the result.
template <class F>
auto guarded(const char* where, F&& body) noexcept -> decltype(body(where)) {
    using R = decltype(body(where));
    try {
        return body(where);
    } catch (...) {
        pendingFromCurrentException(where);
    }
    if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace kto::bind

// Defines CSharp_delete_<Iface>: releases the one reference a handle owns.
#define KTO_HANDLE_DELETE(Iface) \
    KTO_FLAT_EXPORT void CSharp_delete_##Iface(std::shared_ptr<Iface>* handle) { delete handle; }
