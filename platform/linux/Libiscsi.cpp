#include "platform/linux/Libiscsi.h"

#include <fcntl.h>
#include <iscsi/iscsi.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <list>
#include <memory>

#include "platform/Iscsi.h"
#include "platform/linux/ChapOnlyRelay.h"
#include "platform/linux/IscsiStatusMap.h"

namespace kto::platform::libiscsi {

namespace {

using Steady = std::chrono::steady_clock;

// Lets unique_ptr own the C context. Destroying it can still run callbacks for operations that
// have not ended, so whatever those callbacks point to must be alive at that moment.
struct ContextDeleter {
    void operator()(iscsi_context* c) const { iscsi_destroy_context(c); }
};
using Context = std::unique_ptr<iscsi_context, ContextDeleter>;

// The meeting point of one asynchronous call and the loop that waits for it: onDone fills it,
// Session::wait watches `done`. `targets` is set for a discovery only and tells onDone that the
// data it gets is a target list.
struct Waiter {
    bool done = false;
    int status = 0;
    std::vector<Target>* targets = nullptr;  // a discovery's answer goes here
    std::string note;                        // what of it was left out
};

// A discovery's list lives only while the callback runs: it is copied here,
// no further than a little past the caps (enough to say they were passed).
void copyTargets(const iscsi_discovery_address* list, Waiter& w) {
    std::vector<AnsweredTarget> answer;
    // The `<=` lets one entry more than the cap through, so at most 1025 targets are copied. That
    // one extra is how takeAnswer sees that the cap was passed; the addresses below work the same
    // way with 65.
    for (auto* a = list; a && answer.size() <= kMaxTargets; a = a->next) {
        AnsweredTarget t;
        t.name = a->target_name ? a->target_name : "";
        for (auto* p = a->portals; p && t.addresses.size() <= kMaxAddressesPerTarget; p = p->next)
            if (p->portal) t.addresses.emplace_back(p->portal);
        answer.push_back(std::move(t));
    }
    w.note = takeAnswer(answer, *w.targets);
}

// The callback for every operation here. `done` is set whatever the status, so a failed operation
// also ends the wait, and callers must check `status` themselves. The list is read only on a good
// status.
void onDone(iscsi_context*, int status, void* data, void* self) {
    auto* w = static_cast<Waiter*>(self);
    w->done = true;
    w->status = status;
    if (w->targets && status == SCSI_STATUS_GOOD) copyTargets(static_cast<const iscsi_discovery_address*>(data), *w);
}

std::string portalText(const std::string& address, uint16_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Whole seconds are written as seconds: 5000 ms gives "5 s", 1500 ms gives "1500 ms".
std::string durationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// Whether the portal takes a TCP connection before the deadline, in words a
// person can act on ("connection refused by …", "no answer from …"): what
// libiscsi reports of a failed connect only names its own internals. Empty
// when it does.
std::string reachability(const std::string& address, uint16_t port, const std::string& portal,
                         Steady::time_point deadline, std::chrono::milliseconds limit) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found); e != 0)
        return "cannot find the address of " + address + ": " + ::gai_strerror(e);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    // The answer if no address gives a clearer one; a later address that fails with a real error
    // replaces it.
    std::string why = "no answer from " + portal + " within " + durationText(limit);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and the poll below can hold the attempt to
        // the deadline.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) return std::string("cannot open a socket: ") + std::strerror(errno);
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            // An interrupted connect goes on in the background just like one in progress, so both
            // are waited for in the same way.
            while (error == EINPROGRESS || error == EINTR) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
                if (left.count() <= 0) break;
                pollfd p{fd, POLLOUT, 0};
                const int r = ::poll(&p, 1, static_cast<int>(left.count()));
                // The time left is worked out anew on each round, so signals cannot stretch the
                // wait beyond the deadline.
                if (r < 0 && errno == EINTR) continue;
                // On a timeout `error` keeps its pending value, which the checks after the loop
                // take as no answer.
                if (r <= 0) break;
                socklen_t len = sizeof error;
                // A writable socket only says that the attempt has ended; SO_ERROR says how, with
                // 0 for a connection.
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                break;
            }
        }
        ::close(fd);
        if (error == 0) return {};
        if (error == ECONNREFUSED) return "connection refused by " + portal;
        if (error != EINPROGRESS && error != EINTR) why = "cannot reach " + portal + ": " + std::strerror(error);
    }
    return why;
}

class Session {
public:
    Session(const std::string& initiatorName, const std::string& address, uint16_t port,
            std::chrono::milliseconds limit)
        : address_(address), port_(port), portal_(portalText(address, port)), deadline_(Steady::now() + limit),
          limit_(limit) {
        ctx_.reset(iscsi_create_context(initiatorName.c_str()));
    }

