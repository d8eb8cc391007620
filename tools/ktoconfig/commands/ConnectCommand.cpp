// ktoconfig connect: joins a configured array to this host — the portals of
// its fault domains, logins over the adapters that reach them, multipath —
// with the plan shown first.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostConfig.h"
#include "host/IscsiMgr.h"
#include "host/component/MultipathConf.h"
#include "model/TarnelArray.h"
#include "host/HostAdapter.h"
#include "platform/Adapters.h"
#include "platform/Iscsi.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/connect/ConnectPlan.h"
#include "tools/ktoconfig/connect/HostState.h"
#include "tools/ktoconfig/arrays/PortalRecord.h"
#include "tools/ktoconfig/input/Settings.h"
#include "tools/ktoconfig/input/PasswordInput.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/HostOutput.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

using json = nlohmann::json;
using platform::fromUtf8;
namespace iscsi = platform::iscsi;
using namespace connect;

// How the array's logical units name themselves to the host's multipath layer.
const char* const kScsiVendor = "KTO";
const char* const kScsiProduct = "ARRAY";

struct ConnectOptions {
    std::string array;
    LookupOptions lookup;
    bool dryRun = false;
    bool discoverTargets = false;
    std::string user;
    std::string secretFile;
    SecretArgument secretArgument{"the CHAP secret", "--secret-file"};
    std::string targetUser;  // mutual CHAP: the target's own account
    std::string targetSecretFile;
    bool targetSecretStdin = false;  // the target's secret on the line after the host's
    std::string settings;    // the record the portals are checked against
    bool acceptNew = false;
    std::string multipath;
    bool json = false;
    bool jsonLines = false;
};

std::string text(const std::wstring& w) { return safeText(w); }
std::string portalText(const PortalRef& p) { return p.address + ":" + std::to_string(p.port); }

std::string hexOf(uint32_t status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return buf;
}

// ---- multipath --------------------------------------------------------------

struct MultipathPlan {
    int32_t policy = -1;
    std::string device;  // the section that would be written
    bool write = true;   // the file does not hold it so yet
};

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

// ---- output -----------------------------------------------------------------

struct Step {
    std::string step, target, portal, adapter;
    uint32_t status = 0;
    std::string message;
    bool changed = false;
};

json stepJson(const Step& s) {
    return {{"step", s.step},       {"target", s.target}, {"portal", s.portal}, {"adapter", s.adapter},
            {"status", static_cast<int32_t>(s.status)}, {"hex", hexOf(s.status)}, {"message", s.message},
            {"changed", s.changed}};
}

void emit(const json& line) { printEventLine(line); }

json planJson(const std::string& array, bool dryRun, const Plan& plan, const std::optional<MultipathPlan>& mp,
              bool ok = true) {
    json j = {{"array", array}, {"dryRun", dryRun}, {"changed", false}, {"ok", ok},
              {"portalRecord", {{"source", plan.recordSource}, {"description", plan.recordDescription}}}};
    j["portals"] = json::array();
    for (const auto& p : plan.portals) {
        json adapters = json::array(), addresses = json::array();
        for (const auto& a : p.adapters) {
            adapters.push_back(a.name);
            addresses.push_back(a.address);
        }
        j["portals"].push_back({{"address", p.portal.address}, {"port", p.portal.port}, {"subnet", p.subnet},
                                {"state", p.known ? "known" : "add"}, {"adapters", adapters},
                                {"adapterAddresses", addresses}});
    }
    j["unreachable"] = json::array();
    for (const auto& u : plan.unreachable)
        j["unreachable"].push_back({{"address", u.portal.address}, {"port", u.portal.port}, {"reason", u.reason}});
    j["targets"] = json::array();
    for (const auto& t : plan.targets) {
        json logins = json::array();
        for (const auto& l : t.logins)
            logins.push_back({{"adapter", l.adapter.name}, {"address", l.adapter.address},
                              {"state", l.present ? "present" : "login"}});
        j["targets"].push_back({{"name", t.name}, {"portal", portalText(t.portal)}, {"logins", logins}});
    }
    j["multipath"] = mp ? json{{"write", mp->write}, {"policy", mp->policy},
                               {"policyName", com::groupingPolicyName(mp->policy)}, {"device", mp->device}}
                        : json(nullptr);
    j["steps"] = json::array();
    return j;
}

