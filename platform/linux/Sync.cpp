#include <fcntl.h>
#include <sys/file.h>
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

class LinuxSync final : public Sync {
public:
    int openMutex(const std::string& name, const std::string& folder,
                  std::unique_ptr<NamedMutex>& out) override {
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return EINVAL;
        std::string path = folder;
        if (!path.empty() && path.back() != '/') path += '/';
        path += name + ".lock";
        // Read access is enough for flock, so every account that can read the
        // folder may share the mutex; never follow a planted link.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0) return errno;
        out = std::make_unique<FlockMutex>(fd);
        return 0;
    }
};
}  // namespace

std::unique_ptr<Sync> makeLinuxSync() { return std::make_unique<LinuxSync>(); }

}  // namespace kto::platform
