#include "tools/ktoconfig/connect/ConnectRun.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/HostAdapter.h"
#include "host/HostConfig.h"
#include "host/IscsiMgr.h"
#include "host/component/MultipathConf.h"
#include "platform/Adapters.h"
#include "platform/Iscsi.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/connect/ConnectOutput.h"
#include "tools/ktoconfig/connect/HostState.h"
#include "tools/ktoconfig/output/HostOutput.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli::connect {

using platform::fromUtf8;
namespace iscsi = platform::iscsi;

namespace {

std::string multipathConfPath() {
    const char* conf = std::getenv("KTO_MULTIPATH_CONF");
    return conf && conf[0] == '/' ? conf : "/etc/multipath.conf";
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::wstring multipathTarget() {
    std::string vendor = kScsiVendor;
    vendor.resize(8, ' ');
    return fromUtf8(vendor + kScsiProduct);
}

std::wstring loginMessage(uint32_t status) {
    return status == 0 ? std::wstring() : iscsiStatusMessage(status);
}

}  // namespace

bool RunOutcome::changed() const {
    for (const auto& s : steps)
        if (s.changed) return true;
    return false;
}

std::optional<MultipathPlan> planMultipath(const std::string& name) {
    MultipathPlan m;
    m.policy = com::groupingPolicyOf(name);
    if (m.policy < 0) return std::nullopt;
    com::MultipathTarget t{kScsiVendor, kScsiProduct};
    com::setDevicePolicy("", t, com::groupingPolicyName(m.policy), m.device);
    // What the file holds now decides whether a run would change it.
    const std::string current = readAll(multipathConfPath());
    std::string updated;
    m.write = !com::setDevicePolicy(current, t, com::groupingPolicyName(m.policy), updated).empty() ||
              updated != current;
    return m;
}

RunOutcome runPlan(Plan& plan, const std::vector<Session>& sessions, const std::optional<MultipathPlan>& mp,
                   const LoginCredentials& who, const std::function<void(const Step&)>& onStep) {
    RunOutcome run;
    const auto step = [&](Step s) {
        if (onStep) onStep(s);
        run.ok = run.ok && s.status == 0;
        run.steps.push_back(std::move(s));
    };
    // 1. The portals the initiator does not know yet.
    for (auto& p : plan.portals) {
        if (p.known) continue;
        std::wstring message;
        const int32_t code = _AddIscsiTargetPortal(fromUtf8(p.portal.address), p.portal.port, message);
        const uint32_t status = static_cast<uint32_t>(code);
        step({"add-portal", "", portalText(p.portal), "", status, code == 0 ? "" : hostFailureText(code, message),
              code == 0});
    }
    // 2. The targets behind them, and the logins they call for now.
    {
        CIscsiMgr mgr;
        const uint32_t status = mgr.RefreshTargets();
        const std::wstring message = loginMessage(status);
        plan.targets = planLogins(plan.portals, knownTargets(false), sessions);
        size_t count = plan.targets.size();
        step({"refresh", "", "", "", status,
              status == 0 ? std::to_string(count) + " target path(s) of the array known" : safeText(message), false});
    }
    // 3. One login per target, portal and adapter, persistent.
    size_t logins = 0;
    for (const auto& t : plan.targets)
        for (const auto& l : t.logins) logins += l.present ? 0 : 1;
    std::optional<Countdown> wait;
    if (logins > 0)
        wait.emplace("Logging in over " + std::to_string(logins) + " path(s)",
                     static_cast<uint32_t>(logins) * CIscsiMgr::kLoginAttempts * CIscsiMgr::kRetryWaitMs / 1000);
    for (const auto& t : plan.targets) {
        for (const auto& l : t.logins) {
            if (l.present) continue;
            CIscsiMgr mgr;
            // The target's refusal (CHAP) comes back the same on a retry.
            mgr.setLoginRetries(LoginRetries::NotRefusals);
            if (!who.targetUser.empty()) mgr.SetTargetCredentials(fromUtf8(who.targetUser), who.targetSecret);
            const IktoHostAdapterList one{
                std::make_shared<CktoHostAdapter>(fromUtf8(l.adapter.address), L"", l.adapter.port, platform::kFamilyIPv4)};
            const uint32_t status =
                mgr.DoMPIOLogin(fromUtf8(t.name), fromUtf8(t.portal.address), one, fromUtf8(who.user), who.secret);
            std::string message = safeText(loginMessage(status));
            if (status == iscsi::kServiceNotActive) {
                // The target took the login; only this host cannot hold the
                // session now. The persistent login makes it at the next start.
                IscsiLoginSettings settings(fromUtf8(who.user), who.secret, fromUtf8(who.targetUser), who.targetSecret);
                const platform::IscsiTargetPortal portal{L"", fromUtf8(t.portal.address), t.portal.port};
                platform::IscsiSessionId sid;
                platform::IscsiConnectionId cid;
                if (settings.usable() &&
                    mgr.ArvLoginIScsiTarget(fromUtf8(t.name), l.adapter.port, &portal, settings.options(), true, sid, cid) == 0)
                    message += "; the login is recorded as persistent and is made at the host's next start";
            }
            step({"login", t.name, portalText(t.portal), l.adapter.name, status, message, status == 0});
        }
    }
    wait.reset();
    // 4. Multipath, when asked.
    if (mp) {
        const std::string path = multipathConfPath();
        const std::string before = readAll(path);
        std::wstring message;
        const int32_t code = _ConfigureMPIO(multipathTarget(), mp->policy, message);
        step({"multipath", std::string(kScsiVendor) + " " + kScsiProduct, "", "", static_cast<uint32_t>(code),
              code == 0 ? "" : hostFailureText(code, message), code == 0 && readAll(path) != before});
    }
    return run;
}

}  // namespace kto::cli::connect
