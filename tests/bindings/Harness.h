#pragma once
// What a managed binding does, in C++: registered callbacks that record the
// pending exception and build strings, and exports looked up by name in the
// loaded library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kto::test {

struct Pending {
    std::string kind;  // "argument", "argument-null", "argument-out-of-range" or a general slot name
    std::optional<std::string> message;  // nullopt: no message passed
    std::optional<std::string> param;    // nullopt: no parameter name passed
};

// The last pending exception since clearPending(), or nullopt.
std::optional<Pending>& pending();
inline void clearPending() { pending().reset(); }

// Installs the callbacks (once per process).
void registerCallbacks();

// The wide string callback returns a malloc'd copy; this takes it over.
std::u16string takeManaged(void* managed);

// The library, loaded by path as the managed runtime loads it.
void* library();

template <class Fn>
Fn* exportFn(const char* name) {
    void* p = dlsym(library(), name);
    if (!p) ADD_FAILURE() << "export not found: " << name << " (" << dlerror() << ")";
    return reinterpret_cast<Fn*>(p);
}

// Checks the exception left pending by the last call and clears it.
void expectPending(const char* kind, std::optional<std::string> message, std::optional<std::string> param);
void expectNothingPending();

}  // namespace kto::test