void printPlan(const std::string& array, const Plan& plan, const std::optional<MultipathPlan>& mp, bool dryRun,
               bool targetsAsked) {
    std::cout << "Plan for array " << array << (dryRun ? " (dry run: nothing is changed)" : "") << ":\n";
    std::cout << "Portals checked against " << plan.recordDescription << ".\n";
    Table portals({"PORTAL", "STATE", "SUBNET", "ADAPTERS"});
    for (const auto& p : plan.portals) {
        std::string adapters;
        for (const auto& a : p.adapters) adapters += (adapters.empty() ? "" : ", ") + a.name + " (" + a.address + ")";
        portals.add({portalText(p.portal), p.known ? "known" : "add", p.subnet, adapters});
    }
    if (!portals.empty()) portals.print(std::cout);
    for (const auto& u : plan.unreachable)
        std::cout << "Not reachable from this host: " << portalText(u.portal) << ": " << u.reason << "\n";
    Table logins({"TARGET", "PORTAL", "ADAPTER", "STATE"});
    for (const auto& t : plan.targets)
        for (const auto& l : t.logins) logins.add({t.name, portalText(t.portal), l.adapter.name, l.present ? "present" : "login"});
    if (!logins.empty()) {
        std::cout << "\n";
        logins.print(std::cout);
    } else if (!plan.portals.empty()) {
        std::cout << "\nTargets: " << (targetsAsked ? "none known through these portals yet"
                                                   : "found when the portals are added (ask now with --discover-targets)")
                  << ".\n";
    }
    if (mp) std::cout << "\nMultipath: the device section for policy " << mp->policy << ":\n" << mp->device;
    std::cout.flush();  // the plan before the progress of the steps
}

// ---- the run ------------------------------------------------------------------

class Run {
public:
    explicit Run(const ConnectOptions& o) : o_(o) {}

    void step(Step s) {
        if (o_.jsonLines) {
            json line = stepJson(s);
            line["event"] = "step";
            emit(line);
        }
        steps_.push_back(std::move(s));
    }
    const std::vector<Step>& steps() const { return steps_; }

private:
    const ConnectOptions& o_;
    std::vector<Step> steps_;
};

std::wstring loginMessage(uint32_t status) {
    return status == 0 ? std::wstring() : iscsiStatusMessage(status);
}