    Outcome setUp(iscsi_session_type type, const std::string* target, const Chap* chap) {
        if (!ctx_) return {iscsi::kOutOfMemory, "cannot create an iSCSI context for " + portal_};
        iscsi_set_session_type(ctx_.get(), type);
        iscsi_set_header_digest(ctx_.get(), ISCSI_HEADER_DIGEST_NONE);
        if (target && iscsi_set_targetname(ctx_.get(), target->c_str()) != 0)
            return {iscsi::kInvalidArgument, "target name refused: " + *target};
        if (chap && iscsi_set_initiator_username_pwd(ctx_.get(), chap->user.c_str(), chap->secret.c_str()) != 0)
            return {iscsi::kInvalidArgument, "CHAP credentials refused for " + portal_};
        if (chap && !chap->targetUser.empty() &&
            iscsi_set_target_username_pwd(ctx_.get(), chap->targetUser.c_str(), chap->targetSecret.c_str()) != 0)
            return {iscsi::kInvalidArgument, "the target's CHAP account was refused for " + portal_};
        chap_ = chap != nullptr;
        return {};
    }

    // Connects and logs in; a failed login is mapped from the target's status.
    Outcome logIn() {
        if (const std::string why = reachability(address_, port_, portal_, deadline_, limit_); !why.empty())
            return {iscsi::kConnectionFailed, why};
        // With credentials, libiscsi's offer of CHAP or none goes through
        // a relay that offers the target CHAP alone.
        std::string through = portal_;
        if (chap_) {
            relay_ = std::make_unique<ChapOnlyRelay>();
            if (const std::string why = relay_->listen(); !why.empty()) return {iscsi::kConnectionFailed, why};
            through = relay_->localPortal();
        }
        Waiter& connected = newWaiter();
        if (iscsi_connect_async(ctx_.get(), through.c_str(), onDone, &connected) != 0 || !wait(connected) ||
            connected.status != SCSI_STATUS_GOOD)
            return {iscsi::kConnectionFailed, "cannot connect to portal " + portal_ + ": " + lastError()};
        Waiter& loggedIn = newWaiter();
        if (iscsi_login_async(ctx_.get(), onDone, &loggedIn) != 0 || !wait(loggedIn) ||
            loggedIn.status != SCSI_STATUS_GOOD)
            return loginFailure();
        return {};
    }

    Outcome discover(std::vector<Target>& out, std::string& left) {
        Waiter& answered = newWaiter();
        answered.targets = &out;
        if (iscsi_discovery_async(ctx_.get(), onDone, &answered) != 0 || !wait(answered) ||
            answered.status != SCSI_STATUS_GOOD) {
            answered.targets = nullptr;  // an answer after the give-up is no one's
            return {iscsi::kConnectionFailed, "SendTargets to portal " + portal_ + " failed: " + lastError()};
        }
        if (!answered.note.empty()) left = "portal " + portal_ + " answered " + answered.note;
        return {};
    }

    // The answer is already in hand: a target slow to confirm the logout
    // costs at most half a second before the connection is simply closed.
    void logOut() {
        Waiter& done = newWaiter();
        // The minimum only ever shortens the deadline. With 200 ms left the logout gets 200 ms,
        // with 10 s left it gets 500 ms.
        deadline_ = std::min(deadline_, Steady::now() + std::chrono::milliseconds(500));
        if (iscsi_logout_async(ctx_.get(), onDone, &done) == 0) wait(done);
    }

private:
    // libiscsi holds each callback's Waiter until its PDU ends, and for an
    // operation given up on (a logout that timed out) that is when the
    // context is destroyed, which reports it cancelled: so every Waiter lives
    // as long as the context.
    Waiter& newWaiter() { return waiters_.emplace_back(); }

    bool wait(Waiter& w) {
        while (!w.done) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Steady::now());
            if (left.count() <= 0) {
                timedOut_ = true;
                return false;
            }
            std::vector<pollfd> fds{{iscsi_get_fd(ctx_.get()), static_cast<short>(iscsi_which_events(ctx_.get())), 0}};
            if (relay_) relay_->addPollFds(fds);
            const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (r < 0 && errno != EINTR) return false;
            if (relay_ && r > 0 && !relay_->service(fds, 1, address_, port_) && !relay_->error().empty()) {
                refused_ = relay_->error();
                return false;
            }
            if (iscsi_service(ctx_.get(), r > 0 ? fds[0].revents : 0) != 0) return w.done;
        }
        return true;
    }

    std::string lastError() const {
        // After a timeout libiscsi may have no error of its own to tell, so the passed deadline is
        // named first.
        if (timedOut_) return "no answer from " + portal_ + " within " + durationText(limit_);
        const char* e = iscsi_get_error(ctx_.get());
        return e && *e ? e : "no reason given";
    }

    // libiscsi words a refused login as "... Status: <text>(<class<<8|detail>)".
    Outcome loginFailure() const {
        if (!refused_.empty()) return {iscsi::kAuthenticationFailure, "portal " + portal_ + ": " + refused_};
        const std::string e = lastError();
        const size_t at = e.find("Status: ");
        const size_t open = e.rfind('(');
        if (at != std::string::npos && open != std::string::npos && open > at) {
            const int code = std::atoi(e.c_str() + open + 1);
            const auto m = iscsi_map::fromLoginStatus(code);
            // Without credentials there were none to refuse: the target wants some.
            if (m.status == iscsi::kAuthenticationFailure && !chap_)
                return {m.status, "the target requires CHAP authentication and no CHAP credentials were given "
                                  "(portal " + portal_ + ")"};
            if (m.status != iscsi::kSuccess)
                return {m.status, std::string(m.meaning) + " (portal " + portal_ + ": " + e + ")"};
        }
        return {timedOut_ ? iscsi::kConnectionFailed : iscsi::kLoginFailed,
                "login at portal " + portal_ + " failed: " + e};
    }

    std::string address_;
    uint16_t port_;
    std::string portal_;
    bool chap_ = false;
    Steady::time_point deadline_;
    std::chrono::milliseconds limit_;
    bool timedOut_ = false;
    std::string refused_;  // why the relay ended the login
    std::list<Waiter> waiters_;  // before ctx_, so the context goes first
    std::unique_ptr<ChapOnlyRelay> relay_;  // before ctx_: libiscsi's socket to it closes first
    Context ctx_;
};

}  // namespace

