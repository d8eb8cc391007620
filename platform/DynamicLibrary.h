#pragma once
#include <memory>
#include <string>

// Libraries loaded at run time. A loaded library stays loaded for the life of
// the process: code taken from it may still be referenced.
namespace kto::platform {

class DynamicLibraries {
public:
    virtual ~DynamicLibraries() = default;
    // Loads the library at the absolute `path` (links followed), and only one
    // no one else could have put there: a regular file owned by root or by
    // the running account, in a folder owned the same way, neither writable
    // by group or others. What is checked is what is loaded. Null when it is
    // not loaded; `error` then says why, naming the file.
    virtual void* load(const std::string& path, std::string& error) = 0;
    // The address of `symbol` in a library `load` gave, or null.
    virtual void* symbol(void* library, const char* symbol) = 0;
};

DynamicLibraries& dynamicLibraries();
DynamicLibraries* setDynamicLibraries(DynamicLibraries* d);  // nullptr restores the default

// The system's own library folder (where packages install shared libraries).
std::string systemLibraryFolder();

std::unique_ptr<DynamicLibraries> makeLinuxDynamicLibraries();
// The sim platform has no outside libraries: every load fails.
std::unique_ptr<DynamicLibraries> makeSimDynamicLibraries();

}  // namespace kto::platform
