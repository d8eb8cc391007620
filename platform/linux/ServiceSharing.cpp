#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ServiceManager.h"
#include "platform/Sync.h"
#include "platform/Utf8.h"
#include "platform/linux/Posix.h"

namespace kto::platform {

namespace {

// Three files beside the tree, per service:
//   <name>.lock   the named mutex every install and release holds;
//   <name>.users  each process using the service holds a shared flock on
//                 it, so "no other user" is one non-blocking exclusive
//                 flock, and a process that dies stops counting at once;
//   <name>.use    what the first user changed, for the last to undo.
// The lock files stay (removing one would let two processes lock
// different files); the use file goes with the use. A child forked during
// a use shares the users file's hold until it execs, ends or installs.
class FolderServiceSharing final : public ServiceSharing {
public:
    FolderServiceSharing(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {
        if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    }
    ~FolderServiceSharing() override {
        unlock();
        if (users_ >= 0) ::close(users_);
    }

    int lock(std::chrono::milliseconds limit) override {
        // Opened for each lock, so a child forked meanwhile never shares
        // this process's hold on it.
        if (const int e = sync().openMutex(name_, folder_, mutex_)) return e;
        int error = 0;
        switch (mutex_->wait(limit, error)) {
        case WaitResult::Acquired:
        case WaitResult::Abandoned:
            return 0;
        case WaitResult::TimedOut:
            mutex_.reset();
            return ETIMEDOUT;
        case WaitResult::Failed:
            break;
        }
        mutex_.reset();
        return error ? error : EIO;
    }

    void unlock() override {
        if (!mutex_) return;
        mutex_->release();
        mutex_.reset();
    }

    int current(ServiceUse& out) override {
        std::string text;
        if (const int e = posix::readFile(path(".use"), text)) return e;
        const size_t eol = text.find('\n');
        const std::string kind = text.substr(0, eol);
        out = ServiceUse{};
        if (kind == "created") out.change = ServiceUse::Change::Created;
        else if (kind == "path" && eol != std::string::npos) {
            out.change = ServiceUse::Change::PathChanged;
            out.savedImagePath = fromUtf8(std::string_view(text).substr(eol + 1));
        } else if (kind != "none") {
            return EINVAL;
        }
        return 0;
    }

    int join(const ServiceUse* first) override {
        if (first) {
            std::string text;
            switch (first->change) {
            case ServiceUse::Change::None: text = "none\n"; break;
            case ServiceUse::Change::Created: text = "created\n"; break;
            case ServiceUse::Change::PathChanged: text = "path\n" + toUtf8(first->savedImagePath); break;
            }
            if (const int e = posix::writeFileAtomic(path(".use"), text, false)) return e;
        }
        if (users_ < 0) {
            const int fd = openUsers();
            if (fd < 0) return errno;
            users_ = fd;
        }
        // Never blocks: an exclusive hold is only ever taken under the mutex.
        if (::flock(users_, LOCK_SH | LOCK_NB) != 0) return errno;
        return 0;
    }

    bool leave() override {
        if (users_ >= 0) {
            ::close(users_);
            users_ = -1;
        }
        const int probe = openUsers();
        // Without the file nobody can be counted: keep the change rather
        // than undo it under another user's feet.
        if (probe < 0) return false;
        const bool alone = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
        ::close(probe);
        if (alone) forget();
        return alone;
    }

    void forget() override { ::unlink(path(".use").c_str()); }

    bool joined() const override { return users_ >= 0; }

private:
    std::string path(const char* suffix) const { return folder_ + name_ + suffix; }
    int openUsers() const {
        return ::open(path(".users").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    }

    std::string folder_;
    std::string name_;
    std::unique_ptr<NamedMutex> mutex_;
    int users_ = -1;
};

}  // namespace

std::unique_ptr<ServiceSharing> makeFolderServiceSharing(const std::string& folder, const std::string& name) {
    return std::make_unique<FolderServiceSharing>(folder, name);
}

}  // namespace kto::platform
