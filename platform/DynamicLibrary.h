#pragma once
#include <memory>
#include <string>

// Libraries loaded at run time by name or path. A loaded library stays loaded
// for the life of the process: code taken from it may still be referenced.
namespace kto::platform {

class DynamicLibraries {
public:
    virtual ~DynamicLibraries() = default;
    // Loads `nameOrPath` (a bare name goes through the system's search
    // order). Null when it cannot be loaded; `error` then says why.
    virtual void* load(const std::string& nameOrPath, std::string& error) = 0;
    // The address of `symbol` in a library `load` gave, or null.
    virtual void* symbol(void* library, const char* symbol) = 0;
};

DynamicLibraries& dynamicLibraries();
DynamicLibraries* setDynamicLibraries(DynamicLibraries* d);  // nullptr restores the default

std::unique_ptr<DynamicLibraries> makeLinuxDynamicLibraries();
// The sim platform has no outside libraries: every load fails.
std::unique_ptr<DynamicLibraries> makeSimDynamicLibraries();

}  // namespace kto::platform
