#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <string>

#include "platform/Module.h"

namespace kto::platform {

namespace {
// Any function of this library: its address lies in the library's own file.
void anchor() {}

class LinuxModule final : public Module {
public:
    std::string ownFolder() override {
        Dl_info info{};
        link_map* map = nullptr;
        if (::dladdr1(reinterpret_cast<void*>(&anchor), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
            !info.dli_fname)
            return {};
        // The main program's entry has no name: dladdr then answers argv[0],
        // which whoever starts the program chooses. Only the kernel's answer
        // says where the program's file really is.
        const bool mainProgram = map && map->l_name && map->l_name[0] == '\0';
        std::string path = mainProgram ? std::string() : info.dli_fname;
        if (path.empty() || path[0] != '/') {
            char exe[4096];
            const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n <= 0) return {};
            path.assign(exe, static_cast<size_t>(n));
        }
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {};
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    void* mainProgramSymbol(const char* name) override {
        void* self = ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
        if (!self) return nullptr;
        void* sym = ::dlsym(self, name);
        ::dlclose(self);
        return sym;
    }
};
}  // namespace

std::unique_ptr<Module> makeLinuxModule() { return std::make_unique<LinuxModule>(); }

}  // namespace kto::platform