bool parseTargetAddress(const std::string& text, TargetAddress& out) {
    std::string rest = text;
    const size_t comma = rest.rfind(',');
    int tpgt = 1;
    if (comma != std::string::npos) {
        const std::string t = rest.substr(comma + 1);
        // Five digits at most keeps stoi from overflowing; 70000 still gets through and is refused
        // by the range check.
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        tpgt = std::stoi(t);
        if (tpgt > 65535) return false;
        rest.resize(comma);
    }
    std::string host;
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return false;
            portText = rest.substr(close + 2);
        }
    } else {
        const size_t colon = rest.rfind(':');
        // Exactly one colon separates host and port. With more than one the text is taken as a
        // bare IPv6 address, whose last group must not be read as a port.
        if (colon != std::string::npos && rest.find(':') == colon) {
            host = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
        } else {
            host = rest;  // no port, or a bare IPv6 address
        }
    }
    unsigned long port = 3260;
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return false;
        port = std::stoul(portText);
    }
    if (host.empty() || port == 0 || port > 65535) return false;
    out = {host, static_cast<uint16_t>(port), tpgt};
    return true;
}

std::string takeAnswer(const std::vector<AnsweredTarget>& answer, std::vector<Target>& targets) {
    std::string note;
    // Targets beyond the cap are dropped, and `cut` below counts only among those taken. The
    // targets are appended, so what the caller's vector already holds stays.
    const size_t take = std::min(answer.size(), kMaxTargets);
    if (answer.size() > kMaxTargets)
        note = "more than " + std::to_string(kMaxTargets) + " targets: only the first " + std::to_string(kMaxTargets) +
               " are taken";
    size_t cut = 0;
    for (size_t i = 0; i < take; ++i) {
        Target t;
        t.name = answer[i].name;
        const auto& texts = answer[i].addresses;
        if (texts.size() > kMaxAddressesPerTarget) ++cut;
        for (size_t k = 0; k < std::min(texts.size(), kMaxAddressesPerTarget); ++k)
            if (TargetAddress a; parseTargetAddress(texts[k], a)) t.addresses.push_back(a);
        targets.push_back(std::move(t));
    }
    if (cut) {
        if (!note.empty()) note += "; ";
        note += std::to_string(cut) + (cut == 1 ? " target" : " targets") + " with more than " +
                std::to_string(kMaxAddressesPerTarget) + " portal addresses: only the first " +
                std::to_string(kMaxAddressesPerTarget) + " of each are taken";
    }
    return note;
}

Outcome discover(const std::string& initiatorName, const std::string& address, uint16_t port, const Chap* chap,
                 std::chrono::milliseconds limit, std::vector<Target>& targets, std::string& left) {
    Session s(initiatorName, address, port, limit);
    Outcome o = s.setUp(ISCSI_SESSION_DISCOVERY, nullptr, chap);
    if (o.status == 0) o = s.logIn();
    if (o.status == 0) o = s.discover(targets, left);
    // Only a session that got this far logs out. After a failure the destructor just closes the
    // connection, so no time is spent on a farewell.
    if (o.status == 0) s.logOut();
    return o;
}

Outcome checkLogin(const std::string& initiatorName, const std::string& address, uint16_t port,
                   const std::string& target, const Chap* chap, std::chrono::milliseconds limit) {
    Session s(initiatorName, address, port, limit);
    // The target is passed by pointer because a discovery session has none and passes nullptr.
    Outcome o = s.setUp(ISCSI_SESSION_NORMAL, &target, chap);
    if (o.status == 0) o = s.logIn();
    if (o.status == 0) s.logOut();
    return o;
}

}  // namespace kto::platform::libiscsi
