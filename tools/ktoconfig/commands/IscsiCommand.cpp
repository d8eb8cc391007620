// ktoconfig iscsi: the host's iSCSI initiator — send-targets portals, the
// targets behind them, logins and the multipath quick connect.
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/HostConfig.h"
#include "host/HostTargetPortal.h"
#include "host/IscsiMgr.h"
#include "platform/Iscsi.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/HostOutput.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/input/PasswordInput.h"
#include "tools/ktoconfig/input/PortalAddress.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Listing.h"

namespace kto::cli {
namespace {

using platform::fromUtf8;

struct IscsiOptions {
    bool json = false;
    std::string portal;
    std::string target;
    std::string user;
    std::string secretFile;
    std::string loginPortal;
    SecretArgument secretArgument{"the CHAP secret", "--secret-file"};
};

// One host function's outcome: printed as JSON or as a line, the exit status
// from its code.
int report(bool json, const std::string& what, int32_t code, const std::wstring& message, nlohmann::json j) {
    // The outcome once: an error object when it failed, nothing when not.
    if (code != 0) j["error"] = errorObject(code, libraryReason(hostFailureText(code, message), code));
    if (json) {
        printDocument(j);
    } else if (code == 0) {
        std::cout << what << '\n';
    }
    if (code != 0) printHostError(code, message);
    return hostExitCodeFor(code);
}

int runPortals(const IscsiOptions& o) {
    HostTargetPortalList portals;
    std::wstring message;
    const int32_t code = _GetTargetPortals(portals, message);
    if (code != 0) {
        printHostError(code, message);
        return hostExitCodeFor(code);
    }
    Listing listing({{"ADDRESS", "address"},
                     {"PORT", "port"},
                     {"SYMBOLIC NAME", "symbolicName"},
                     {"INITIATOR", "initiatorName"},
                     {"INITIATOR PORT", "initiatorPort"}});
    for (const auto& p : portals) {
        if (!p) continue;
        const std::optional<uint32_t> port = boundInitiatorPort(p->getInitiatorPortNumber());
        listing.add({safeText(p->getAddress()), p->getSocket(), safeText(p->getSymbolicName()),
                     safeText(p->getInitiatorName()),
                     port ? Listing::Cell(*port) : Listing::Cell::absent(kAnyInitiatorPortText)});
    }
    listing.print(o.json, "No send-targets portals.", "portals");
    return kExitOk;
}

// The portal as given, checked before anything runs: a usage error when it
// is not a portal the initiator could be pointed at.
bool portalArgument(const std::string& text, PortalAddress& portal) {
    // Both calls report a bad portal by throwing PortalAddressError, so one handler prints the
    // reason. After false the caller must not use the portal.
    try {
        portal = parsePortalAddress(text);
        requireReachableName(portal);
        return true;
    } catch (const PortalAddressError& e) {
        printError(e.what());
        return false;
    }
}

// The address is held as UTF-8 but the formatter takes wide text, so it is widened, joined with
// its port and narrowed again for printing.
std::string portalText(const PortalAddress& p) { return safeText(iscsiPortalText(fromUtf8(p.address), p.port)); }

int runAddPortal(const IscsiOptions& o) {
    PortalAddress portal;
    if (!portalArgument(o.portal, portal)) return kExitUsage;
    std::wstring message;
    // The parsed address and port are passed on, not the text as typed, so a port left out has its
    // default by now.
    const int32_t code = _AddIscsiTargetPortal(fromUtf8(portal.address), portal.port, message);
    return report(o.json, "Added send-targets portal " + portalText(portal) + ".", code, message,
                  {{"address", safeText(portal.address)}, {"port", portal.port}});
}

int runTargets(const IscsiOptions& o) {
    CIscsiMgr iscsi;
    // targets() is read from this same object further down, and only after the refresh has
    // returned 0.
    const uint32_t status = iscsi.RefreshTargets();
    if (status != 0) {
        // The shared printing and exit functions take a signed code. The bits are kept: 0x80000001
        // becomes -2147483647 and casts back to the same status.
        const int32_t code = static_cast<int32_t>(status);
        printHostError(code, iscsiStatusMessage(status));
        return hostExitCodeFor(code);
    }
    nlohmann::json list = nlohmann::json::array();
    for (const std::wstring& t : iscsi.targets()) list.push_back(safeText(t));
    if (o.json) {
        printDocument(nlohmann::json{{"targets", list}});
    } else if (list.empty()) {
        std::cout << "No targets discovered.\n";
    } else {
        for (const auto& t : list) std::cout << t.get<std::string>() << '\n';
    }
    return kExitOk;
}

int runLogin(const IscsiOptions& o) {
    if (o.secretArgument.refused()) return kExitUsage;
    if (o.target.empty()) {
        printError("--target: the target name is empty");
        return kExitUsage;
    }
    // Checked here so a mistyped name is said at once, not after the retries.
    if (std::string why; platform::checkIscsiName(fromUtf8(o.target), why) != 0) {
        printError("--target: " + why);
        return kExitUsage;
    }
    PortalAddress portal;
    if (!o.loginPortal.empty()) {
        try {
            portal = parsePortalAddress(o.loginPortal);
        } catch (const PortalAddressError& e) {
            printError("--portal: " + std::string(e.what()));
            return kExitUsage;
        }
    }
    // A secret only goes with a user name: without one the login is unauthenticated.
    Password secret;
    try {
        secret = readChapSecret(o.user, o.secretFile);
    } catch (const PasswordError& e) {
        printError(e.what());
        return kExitUsage;
    }
    std::wstring wideSecret = fromUtf8(secret.secret.utf8());
    secret.secret.wipe();
    std::wstring message;
    int32_t code = 0;
    {
        // A login that failed for a passing reason is tried again a few
        // times, seconds apart; the target's own refusal ends it at once.
        Countdown wait("Logging in to " + safeText(o.target),
                       CIscsiMgr::kLoginAttempts * CIscsiMgr::kRetryWaitMs / 1000);
        code = o.loginPortal.empty()
                   ? _LoginTarget(fromUtf8(o.target), L"", fromUtf8(o.user), wideSecret, message,
                                  LoginRetries::NotRefusals)
                   : _LoginTarget(fromUtf8(o.target), fromUtf8(portal.address), portal.port, fromUtf8(o.user),
                                  wideSecret, message, LoginRetries::NotRefusals);
    }
    wipeText(wideSecret);
    if (static_cast<uint32_t>(code) == platform::iscsi::kAuthenticationFailure && o.user.empty())
        message += L"; give the CHAP user name with --user NAME (the secret is then asked for, or read from "
                   L"--secret-file FILE)";
    nlohmann::json j{{"target", safeText(o.target)}};
    if (!o.loginPortal.empty()) j["portal"] = portalText(portal);
    const int exit = report(o.json, "Logged in to " + safeText(o.target) + ".", code, message, j);
    // A portal the target has no record for was a wrong argument.
    const bool noRecord = !o.loginPortal.empty() && static_cast<uint32_t>(code) == platform::iscsi::kTargetNotFound;
    return noRecord ? kExitUsage : exit;
}

int runQuickConnect(const IscsiOptions& o) {
    PortalAddress portal;
    if (!portalArgument(o.portal, portal)) return kExitUsage;
    std::wstring message;
    std::vector<QuickConnectOutcome> outcomes;
    const int32_t code =
        _QuickConnectTarget(fromUtf8(portal.address), portal.port, outcomes, message, LoginRetries::NotRefusals);
    // Every target with its outcome: one that did not log in fails the command.
    Listing targets({{"TARGET", "name"}, {"", "loggedIn"}, {"OUTCOME", ""}, {"", "error"}});
    int32_t failed = 0;  // the last target's status that did not log in
    for (const QuickConnectOutcome& t : outcomes) {
        const auto status = static_cast<int32_t>(t.status);
        const std::string why = safeText(t.message);
        if (status == 0) {
            targets.add({safeText(t.target), true, "logged in", Listing::Cell::absent()});
        } else {
            targets.add({safeText(t.target), false, "failed: " + why, errorObject(status, libraryReason(why, status))});
            failed = status;
        }
    }
    const bool each = code == 0 && failed == 0;
    nlohmann::json j{{"address", safeText(portal.address)},
                     {"port", portal.port},
                     {"targets", targets.json()},
                     {"allLoggedIn", each}};
    if (!o.json && !targets.empty()) targets.table().print(std::cout);
    // Some targets logged in, not all: not a success either.
    if (code == 0 && !each)
        return report(o.json, "", failed, L"not every target of " + iscsiPortalText(fromUtf8(portal.address), portal.port) + L" logged in", j);
    return report(o.json, "Connected to the targets of " + portalText(portal) + " over every IPv4 adapter.", code,
                  message, j);
}

}  // namespace

void addIscsiCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<IscsiOptions>();
    CLI::App* iscsi = app.add_subcommand("iscsi", "The host's iSCSI initiator: portals, targets and logins");
    iscsi->require_subcommand(1);

