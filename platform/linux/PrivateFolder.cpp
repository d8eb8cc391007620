#include "platform/PrivateFolder.h"
#include "platform/Random.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/FileTrust.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> namesIn(const std::string& below) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= below.size()) {
        const size_t slash = below.find('/', at);
        const size_t end = slash == std::string::npos ? below.size() : slash;
        if (end > at) out.push_back(below.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Why a folder below the base may not hold what we keep; empty when it may.
std::wstring folderProblem(const struct stat& st, bool mustBeOurs) {
    if (!S_ISDIR(st.st_mode)) return L"it is not a folder";
    if (st.st_uid != ::geteuid() && (mustBeOurs || st.st_uid != 0))
        return L"it belongs to user " + std::to_wstring(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return L"other users may write it";
    return {};
}

// Removes what the folder open as `fd` holds.
void emptyFolder(int fd) {
    DIR* d = ::fdopendir(::dup(fd));
    if (!d) return;
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const bool dir = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(name, dir);
    }
    ::closedir(d);
    for (const auto& [name, dir] : entries) {
        if (dir) {
            const int sub = ::openat(fd, name.c_str(), kDirFlags);
            if (sub >= 0) {
                emptyFolder(sub);
                ::close(sub);
            }
        }
        ::unlinkat(fd, name.c_str(), dir ? AT_REMOVEDIR : 0);
    }
}

std::mutex g_markedMutex;
std::set<PrivateFolder*> g_marked;

}  // namespace

void PrivateFolder::forget() {
    std::lock_guard<std::mutex> g(g_markedMutex);
    g_marked.erase(this);
}

void PrivateFolder::removeOnAbruptEnd() {
    std::lock_guard<std::mutex> g(g_markedMutex);
    g_marked.insert(this);
}

void removeMarkedPrivateFolders() {
    std::lock_guard<std::mutex> g(g_markedMutex);
    for (PrivateFolder* f : g_marked) {
        if (f->fd() < 0) continue;
        emptyFolder(f->fd());
        if (f->parentFd_ >= 0 && !f->name_.empty()) ::unlinkat(f->parentFd_, f->name_.c_str(), AT_REMOVEDIR);
    }
}

PrivateFolder::~PrivateFolder() {
    forget();
    if (fd_ >= 0) ::close(fd_);
    if (parentFd_ >= 0) ::close(parentFd_);
}

PrivateFolder::PrivateFolder(PrivateFolder&& o) noexcept { *this = std::move(o); }

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& o) noexcept {
    forget();
    o.forget();
    std::swap(fd_, o.fd_);
    std::swap(parentFd_, o.parentFd_);
    std::swap(path_, o.path_);
    std::swap(problem_, o.problem_);
    std::swap(name_, o.name_);
    return *this;
}

int PrivateFolder::fail(int error, std::wstring why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    problem_ = std::move(why);
    return error;
}

int PrivateFolder::open(const std::string& base, const std::string& below, mode_t mode, bool make) {
    *this = PrivateFolder();
    TrustedFolder top;
    if (const int e = top.open(base)) return fail(e, L"folder " + fromUtf8(base) + L": " + errnoText(e));
    if (!top.untrusted().empty()) return fail(EPERM, top.untrusted());
    fd_ = ::dup(top.fd());
    if (fd_ < 0) return fail(errno, errnoText(errno));
    path_ = top.path();
    const std::vector<std::string> names = namesIn(below);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == "." || name == "..") return fail(EINVAL, L"folder " + fromUtf8(below) + L": not a plain path");
        path_ += (path_.size() > 1 ? "/" : "") + name;
        const std::wstring named = L"folder " + fromUtf8(path_);
        bool made = false;
        int next = ::openat(fd_, name.c_str(), kDirFlags);
        if (next < 0 && errno == ENOENT && make) {
            made = ::mkdirat(fd_, name.c_str(), 0700) == 0;
            if (!made && errno != EEXIST) return fail(errno, L"cannot make " + named + L": " + errnoText(errno));
            next = ::openat(fd_, name.c_str(), kDirFlags);
        }
        if (next < 0) {
            const int e = errno;
            return fail(e, named + (e == ELOOP || e == ENOTDIR ? L" is a link or not a folder"
                                                                : L": " + errnoText(e)));
        }
        ::close(fd_);
        fd_ = next;
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return fail(errno, named + L": " + errnoText(errno));
        if (made) {
            // Mine only if what was opened is what was made: the mode goes
            // onto this descriptor, whatever now lies at the path.
            if (st.st_uid != ::geteuid()) return fail(EPERM, named + L" was replaced while it was made");
            if (::fchmod(fd_, mode) != 0) return fail(errno, named + L": " + errnoText(errno));
            continue;
        }
        if (std::wstring why = folderProblem(st, i + 1 == names.size()); !why.empty())
            return fail(EPERM, named + L" may not be used: " + why);
    }
    if (names.empty()) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return fail(errno, errnoText(errno));
        if (std::wstring why = folderProblem(st, true); !why.empty())
            return fail(EPERM, L"folder " + fromUtf8(path_) + L" may not be used: " + why);
    }
    return 0;
}

int PrivateFolder::openUnique(int parentFd, const std::string& parentPath, const std::string& prefix, mode_t mode) {
    *this = PrivateFolder();
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[randomWord() % (sizeof kLetters - 1)];
        if (::mkdirat(parentFd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return fail(errno, L"cannot make a folder in " + fromUtf8(parentPath) + L": " + errnoText(errno));
        }
        path_ = parentPath + (parentPath.size() > 1 ? "/" : "") + name;
        fd_ = ::openat(parentFd, name.c_str(), kDirFlags);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid())
            return fail(EPERM, L"folder " + fromUtf8(path_) + L" was replaced while it was made");
        if (::fchmod(fd_, mode) != 0) return fail(errno, L"folder " + fromUtf8(path_) + L": " + errnoText(errno));
        parentFd_ = ::dup(parentFd);
        name_ = std::move(name);
        return 0;
    }
    return fail(EEXIST, L"cannot make a folder in " + fromUtf8(parentPath) + L": every name tried is taken");
}

void PrivateFolder::removeAll() {
    forget();
    if (fd_ < 0) return;
    emptyFolder(fd_);
    ::close(fd_);
    fd_ = -1;
    if (parentFd_ >= 0 && !name_.empty()) ::unlinkat(parentFd_, name_.c_str(), AT_REMOVEDIR);
}

}  // namespace kto::platform
