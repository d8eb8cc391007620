#include "platform/linux/Libiscsi.h"

#include <iscsi/iscsi.h>
#include <poll.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Iscsi.h"
#include "platform/linux/IscsiStatusMap.h"

namespace kto::platform::libiscsi {

namespace {

using Steady = std::chrono::steady_clock;

struct ContextDeleter {
    void operator()(iscsi_context* c) const { iscsi_destroy_context(c); }
};
using Context = std::unique_ptr<iscsi_context, ContextDeleter>;

struct Waiter {
    bool done = false;
    int status = 0;
    std::vector<Target>* targets = nullptr;  // a discovery's answer goes here
};

// A discovery's list lives only while the callback runs: it is copied here.
void copyTargets(const iscsi_discovery_address* list, std::vector<Target>& out) {
    for (auto* a = list; a; a = a->next) {
        Target t;
        t.name = a->target_name ? a->target_name : "";
        for (auto* p = a->portals; p; p = p->next) {
            TargetAddress ta;
            if (p->portal && parseTargetAddress(p->portal, ta)) t.addresses.push_back(ta);
        }
        out.push_back(std::move(t));
    }
}

void onDone(iscsi_context*, int status, void* data, void* self) {
    auto* w = static_cast<Waiter*>(self);
    w->done = true;
    w->status = status;
    if (w->targets && status == SCSI_STATUS_GOOD) copyTargets(static_cast<const iscsi_discovery_address*>(data), *w->targets);
}

std::string portalText(const std::string& address, uint16_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

class Session {
public:
    Session(const std::string& initiatorName, const std::string& address, uint16_t port,
            std::chrono::milliseconds limit)
        : portal_(portalText(address, port)), deadline_(Steady::now() + limit), limit_(limit) {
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
        return {};
    }

    // Connects and logs in; a failed login is mapped from the target's status.
    Outcome logIn() {
        Waiter connected;
        if (iscsi_connect_async(ctx_.get(), portal_.c_str(), onDone, &connected) != 0 || !wait(connected) ||
            connected.status != SCSI_STATUS_GOOD)
            return {iscsi::kConnectionFailed, "cannot connect to portal " + portal_ + ": " + lastError()};
        Waiter loggedIn;
        if (iscsi_login_async(ctx_.get(), onDone, &loggedIn) != 0 || !wait(loggedIn) ||
            loggedIn.status != SCSI_STATUS_GOOD)
            return loginFailure();
        return {};
    }

    Outcome discover(std::vector<Target>& out) {
        Waiter answered;
        answered.targets = &out;
        if (iscsi_discovery_async(ctx_.get(), onDone, &answered) != 0 || !wait(answered) ||
            answered.status != SCSI_STATUS_GOOD)
            return {iscsi::kConnectionFailed, "SendTargets to portal " + portal_ + " failed: " + lastError()};
        return {};
    }

    // The answer is already in hand: a target slow to confirm the logout
    // costs at most half a second before the connection is simply closed.
    void logOut() {
        Waiter done;
        deadline_ = std::min(deadline_, Steady::now() + std::chrono::milliseconds(500));
        if (iscsi_logout_async(ctx_.get(), onDone, &done) == 0) wait(done);
    }

private:
    bool wait(Waiter& w) {
        while (!w.done) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Steady::now());
            if (left.count() <= 0) {
                timedOut_ = true;
                return false;
            }
            pollfd p{iscsi_get_fd(ctx_.get()), static_cast<short>(iscsi_which_events(ctx_.get())), 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (r < 0 && errno != EINTR) return false;
            if (iscsi_service(ctx_.get(), r > 0 ? p.revents : 0) != 0) return w.done;
        }
        return true;
    }

    std::string lastError() const {
        if (timedOut_) return "no answer within " + std::to_string(limit_.count()) + " ms";
        const char* e = iscsi_get_error(ctx_.get());
        return e && *e ? e : "no reason given";
    }

    // libiscsi words a refused login as "... Status: <text>(<class<<8|detail>)".
    Outcome loginFailure() const {
        const std::string e = lastError();
        const size_t at = e.find("Status: ");
        const size_t open = e.rfind('(');
        if (at != std::string::npos && open != std::string::npos && open > at) {
            const int code = std::atoi(e.c_str() + open + 1);
            const auto m = iscsi_map::fromLoginStatus(code);
            if (m.status != iscsi::kSuccess)
                return {m.status, std::string(m.meaning) + " (portal " + portal_ + ": " + e + ")"};
        }
        return {timedOut_ ? iscsi::kConnectionFailed : iscsi::kLoginFailed,
                "login at portal " + portal_ + " failed: " + e};
    }

    std::string portal_;
    Steady::time_point deadline_;
    std::chrono::milliseconds limit_;
    bool timedOut_ = false;
    Context ctx_;
};

}  // namespace

bool parseTargetAddress(const std::string& text, TargetAddress& out) {
    std::string rest = text;
    const size_t comma = rest.rfind(',');
    int tpgt = 1;
    if (comma != std::string::npos) {
        const std::string t = rest.substr(comma + 1);
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        tpgt = std::stoi(t);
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

Outcome discover(const std::string& initiatorName, const std::string& address, uint16_t port, const Chap* chap,
                 std::chrono::milliseconds limit, std::vector<Target>& targets) {
    Session s(initiatorName, address, port, limit);
    Outcome o = s.setUp(ISCSI_SESSION_DISCOVERY, nullptr, chap);
    if (o.status == 0) o = s.logIn();
    if (o.status == 0) o = s.discover(targets);
    if (o.status == 0) s.logOut();
    return o;
}

Outcome checkLogin(const std::string& initiatorName, const std::string& address, uint16_t port,
                   const std::string& target, const Chap* chap, std::chrono::milliseconds limit) {
    Session s(initiatorName, address, port, limit);
    Outcome o = s.setUp(ISCSI_SESSION_NORMAL, &target, chap);
    if (o.status == 0) o = s.logIn();
    if (o.status == 0) s.logOut();
    return o;
}

}  // namespace kto::platform::libiscsi
