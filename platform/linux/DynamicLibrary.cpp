/*
 * Loads shared libraries with dlopen after checking who owns, and who may write, the file and the
 * folder that holds it. load resolves the path, opens the folder, opens the file relative to it
 * and gives dlopen a path to that descriptor. A refusal returns null with the reason in error.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/DynamicLibrary.h"

namespace kto::platform {

namespace {

// Why a file or folder of that status may have been put there by someone
// else, or empty.
std::string untrusted(const struct stat& st) {
    // The effective user is accepted as well as root, so an unprivileged process can load
    // libraries of its own.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return "belongs to user " + std::to_string(st.st_uid) + ", not to root";
    // Mode 0755 passes, 0775 and 0777 do not.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "may be written by others than its owner";
    return {};
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

class LinuxDynamicLibraries final : public DynamicLibraries {
public:
    void* load(const std::string& path, std::string& error) override {
        if (path.empty() || path[0] != '/') {
            error = path + ": not an absolute path";
            return nullptr;
        }
        char resolved[PATH_MAX];
        // Links are followed here, so a versioned library name is judged by the file it leads to.
        // O_NOFOLLOW below then fails only if a link has since taken the place of the last
        // component.
        if (!::realpath(path.c_str(), resolved)) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        const std::string file = resolved;
        // A resolved path starts with a slash, so rfind finds one: "/usr/lib/a.so" gives folder
        // "/usr/lib", and "/a.so" gives "/".
        const size_t slash = file.rfind('/');
        const std::string folder = slash == 0 ? "/" : file.substr(0, slash);
        const std::string refused = path + " is not loaded: ";
        const Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        struct stat st{};
        if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0) {
            error = refused + "cannot open its folder " + folder + ": " + std::strerror(errno);
            return nullptr;
        }
        if (const std::string why = untrusted(st); !why.empty()) {
            error = refused + "its folder " + folder + " " + why;
            return nullptr;
        }
        // Opened relative to dir, so renaming or replacing the folder's path after the check has
        // no effect. O_NONBLOCK keeps a pipe from blocking the open; S_ISREG then refuses it.
        const Fd f{::openat(dir.fd, file.c_str() + slash + 1, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
            error = refused + std::strerror(errno);
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            error = refused + file + " is not a regular file";
            return nullptr;
        }
        if (const std::string why = untrusted(st); !why.empty()) {
            error = refused + file + " " + why;
            return nullptr;
        }
        // Through the descriptor: the file checked is the file loaded.
        // Never closed: function pointers taken from it live on in callers.
        const std::string viaFd = "/proc/self/fd/" + std::to_string(f.fd);
        // RTLD_NOW makes unresolved symbols fail here instead of at a first call. f must still be
        // open, since the path names its descriptor.
        void* h = ::dlopen(viaFd.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = ::dlerror();
            error = path + ": " + (e ? e : "cannot be loaded");
        }
        return h;
    }
    void* symbol(void* library, const char* name) override {
        // dlsym takes a null handle as a search of the global scope, so null is refused first.
        if (!library || !name) return nullptr;
        ::dlerror();
        return ::dlsym(library, name);
    }
};
}  // namespace

std::string systemLibraryFolder() { return KTO_SYSTEM_LIBRARY_DIR; }

std::unique_ptr<DynamicLibraries> makeLinuxDynamicLibraries() { return std::make_unique<LinuxDynamicLibraries>(); }

}  // namespace kto::platform
