/*
 * In-memory pipes that collect what clients write. A name maps to a shared Server, and each
 * connection holds that Server directly, so it outlives changes to the map. Where both locks are
 * needed, the pipe's m_ is taken before the server's m; a connection's write takes only the
 * latter, and gives EPIPE once the server is closed.
 */
#include <cerrno>

#include "platform/Pipe.h"

namespace kto::platform {

struct SimPipe::Server {
    std::mutex m;
    bool open = true;
    std::string received;
};

namespace {
class SimConnection final : public PipeConnection {
public:
    explicit SimConnection(std::shared_ptr<SimPipe::Server> s) : s_(std::move(s)) {}
    int write(const void* data, size_t size) override {
        std::lock_guard<std::mutex> g(s_->m);
        if (!s_->open) return EPIPE;
        s_->received.append(static_cast<const char*>(data), size);
        return 0;
    }
    intptr_t nativeHandle() const override { return -1; }

private:
    std::shared_ptr<SimPipe::Server> s_;
};
}  // namespace

int SimPipe::connect(const std::string& name, std::unique_ptr<PipeConnection>& out) {
    std::lock_guard<std::mutex> g(m_);
    auto it = servers_.find(name);
    if (it == servers_.end()) return ENOENT;
    {
        std::lock_guard<std::mutex> s(it->second->m);
        // A closed server stays in the map, so it refuses, while a name never listened on gives
        // ENOENT.
        if (!it->second->open) return ECONNREFUSED;
    }
    out = std::make_unique<SimConnection>(it->second);
    return 0;
}

// Returns at once, without waiting out the limit.
bool SimPipe::waitAvailable(const std::string&, std::chrono::milliseconds) { return false; }

int SimPipe::duplicate(intptr_t, std::unique_ptr<PipeConnection>&) { return EBADF; }

void SimPipe::listen(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    // Replaces any earlier server under this name: older connections still write to the old one,
    // and received() starts empty again.
    servers_[name] = std::make_shared<Server>();
}

void SimPipe::close(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    auto it = servers_.find(name);
    if (it == servers_.end()) return;
    std::lock_guard<std::mutex> s(it->second->m);
    it->second->open = false;
    // The received bytes stay readable; a new listen starts a fresh daemon.
}

std::string SimPipe::received(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = servers_.find(name);
    if (it == servers_.end()) return {};
    std::lock_guard<std::mutex> s(it->second->m);
    return it->second->received;
}

std::unique_ptr<Pipe> makeSimPipe() { return std::make_unique<SimPipe>(); }

}  // namespace kto::platform
