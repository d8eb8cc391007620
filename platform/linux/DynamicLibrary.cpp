#include <dlfcn.h>

#include "platform/DynamicLibrary.h"

namespace kto::platform {

namespace {
class LinuxDynamicLibraries final : public DynamicLibraries {
public:
    void* load(const std::string& nameOrPath, std::string& error) override {
        // Never closed: function pointers taken from it live on in callers.
        void* h = ::dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = ::dlerror();
            error = e ? e : "cannot be loaded";
        }
        return h;
    }
    void* symbol(void* library, const char* name) override {
        if (!library || !name) return nullptr;
        ::dlerror();
        return ::dlsym(library, name);
    }
};
}  // namespace

std::unique_ptr<DynamicLibraries> makeLinuxDynamicLibraries() { return std::make_unique<LinuxDynamicLibraries>(); }

}  // namespace kto::platform
