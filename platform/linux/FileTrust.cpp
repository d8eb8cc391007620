#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/FileTrust.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {

bool ownerTrusted(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::wstring ownerReason(const struct stat& st) {
    return L"it is owned by user " + std::to_wstring(st.st_uid) + L", neither root nor this account";
}

// Why others may change what the folder `st` holds; empty when they cannot.
std::wstring folderReason(const struct stat& st) {
    // The sticky bit makes no difference: a folder of mode 1777 is refused like one of 0777.
    // programReason uses the same test on the program file itself.
    if (st.st_mode & S_IWOTH) return L"it is writable by everyone";
    if (st.st_mode & S_IWGRP) return L"it is writable by its group";
    if (!ownerTrusted(st.st_uid)) return ownerReason(st);
    return {};
}

std::wstring about(const std::string& folder, const std::wstring& why) {
    return L"folder " + fromUtf8(folder) + L" does not pass: " + why;
}

// The names in `path`, in order ("." and empty ones left out).
void splitComponents(const std::string& path, std::vector<std::string>& out) {
    size_t at = 0;
    while (at < path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at && path.compare(at, end - at, ".") != 0) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
}

// The components of `path`, made absolute against the working folder
// (getcwd names it without links).
int components(const std::string& path, std::string& absolute, std::vector<std::string>& out) {
    absolute = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return errno;
        absolute = std::string(cwd) + (path.empty() ? "" : "/" + path);
    }
    splitComponents(absolute, out);
    return 0;
}

// More links than this on one path is a loop (as the kernel's own limit).
constexpr int kMaxLinks = 40;

// Splits "folder/name"; a bare name lies in the working folder.
void split(const std::string& path, std::string& folder, std::string& name) {
    // "a/b/c" gives "a/b" and "c", "/x" gives "/" and "x", and "a/" gives an empty name.
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TrustedFolder::~TrustedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

int TrustedFolder::open(const std::string& folder) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    why_.clear();
    std::vector<std::string> parts;
    if (const int e = components(folder, path_, parts)) return e;
    std::deque<std::string> left(parts.begin(), parts.end());
    int fd = -1;
    std::string at;
    struct stat st {};
    auto check = [&] {
        if (::fstat(fd, &st) != 0) return errno;
        if (why_.empty())
            if (const std::wstring w = folderReason(st); !w.empty()) why_ = about(at, w);
        return 0;
    };
    auto fromRoot = [&] {
        if (fd >= 0) ::close(fd);
        fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        at = "/";
        return fd < 0 ? errno : check();
    };
    auto fail = [&](int e) {
        if (fd >= 0) ::close(fd);
        return e;
    };
    if (const int e = fromRoot()) return fail(e);
    // Links met on the way are resolved here, one component at a time, so
    // every folder the path really passes through is judged.
    int hops = 0;
    while (!left.empty()) {
        const std::string part = left.front();
        left.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at == "/") continue;
            at.erase(std::max<size_t>(at.rfind('/'), 1));
        } else {
            at += (at.size() > 1 ? "/" : "") + part;
        }
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat link {};
            if (::fstatat(fd, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
                return fail(ENOTDIR);
            if (++hops > kMaxLinks) return fail(ELOOP);
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(fd, part.c_str(), target.data(), target.size());
            if (n <= 0) return fail(n < 0 ? errno : ENOENT);
            target.resize(static_cast<size_t>(n));
            // A link of root's (or this account's) in a folder that passes is
            // as safe as that folder (/bin -> usr/bin); one of anyone else's
            // is not, wherever it leads.
            if (why_.empty() && !ownerTrusted(link.st_uid))
                why_ = about(at, L"it is a symbolic link of user " + std::to_wstring(link.st_uid));
            at.erase(std::max<size_t>(at.rfind('/'), 1));
            std::vector<std::string> more;
            splitComponents(target, more);
            left.insert(left.begin(), more.begin(), more.end());
            if (target[0] == '/')
                if (const int e = fromRoot()) return fail(e);
            continue;
        }
        if (next < 0) return fail(errno);
        ::close(fd);
        fd = next;
        if (const int e = check()) return fail(e);
    }
    fd_ = fd;
    owner_ = st.st_uid;
    return 0;
}

// Stricter than the trust check: a folder owned by root counts only when running as root.
bool TrustedFolder::ownedByThisAccount() const { return fd_ >= 0 && owner_ == ::geteuid(); }

std::wstring untrustedFileReason(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return L"it is not a regular file";
    // Another name may lie in a folder that this check never looks at.
    if (st.st_nlink > 1) return L"it has other names (hard links)";
    if (st.st_mode & S_IWOTH) return L"it is writable by everyone";
    if (st.st_mode & S_IWGRP) return L"it is writable by its group";
    if (!ownerTrusted(st.st_uid)) return ownerReason(st);
    return {};
}

std::wstring untrustedFileReason(const std::string& path) {
    std::string folderPath, name;
    split(path, folderPath, name);
    TrustedFolder folder;
    if (const int e = folder.open(folderPath)) return L"it cannot be checked: " + errnoText(e);
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return L"it cannot be checked: " + errnoText(errno);
    if (S_ISLNK(st.st_mode)) return L"it is a symbolic link";
    if (std::wstring why = untrustedFileReason(st); !why.empty()) return why;
    return folder.untrusted();
}

namespace {
std::wstring programReason(const std::string& program) {
    std::string folderPath, name;
    split(program, folderPath, name);
    TrustedFolder folder;
    if (const int e = folder.open(folderPath)) return L"it cannot be checked: " + errnoText(e);
    if (!folder.untrusted().empty()) return folder.untrusted();
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return L"it cannot be checked: " + errnoText(errno);
    if (S_ISLNK(st.st_mode)) {
        // A link in folders only root may change (/usr/bin/awk and the
        // like): what it leads to must pass the same check.
        if (!ownerTrusted(st.st_uid)) return L"it is a symbolic link of user " + std::to_wstring(st.st_uid);
        char* real = ::realpath(program.c_str(), nullptr);
        if (!real) return L"it cannot be checked: " + errnoText(errno);
        const std::string target(real);
        std::free(real);
        if (target == program) return L"it is a symbolic link";
        const std::wstring why = programReason(target);
        return why.empty() ? why : L"it leads to " + fromUtf8(target) + L", and " + why;
    }
    // One name is not asked of a program: packages ship some with several.
    if (!S_ISREG(st.st_mode)) return L"it is not a regular file";
    return folderReason(st);
}
}  // namespace

std::wstring untrustedProgramReason(const std::string& program) {
    const std::wstring why = programReason(program);
    return why.empty() ? why : L"program " + fromUtf8(program) + L" is not run: " + why;
}

}  // namespace kto::platform
