/*
 * Connects to Unix stream sockets that are found by name in a per-user folder, and wraps each
 * descriptor in an object that closes it. The connect itself is non-blocking so that a busy
 * listener is reported at once; the socket is made blocking before it is handed out. Waiting for a
 * free slot is a loop over that same connect.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Pipe.h"

namespace kto::platform {

namespace {
// An environment variable that is set but empty counts as unset, so `dir` is never empty when
// back() is called.
std::string socketPath(const std::string& name) {
    std::string dir;
    if (const char* d = std::getenv("KTO_PIPE_DIR"); d && *d) dir = d;
    else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) dir = r;
    else dir = "/run/user/" + std::to_string(::getuid());
    if (dir.back() != '/') dir += '/';
    return dir + name;
}

class SocketConnection final : public PipeConnection {
public:
    // Takes over the descriptor: nobody else may close it afterwards.
    explicit SocketConnection(int fd) : fd_(fd) {}
    ~SocketConnection() override { ::close(fd_); }
    // send may take only part of the data, hence the loop. After an error some bytes may already
    // have gone out, so the whole message cannot simply be sent again.
    int write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // MSG_NOSIGNAL: a daemon that went away is an error, not SIGPIPE.
            const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return 0;
    }
    intptr_t nativeHandle() const override { return fd_; }

private:
    int fd_;
};

class LinuxPipe final : public Pipe {
public:
    int connect(const std::string& name, std::unique_ptr<PipeConnection>& out) override {
        // The name must be a single path component, or it would lead out of the socket folder.
        if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
        const std::string path = socketPath(name);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // Equal length is too long as well, because the copy includes the terminating zero.
        if (path.size() >= sizeof sa.sun_path) return ENAMETOOLONG;
        std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return errno;
        // Non-blocking connect: a full backlog answers EAGAIN (busy) at once.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            const int e = errno;
            ::close(fd);
            return e == EAGAIN ? kPipeBusy : e;
        }
        // Left non-blocking, a later write would fail with EAGAIN as soon as the socket's buffer
        // is full.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        out = std::make_unique<SocketConnection>(fd);
        return 0;
    }

    bool waitAvailable(const std::string& name, std::chrono::milliseconds limit) override {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + limit;
        // A limit of zero or less returns false without a single try.
        while (steady_clock::now() < deadline) {
            std::unique_ptr<PipeConnection> probe;
            const int e = connect(name, probe);
            if (e == 0) return true;  // a slot is free now (the probe is closed again)
            // Only a busy listener is worth waiting for; a missing socket or a refused connection
            // ends the wait at once.
            if (e != kPipeBusy) return false;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

    int duplicate(intptr_t handle, std::unique_ptr<PipeConnection>& out) override {
        // The new descriptor shares the same open socket and its flags, but each is closed on its
        // own, so either object may go first.
        const int fd = ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return errno;
        out = std::make_unique<SocketConnection>(fd);
        return 0;
    }
};
}  // namespace

std::unique_ptr<Pipe> makeLinuxPipe() { return std::make_unique<LinuxPipe>(); }

}  // namespace kto::platform
