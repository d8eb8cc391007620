#pragma once
// A scripted iSCSI portal on loopback that answers one discovery session
// (login, SendTargets=All, logout) with a fixed text: enough to send the
// initiator target names a real target would never accept.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kto::test {

class SendTargetsResponder {
public:
    // `answer`: "key=value" pairs separated by '\0', as the text response carries them.
    explicit SendTargetsResponder(std::string answer);
    ~SendTargetsResponder();
    uint16_t port() const { return port_; }

private:
    void serve();
    std::string answer_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kto::test
