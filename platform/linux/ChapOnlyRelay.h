#pragma once
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

// Stands between libiscsi and a portal for a login with CHAP credentials.
// libiscsi offers "AuthMethod=CHAP,None", so a target may choose no
// authentication at all (and, with mutual CHAP, never prove itself): the
// relay offers the target CHAP alone and ends the login when the target's
// answer names another method. Every other byte passes as it is.
namespace kto::platform::libiscsi {

// The login request's text with "AuthMethod=…" cut down to CHAP; the text
// is a run of NUL-ended "key=value" pairs. Unchanged when it offers no CHAP.
std::string chapOnlyOffer(const std::string& text);
// The method a login response's text chose ("" when it names none).
std::string chosenAuthMethod(const std::string& text);

class ChapOnlyRelay {
public:
    ChapOnlyRelay() = default;
    ~ChapOnlyRelay();
    ChapOnlyRelay(const ChapOnlyRelay&) = delete;
    ChapOnlyRelay& operator=(const ChapOnlyRelay&) = delete;

    // Listens on a loopback port for libiscsi; "" or why not.
    std::string listen();
    // "127.0.0.1:PORT", for libiscsi to connect to.
    std::string localPortal() const;
    // The descriptors to wait on, after libiscsi's own.
    void addPollFds(std::vector<pollfd>& fds) const;
    // Moves what is ready; `fds` as addPollFds filled them (from `first` on).
    // False when the relay ended: error() says why (empty: a side closed).
    bool service(const std::vector<pollfd>& fds, size_t first, const std::string& address, uint16_t port);
    const std::string& error() const { return error_; }

private:
    bool forward(int from, int to, std::string& buffer, bool fromInitiator);
    int listener_ = -1;
    int initiator_ = -1;
    int target_ = -1;
    uint16_t port_ = 0;
    std::string toTarget_, toInitiator_;  // PDU bytes not yet whole
    std::string error_;
};

}  // namespace kto::platform::libiscsi
