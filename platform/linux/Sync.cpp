#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/Sync.h"

namespace kto::platform {

namespace {
class FlockMutex final : public NamedMutex {
public:
    explicit FlockMutex(int fd) : fd_(fd) {}
    ~FlockMutex() override { ::close(fd_); }

    WaitResult wait(std::chrono::milliseconds limit, int& error) override {
        using namespace std::chrono;
        // Uncontended, which is nearly always: no clock read, one system call.
        if (local_.try_lock()) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return WaitResult::Acquired;
            local_.unlock();
        }
        const auto deadline = steady_clock::now() + limit;
        // Threads first: they share fd_, and flock would let them all in.
        if (!local_.try_lock_until(deadline)) return WaitResult::TimedOut;
        // Then the processes: no timed flock exists, so poll with a short,
        // growing pause; an uncontended lock takes one call.
        auto pause = microseconds(20);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return WaitResult::Acquired;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = errno;
                local_.unlock();
                return WaitResult::Failed;
            }
            const auto now = steady_clock::now();
            if (now >= deadline) {
                local_.unlock();
                return WaitResult::TimedOut;
            }
            std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
            pause = std::min<microseconds>(pause * 2, microseconds(1000));
        }
    }

    void release() override {
        ::flock(fd_, LOCK_UN);
        local_.unlock();
    }

private:
    int fd_;
    std::timed_mutex local_;
};

bool validName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Read access is enough for flock, so every account that can read the
// folder may share the mutex. Never through a planted link, never blocked
// by a pipe put in its place, and only a regular file: a device or a pipe
// is no lock. Root's locks are root's alone (0600), so no other account
// can hold them.
int openLockAt(int folderFd, const std::string& file, std::unique_ptr<NamedMutex>& out) {
    const bool root = ::geteuid() == 0;
    const int fd = ::openat(folderFd, file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                            root ? 0600 : 0644);
    if (fd < 0) return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode)) err = EINVAL;
    if (err == 0 && root && st.st_uid != 0) err = EPERM;  // another account's file: it could hold it for good
    if (err == 0 && root && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) err = errno;
    if (err != 0) {
        ::close(fd);
        return err;
    }
    out = std::make_unique<FlockMutex>(fd);
    return 0;
}

class LinuxSync final : public Sync {
public:
    int openMutex(const std::string& name, const std::string& folder,
                  std::unique_ptr<NamedMutex>& out) override {
        if (!validName(name)) return EINVAL;
        std::string path = folder;
        if (!path.empty() && path.back() != '/') path += '/';
        path += name + ".lock";
        return openLockAt(AT_FDCWD, path, out);
    }
    int openMutexIn(int folderFd, const std::string&, const std::string& name,
                    std::unique_ptr<NamedMutex>& out) override {
        if (!validName(name)) return EINVAL;
        return openLockAt(folderFd, name + ".lock", out);
    }
};
}  // namespace

std::unique_ptr<Sync> makeLinuxSync() { return std::make_unique<LinuxSync>(); }

}  // namespace kto::platform