int runConnect(const ConnectOptions& o) {
    if (o.secretArgument.refused()) return kExitUsage;
    if (!o.targetUser.empty() && o.user.empty()) {
        printError("--target-user needs --user: the target proves itself in answer to this host's own CHAP login");
        return kExitUsage;
    }
    if (!o.targetSecretFile.empty() && o.targetSecretStdin) {
        printError("--target-secret-file and --target-secret-stdin both name the target's secret: give one");
        return kExitUsage;
    }
    const bool targetSecretGiven = !o.targetSecretFile.empty() || o.targetSecretStdin;
    if (o.targetUser.empty() == targetSecretGiven) {
        printError("--target-user and --target-secret-file (or --target-secret-stdin) go together: the target's "
                   "CHAP account is both");
        return kExitUsage;
    }
    std::optional<MultipathPlan> mp;
    if (!o.multipath.empty()) {
        MultipathPlan m;
        m.policy = com::groupingPolicyOf(o.multipath);
        if (m.policy < 0) {
            printError("--multipath: \"" + safeText(o.multipath) + "\" is not " + com::groupingPolicyList());
            return kExitUsage;
        }
        com::MultipathTarget t{kScsiVendor, kScsiProduct};
        com::setDevicePolicy("", t, com::groupingPolicyName(m.policy), m.device);
        // What the file holds now decides whether a run would change it.
        const std::string current = readAll(multipathConfPath());
        std::string updated;
        m.write = !com::setDevicePolicy(current, t, com::groupingPolicyName(m.policy), updated).empty() ||
                  updated != current;
        mp = m;
    }
    // The secrets are read before anything is asked of the array or the host.
    std::wstring secret;
    std::wstring targetSecret;
    struct Wipe {
        std::wstring& s;
        ~Wipe() { wipeText(s); }
    } wipe{secret}, wipeTarget{targetSecret};
    try {
        if (o.targetSecretStdin && !o.dryRun) {
            MutualChapSecrets both = readMutualChapSecrets(o.user, o.secretFile, o.targetUser);
            secret = fromUtf8(both.host.secret.utf8());
            targetSecret = fromUtf8(both.target.secret.utf8());
        } else {
            // A dry run logs in nowhere: it only checks a secret file has its user.
            if (!o.dryRun || o.user.empty()) secret = fromUtf8(readChapSecret(o.user, o.secretFile).secret.utf8());
            if (!o.targetUser.empty() && !o.dryRun) {
                PasswordRequest request;
                request.file = o.targetSecretFile;
                request.confirm = false;
                targetSecret = fromUtf8(readPassword(request).secret.utf8());
            }
        }
    } catch (const PasswordError& e) {
        printError(e.what());
        return kExitUsage;
    }

    const ArrayLookup found = findArray(o.array, o.lookup);
    if (!found.array) return found.exitStatus;
    const std::string tag = text(found.array->getArrayId());
    if (found.array->getArrayState() != CKTOTarnelArray::kStateAllInitialized) {
        printError("array " + tag + " is not configured: configure it first (ktoconfig configure --array " + tag +
                   " --settings FILE)");
        return kExitFailed;
    }

    // Only portals the administrator's own record names are used.
    const PortalCheck check = checkPortals(*found.array, o.settings, o.acceptNew, o.lookup.known.path);
    if (!check.record) return check.exitStatus;
    if (check.acceptedNew && !o.dryRun)
        if (auto why = rememberPortals(portalsHeld(*found.array, "accept-new"), o.lookup.known.path)) {
            printError("the accepted portals were not recorded: " + safeText(*why) + "; nothing was changed");
            return kExitFailed;
        }

    PlanInput in;
    in.faultDomains = faultDomainsOf(*found.array);
    in.adapters = hostAdapters();
    in.knownPortals = knownPortals();
    in.sessions = sessions();
    const bool askTargets = !o.dryRun || o.discoverTargets;
    // SendTargets answers may point node records only at the recorded portals.
    {
        std::vector<platform::IscsiTargetPortal> scope;
        for (const PortalRef& p : check.record->portals())
            scope.push_back({L"", fromUtf8(p.address), p.port});
        platform::iscsiInitiator().limitTargetAddresses(std::move(scope));
    }
    in.targets = knownTargets(o.dryRun && o.discoverTargets);
    Plan plan = buildPlan(in);
    plan.recordSource = check.record->source;
    plan.recordDescription = check.record->description;

    if (plan.portals.empty()) {
        if (o.json) printDocument(planJson(tag, o.dryRun, plan, mp, false));
        else if (o.jsonLines) emit({{"event", "plan"}, {"plan", planJson(tag, o.dryRun, plan, mp)}});
        else printPlan(tag, plan, mp, o.dryRun, askTargets);
        printError(in.faultDomains.empty() ? "array " + tag + " reports no fault domains"
                                           : "no fault-domain portal of array " + tag + " is reachable from this host");
        return kExitFailed;
    }
    if (o.jsonLines) emit({{"event", "plan"}, {"plan", planJson(tag, o.dryRun, plan, mp)}});
    else if (!o.json) printPlan(tag, plan, mp, o.dryRun, askTargets);

    if (o.dryRun) {
        if (o.json) printDocument(planJson(tag, true, plan, mp));
        if (o.jsonLines) emit({{"event", "done"}, {"changed", false}, {"ok", true}});
        return kExitOk;
    }

    Run run(o);
    bool ok = true;
    // 1. The portals the initiator does not know yet.
    for (auto& p : plan.portals) {
        if (p.known) continue;
        std::wstring message;
        const int32_t code = _AddIscsiTargetPortal(fromUtf8(p.portal.address), p.portal.port, message);
        const uint32_t status = static_cast<uint32_t>(code);
        run.step({"add-portal", "", portalText(p.portal), "", status, code == 0 ? "" : hostFailureText(code, message),
                  code == 0});
        ok = ok && code == 0;
    }
    // 2. The targets behind them, and the logins they call for now.
    {
        CIscsiMgr mgr;
        const uint32_t status = mgr.RefreshTargets();
        const std::wstring message = loginMessage(status);
        in.targets = knownTargets(false);
        plan.targets = planLogins(plan.portals, in.targets, in.sessions);
        size_t count = plan.targets.size();
        run.step({"refresh", "", "", "", status,
                  status == 0 ? std::to_string(count) + " target path(s) of the array known" : text(message), false});
        ok = ok && status == 0;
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
            if (!o.targetUser.empty()) mgr.SetTargetCredentials(fromUtf8(o.targetUser), targetSecret);
            const IktoHostAdapterList one{
                std::make_shared<CktoHostAdapter>(fromUtf8(l.adapter.address), L"", l.adapter.port, platform::kFamilyIPv4)};
            const uint32_t status =
                mgr.DoMPIOLogin(fromUtf8(t.name), fromUtf8(t.portal.address), one, fromUtf8(o.user), secret);
            std::string message = text(loginMessage(status));
            if (status == iscsi::kServiceNotActive) {
                // The target took the login; only this host cannot hold the
                // session now. The persistent login makes it at the next start.
                IscsiLoginSettings settings(fromUtf8(o.user), secret, fromUtf8(o.targetUser), targetSecret);
                const platform::IscsiTargetPortal portal{L"", fromUtf8(t.portal.address), t.portal.port};
                platform::IscsiSessionId sid;
                platform::IscsiConnectionId cid;
                if (settings.usable() &&
                    mgr.ArvLoginIScsiTarget(fromUtf8(t.name), l.adapter.port, &portal, settings.options(), true, sid, cid) == 0)
                    message += "; the login is recorded as persistent and is made at the host's next start";
            }
            run.step({"login", t.name, portalText(t.portal), l.adapter.name, status, message, status == 0});
            ok = ok && status == 0;
        }
    }
    wait.reset();
    // 4. Multipath, when asked.
    if (mp) {
        const std::string path = multipathConfPath();
        const std::string before = readAll(path);
        std::wstring message;
        const int32_t code = _ConfigureMPIO(multipathTarget(), mp->policy, message);
        run.step({"multipath", std::string(kScsiVendor) + " " + kScsiProduct, "", "", static_cast<uint32_t>(code),
                  code == 0 ? "" : hostFailureText(code, message), code == 0 && readAll(path) != before});
        ok = ok && code == 0;
    }

    bool changed = false;
    for (const auto& s : run.steps()) changed = changed || s.changed;
    if (o.json) {
        json j = planJson(tag, false, plan, mp);
        j["changed"] = changed;
        j["ok"] = ok;
        for (const auto& s : run.steps()) j["steps"].push_back(stepJson(s));
        printDocument(j);
    } else if (o.jsonLines) {
        emit({{"event", "done"}, {"changed", changed}, {"ok", ok}});
    } else {
        std::cout << "\n";
        Table table({"STEP", "TARGET", "PORTAL", "ADAPTER", "RESULT"});
        for (const auto& s : run.steps())
            table.add({s.step, s.target.empty() ? "-" : s.target, s.portal.empty() ? "-" : s.portal,
                       s.adapter.empty() ? "-" : s.adapter,
                       s.status == 0 ? (s.message.empty() ? "done" : s.message) : "failed (" + hexOf(s.status) + ")"});
        table.print(std::cout);
        std::cout << (changed ? "Changed this host's iSCSI set-up.\n"
                      : ok    ? "Nothing changed: all of it was in place already.\n"
                              : "Nothing changed.\n");
    }
    if (ok) return kExitOk;
    // Each failure's message once, with how many steps it ended.
    std::vector<std::pair<std::string, size_t>> failures;
    for (const auto& s : run.steps()) {
        if (s.status == 0) continue;
        const std::string line = s.step + " failed: " + s.message + " (" + hexOf(s.status) + ")";
        auto it = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.first == line; });
        if (it == failures.end()) failures.push_back({line, 1});
        else ++it->second;
    }
    for (const auto& [line, count] : failures)
        printError(count > 1 ? std::to_string(count) + " steps: " + line : line);
    return kExitFailed;
}

}  // namespace

void addConnectCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<ConnectOptions>();
    CLI::App* sub = app.add_subcommand(
        "connect", "Join a configured array to this host: its portals, logins over the adapters that reach them, multipath");
    addArrayOption(*sub, o->array);
    sub->add_flag("--dry-run", o->dryRun, "Show the plan and change nothing");
    sub->add_flag("--discover-targets", o->discoverTargets,
                  "With --dry-run: ask the portals the initiator already knows for their targets (SendTargets)");
    sub->add_option("--user", o->user, "CHAP user name for the logins (the secret is then asked for, or read)");
    sub->add_option("--secret-file", o->secretFile,
                    "File whose first line is the CHAP secret (else the terminal asks, or stdin)");
    addRefusedSecretOption(*sub, "--secret", o->secretArgument);
    sub->add_option("--target-user", o->targetUser,
                    "Mutual CHAP: the user name the target proves itself with (needs --user)");
    sub->add_option("--target-secret-file", o->targetSecretFile,
                    "Mutual CHAP: file whose first line is the target's CHAP secret");
    sub->add_flag("--target-secret-stdin", o->targetSecretStdin,
                  "Mutual CHAP: read the target's CHAP secret from stdin, on the line after the host's secret "
                  "(the only line with --secret-file)");
    sub->add_option("--settings", o->settings,
                    "Check the array's portals against this settings file (default: the addresses this host sent "
                    "at configure)")
        ->check(CLI::ExistingFile);
    sub->add_flag("--accept-new", o->acceptNew,
                  "Take the portals of an array no record of this host names, and record them");
    sub->add_option("--multipath", o->multipath, "Also set the multipath policy: " + com::groupingPolicyList());
    addLookupOptions(*sub, o->lookup);
    addJsonOptions(*sub, o->json, o->jsonLines, "Print one JSON document", "Print one JSON event per line as it happens");
    sub->callback([o, &exitStatus] { exitStatus = runConnect(*o); });
}

}  // namespace kto::cli
