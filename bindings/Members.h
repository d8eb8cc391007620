#pragma once
// Macros that stamp out member exports CSharp_<Iface>_<member>: the first
// argument is the object's handle, the rest follow the marshalling rules.
#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/Boundary.h"
#include "util/ApiResult.h"

namespace kto::bind {

// How a member's value result crosses: booleans as 32-bit 0/1, integers as
// they are declared (16-bit stays 16-bit).
template <class T>
struct Abi {
    using type = T;
    static T out(T v) { return v; }
};
template <>
struct Abi<bool> {
    using type = unsigned int;
    static unsigned int out(bool v) { return boolOut(v); }
};

// A copy of a returned collection that the caller owns.
template <class V>
V* newCollection(V&& v) {
    return new std::decay_t<V>(std::forward<V>(v));
}

// Clears a secret's characters when it goes out of scope, so the boundary's
// copy of a password does not linger in freed memory.
struct WipeOnExit {
    std::wstring& text;
    ~WipeOnExit() {
        std::fill(text.begin(), text.end(), L'\0');
        text.clear();
    }
};

}  // namespace kto::bind

#define KTO_SELF(Iface) \
    Iface* self = ::kto::bind::object(handle, #Iface, where); \
    if (!self) return {};

// Result: a managed string.
#define KTO_TEXT_GETTER(Iface, member)                                               \
    KTO_FLAT_EXPORT void* CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle) { \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> void* {       \
            KTO_SELF(Iface)                                                          \
            return ::kto::bind::managedText(self->member());                         \
        });                                                                          \
    }

// Result: an integer of the member's own width, or a boolean as 0/1.
#define KTO_VALUE_GETTER(Iface, member)                                                               \
    KTO_FLAT_EXPORT ::kto::bind::Abi<std::decay_t<decltype(std::declval<Iface&>().member())>>::type  \
        CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle) {                                    \
        using V = std::decay_t<decltype(std::declval<Iface&>().member())>;                            \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> ::kto::bind::Abi<V>::type {   \
            KTO_SELF(Iface)                                                                           \
            return ::kto::bind::Abi<V>::out(self->member());                                         \
        });                                                                                           \
    }

// Result: an integer of a width the boundary fixes, whatever the member's own.
#define KTO_VALUE_GETTER_AS(Iface, member, CType)                                       \
    KTO_FLAT_EXPORT CType CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle) {   \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> CType {         \
            KTO_SELF(Iface)                                                            \
            return static_cast<CType>(self->member());                                 \
        });                                                                            \
    }

// Result: a new collection the caller owns.
#define KTO_COLLECTION_GETTER(Iface, member)                                                          \
    KTO_FLAT_EXPORT auto CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle)                     \
        ->std::decay_t<decltype(std::declval<Iface&>().member())>* {                                  \
        using V = std::decay_t<decltype(std::declval<Iface&>().member())>;                            \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> V* {                          \
            KTO_SELF(Iface)                                                                           \
            return ::kto::bind::newCollection(self->member());                                       \
        });                                                                                           \
    }

// Result: a new ApiResult the caller releases.
#define KTO_RESULT_MEMBER(Iface, member)                                                     \
    KTO_FLAT_EXPORT ApiResult* CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle) {   \
        return ::kto::bind::guarded(__func__, [&](const char* where) -> ApiResult* {         \
            KTO_SELF(Iface)                                                                  \
            return new ApiResult(self->member());                                            \
        });                                                                                  \
    }

#define KTO_TEXT_SETTER(Iface, member)                                                                      \
    KTO_FLAT_EXPORT void CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle, const char16_t* text) {   \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                             \
            std::wstring value;                                                                             \
            if (!::kto::bind::textArg(text, value, where)) return;                                          \
            if (Iface* self = ::kto::bind::object(handle, #Iface, where)) self->member(value);              \
        });                                                                                                 \
    }

// A text argument that is a secret: the boundary's copy is wiped after use.
#define KTO_SECRET_SETTER(Iface, member)                                                                    \
    KTO_FLAT_EXPORT void CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle, const char16_t* text) {   \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                             \
            std::wstring value;                                                                             \
            ::kto::bind::WipeOnExit wipe{value};                                                            \
            if (!::kto::bind::textArg(text, value, where)) return;                                          \
            if (Iface* self = ::kto::bind::object(handle, #Iface, where)) self->member(value);              \
        });                                                                                                 \
    }

// An integer argument of the given C type.
#define KTO_VALUE_SETTER(Iface, member, CType)                                                   \
    KTO_FLAT_EXPORT void CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle, CType value) { \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                  \
            if (Iface* self = ::kto::bind::object(handle, #Iface, where)) self->member(value);   \
        });                                                                                      \
    }

// A boolean argument: any non-zero value is true.
#define KTO_BOOL_SETTER(Iface, member)                                                                  \
    KTO_FLAT_EXPORT void CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle, unsigned int value) { \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                         \
            if (Iface* self = ::kto::bind::object(handle, #Iface, where))                               \
                self->member(::kto::bind::boolIn(value));                                               \
        });                                                                                             \
    }

// A shared-pointer argument passed as a handle; null passes an empty pointer.
#define KTO_HANDLE_SETTER(Iface, member, Arg)                                                                \
    KTO_FLAT_EXPORT void CSharp_##Iface##_##member(std::shared_ptr<Iface>* handle, std::shared_ptr<Arg>* arg) { \
        ::kto::bind::guarded(__func__, [&](const char* where) {                                              \
            if (Iface* self = ::kto::bind::object(handle, #Iface, where)) self->member(::kto::bind::shared(arg)); \
        });                                                                                                  \
    }
