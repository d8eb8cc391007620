// ktoconfig connect: joins a configured array to this host — the portals of
// its fault domains, logins over the adapters that reach them, multipath —
// with the plan shown first.
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/component/MultipathConf.h"
#include "model/TarnelArray.h"
#include "platform/Iscsi.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/connect/ConnectOutput.h"
#include "tools/ktoconfig/connect/ConnectPlan.h"
#include "tools/ktoconfig/connect/ConnectRun.h"
#include "tools/ktoconfig/connect/HostState.h"
#include "tools/ktoconfig/arrays/PortalRecord.h"
#include "tools/ktoconfig/input/Settings.h"
#include "tools/ktoconfig/input/PasswordInput.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

using json = nlohmann::json;
using platform::fromUtf8;
using namespace connect;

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
        mp = planMultipath(o.multipath);
        if (!mp) {
            printError("--multipath: \"" + safeText(o.multipath) + "\" is not " + com::groupingPolicyList());
            return kExitUsage;
        }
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
    const std::string tag = safeText(found.array->getArrayId());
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
        else if (o.jsonLines) printEventLine({{"event", "plan"}, {"plan", planJson(tag, o.dryRun, plan, mp)}});
        else printPlan(tag, plan, mp, o.dryRun, askTargets);
        printError(in.faultDomains.empty() ? "array " + tag + " reports no fault domains"
                                           : "no fault-domain portal of array " + tag + " is reachable from this host");
        return kExitFailed;
    }
    if (o.jsonLines) printEventLine({{"event", "plan"}, {"plan", planJson(tag, o.dryRun, plan, mp)}});
    else if (!o.json) printPlan(tag, plan, mp, o.dryRun, askTargets);

    if (o.dryRun) {
        if (o.json) printDocument(planJson(tag, true, plan, mp));
        if (o.jsonLines) printEventLine({{"event", "done"}, {"changed", false}, {"ok", true}});
        return kExitOk;
    }

    const LoginCredentials who{o.user, secret, o.targetUser, targetSecret};
    const RunOutcome run = runPlan(plan, in.sessions, mp, who, [&](const Step& s) {
        if (!o.jsonLines) return;
        json line = stepJson(s);
        line["event"] = "step";
        printEventLine(line);
    });
    if (o.json) {
        json j = planJson(tag, false, plan, mp);
        j["changed"] = run.changed();
        j["ok"] = run.ok;
        j["steps"] = stepsJson(run.steps);
        printDocument(j);
    } else if (o.jsonLines) {
        printEventLine({{"event", "done"}, {"changed", run.changed()}, {"ok", run.ok}});
    } else {
        printRun(run);
    }
    if (run.ok) return kExitOk;
    printFailures(run.steps);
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
