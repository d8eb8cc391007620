#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kto::test {

// True when `dir` and every folder above it belong to root or this account
// and no one else may write them: the rule the library holds documents,
// trace folders and locks to. With `reachable`, every account must also be
// able to enter each of them (a checkout in root's 0700 home is not).
inline bool trustedChain(std::filesystem::path dir, bool reachable = false) {
    for (;;) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        if (reachable && (st.st_mode & S_IXOTH) == 0) return false;
        if (!dir.has_relative_path()) return true;
        dir = dir.parent_path();
    }
}

// Where tests keep files a program must trust: beside the test program, in
// the build tree, when that tree lies below folders only their owners may
// write and every account may enter. A checkout below the system's
// temporary folder (writable by everyone) is not, nor one in root's 0700
// home, so tests then use a folder of this account's own:
// /var/lib/ktoconfig4-tests for root (not /run, which lab hosts replace
// with their own), else one in the runtime folder or home.
// Mode 0755, so the unprivileged accounts of the attack tests can enter it.
inline std::filesystem::path trustedScratch() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && trustedChain(self.parent_path(), true)) return self.parent_path();
    const char* base = ::geteuid() == 0 ? "/var/lib" : std::getenv("XDG_RUNTIME_DIR");
    if (!base) base = std::getenv("HOME");
    if (base) {
        const std::filesystem::path dir = std::filesystem::path(base) / "ktoconfig4-tests";
        ::mkdir(dir.c_str(), 0755);
        if (trustedChain(dir, true)) return dir;
    }
    return ec ? std::filesystem::temp_directory_path() : self.parent_path();
}

}  // namespace kto::test