    CLI::App* portals = iscsi->add_subcommand("portals", "List the send-targets portals the initiator knows");
    addJsonOption(*portals, o->json);
    portals->callback([o, &exitStatus] { exitStatus = runPortals(*o); });

    CLI::App* add = iscsi->add_subcommand("add-portal", "Add a send-targets portal and discover its targets");
    add->add_option("portal", o->portal, "ADDRESS, ADDRESS:PORT or [IPv6]:PORT (port 3260 by default)")->required();
    addJsonOption(*add, o->json, "Print JSON instead of a line");
    add->callback([o, &exitStatus] { exitStatus = runAddPortal(*o); });

    CLI::App* targets = iscsi->add_subcommand("targets", "List the targets the initiator has discovered");
    addJsonOption(*targets, o->json, "Print JSON instead of a list");
    targets->callback([o, &exitStatus] { exitStatus = runTargets(*o); });

    CLI::App* login = iscsi->add_subcommand("login", "Log in to a target, persistently");
    login->add_option("--target", o->target, "The target's iSCSI name")->required();
    login->add_option("--portal", o->loginPortal,
                      "Log in through this portal of the target (ADDRESS[:PORT] or [IPv6]:PORT); it must have a "
                      "node record");
    login->add_option("--user", o->user, "CHAP user name (the secret is then asked for, or read)");
    login->add_option("--secret-file", o->secretFile,
                      "File whose first line is the CHAP secret (else the terminal asks, or stdin)");
    addRefusedSecretOption(*login, "--secret", o->secretArgument);
    addJsonOption(*login, o->json, "Print JSON instead of a line");
    login->callback([o, &exitStatus] { exitStatus = runLogin(*o); });

    CLI::App* quick = iscsi->add_subcommand("quick-connect",
                                            "Add a portal and log in to each of its targets over every IPv4 adapter");
    quick->add_option("portal", o->portal, "ADDRESS, ADDRESS:PORT or [IPv6]:PORT (port 3260 by default)")->required();
    addJsonOption(*quick, o->json, "Print JSON instead of a line");
    quick->callback([o, &exitStatus] { exitStatus = runQuickConnect(*o); });
}

}  // namespace kto::cli
