#include "platform/linux/Posix.h"
#include "platform/Random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kto::platform::posix {

namespace {
int writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress without an error would otherwise keep this loop going forever.
        if (w == 0) return EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}
}  // namespace

int readFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    const int err = readAll(fd, out);
    ::close(fd);
    return err;
}

int readAll(int fd, std::string& out) {
    // Collected apart and moved out only on success, so a failed read leaves the caller's string
    // as it was.
    std::string data;
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    if (err == 0) out = std::move(data);
    return err;
}

int writeFileAtomicAt(int folderFd, const std::string& name, std::string_view data, bool flush) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%d.%08x", static_cast<int>(::getpid()), randomWord());
    const std::string tmp = std::string(kTempPrefix) + name + suffix;
    const int fd = ::openat(folderFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return errno;
    // A replaced file keeps its mode and, where we may, its owner: a document
    // only its owner could write must not come back writable by others.
    int err = 0;
    struct stat original {};
    if (::fstatat(folderFd, name.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(original.st_mode)) {
        if (::fchown(fd, original.st_uid, original.st_gid) != 0 && errno != EPERM) err = errno;
        if (err == 0 && ::fchmod(fd, original.st_mode & 07777) != 0) err = errno;
    }
    if (err == 0) err = writeAll(fd, data.data(), data.size());
    if (err == 0 && flush && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::renameat(folderFd, tmp.c_str(), folderFd, name.c_str()) != 0) err = errno;
    if (err != 0) ::unlinkat(folderFd, tmp.c_str(), 0);
    return err;
}

int writeFileAtomic(const std::string& path, std::string_view data, bool flush) {
    const size_t slash = path.rfind('/');
    // "a" gives folder "." and name "a", "/a" gives "/" and "a", "/x/a" gives "/x" and "a".
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    const int err = writeFileAtomicAt(folder, base, data, flush);
    ::close(folder);
    return err;
}

}  // namespace kto::platform::posix
