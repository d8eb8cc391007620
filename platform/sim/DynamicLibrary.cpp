/*
 * Refuses every load with a null handle and an error that starts with the requested name, so
 * callers take their failure path; symbol lookups give null too.
 */
#include "platform/DynamicLibrary.h"

namespace kto::platform {

namespace {
class SimDynamicLibraries final : public DynamicLibraries {
public:
    void* load(const std::string& nameOrPath, std::string& error) override {
        error = nameOrPath + ": no outside libraries on the sim platform";
        return nullptr;
    }
    void* symbol(void*, const char*) override { return nullptr; }
};
}  // namespace

std::unique_ptr<DynamicLibraries> makeSimDynamicLibraries() { return std::make_unique<SimDynamicLibraries>(); }

}  // namespace kto::platform
