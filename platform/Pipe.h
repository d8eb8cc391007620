#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// A message pipe to a local daemon. Linux: an AF_UNIX stream socket named
// "<dir>/<name>", dir = $KTO_PIPE_DIR, else $XDG_RUNTIME_DIR, else
// /run/user/<uid>. A daemon that is not there is an ordinary error (ENOENT or
// ECONNREFUSED), never a signal or a hang.
namespace kto::platform {

// Returned by connect when the daemon exists but accepts no more clients.
inline constexpr int kPipeBusy = 231;

class PipeConnection {
public:
    virtual ~PipeConnection() = default;
    // Writes all bytes; 0 or an errno value.
    virtual int write(const void* data, size_t size) = 0;
    // The descriptor behind the connection (-1 when there is none).
    virtual intptr_t nativeHandle() const = 0;
};

class Pipe {
public:
    virtual ~Pipe() = default;
    virtual int connect(const std::string& name, std::unique_ptr<PipeConnection>& out) = 0;
    // Waits at most `limit` for a busy pipe to take a client; false when it did not.
    virtual bool waitAvailable(const std::string& name, std::chrono::milliseconds limit) = 0;
    // A connection of our own over a copy of another module's descriptor.
    virtual int duplicate(intptr_t handle, std::unique_ptr<PipeConnection>& out) = 0;
};

Pipe& pipe();
Pipe* setPipe(Pipe* p);  // nullptr restores the default

std::unique_ptr<Pipe> makeLinuxPipe();
std::unique_ptr<Pipe> makeSimPipe();

// In-memory daemons: bytes written to a listening name are kept for tests.
class SimPipe final : public Pipe {
public:
    int connect(const std::string& name, std::unique_ptr<PipeConnection>& out) override;
    bool waitAvailable(const std::string& name, std::chrono::milliseconds limit) override;
    int duplicate(intptr_t handle, std::unique_ptr<PipeConnection>& out) override;

    void listen(const std::string& name);
    // The daemon goes away: open connections fail their next write.
    void close(const std::string& name);
    std::string received(const std::string& name) const;

    struct Server;

private:
    mutable std::mutex m_;
    std::map<std::string, std::shared_ptr<Server>> servers_;
};

}  // namespace kto::platform
