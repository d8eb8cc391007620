#include "tools/ktoconfig/connect/ConnectOutput.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "host/component/MultipathConf.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Listing.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli::connect {

using json = nlohmann::json;

std::string portalText(const PortalRef& p) { return p.address + ":" + std::to_string(p.port); }

std::string hexOf(uint32_t status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return buf;
}

namespace {

using Cell = Listing::Cell;

Listing portalsListing(const Plan& plan) {
    Listing portals({{"PORTAL", ""},
                     {"", "address"},
                     {"", "port"},
                     {"STATE", "state"},
                     {"SUBNET", "subnet"},
                     {"ADAPTERS", "adapters"},
                     {"", "adapterAddresses"}});
    for (const auto& p : plan.portals) {
        json names = json::array(), addresses = json::array();
        std::string text;
        for (const auto& a : p.adapters) {
            names.push_back(a.name);
            addresses.push_back(a.address);
            text += (text.empty() ? "" : ", ") + a.name + " (" + a.address + ")";
        }
        portals.add({portalText(p.portal), p.portal.address, p.portal.port, p.known ? "known" : "add", p.subnet,
                     Cell::shown(std::move(names), text), std::move(addresses)});
    }
    return portals;
}

// A line per login, under its target's name and portal.
Listing targetsListing(const Plan& plan) {
    Listing targets({{"TARGET", "name"}, {"PORTAL", "portal"}},
                    {.key = "logins",
                     .columns = {{"ADAPTER", "adapter"}, {"", "address"}, {"STATE", "state"}},
                     .repeatOuter = true});
    for (const auto& t : plan.targets) {
        Listing logins = targets.inner();
        for (const auto& l : t.logins) logins.add({l.adapter.name, l.adapter.address, l.present ? "present" : "login"});
        targets.add({t.name, portalText(t.portal)}, std::move(logins), std::nullopt);
    }
    return targets;
}

Listing stepsListing(const std::vector<Step>& steps) {
    Listing listing({{"STEP", "step"},
                     {"TARGET", "target"},
                     {"PORTAL", "portal"},
                     {"ADAPTER", "adapter"},
                     {"", "message"},
                     {"", "error"},
                     {"RESULT", ""},
                     {"", "changed"}});
    // A step that went through says what it did; one that failed, why.
    for (const Step& s : steps) {
        const bool ok = s.status == 0;
        listing.add({s.step, Cell::textOr(s.target), Cell::textOr(s.portal), Cell::textOr(s.adapter),
                     ok ? Cell(s.message) : Cell::absent(),
                     ok ? Cell::absent() : Cell(errorObject(static_cast<int32_t>(s.status), s.message)),
                     ok ? (s.message.empty() ? "done" : s.message) : "failed (" + hexOf(s.status) + ")", s.changed});
    }
    return listing;
}

}  // namespace

json stepJson(const Step& s) { return stepsListing({s}).json().at(0); }

json stepsJson(const std::vector<Step>& steps) { return stepsListing(steps).json(); }

json planJson(const std::string& array, bool dryRun, const Plan& plan, const std::optional<MultipathPlan>& mp,
              bool ok) {
    json j = {{"serviceTag", array}, {"dryRun", dryRun}, {"changed", false}, {"ok", ok},
              {"portalRecord", {{"source", plan.recordSource}, {"description", plan.recordDescription}}}};
    j["portals"] = portalsListing(plan).json();
    j["unreachable"] = json::array();
    for (const auto& u : plan.unreachable)
        j["unreachable"].push_back({{"address", u.portal.address}, {"port", u.portal.port}, {"reason", u.reason}});
    j["targets"] = targetsListing(plan).json();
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
    const Listing portals = portalsListing(plan);
    if (!portals.empty()) portals.table().print(std::cout);
    for (const auto& u : plan.unreachable)
        std::cout << "Not reachable from this host: " << portalText(u.portal) << ": " << u.reason << "\n";
    const Table logins = targetsListing(plan).table();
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

void printRun(const RunOutcome& run) {
    std::cout << "\n";
    stepsListing(run.steps).table().print(std::cout);
    std::cout << (run.changed() ? "Changed this host's iSCSI set-up.\n"
                  : run.ok      ? "Nothing changed: all of it was in place already.\n"
                                : "Nothing changed.\n");
}

void printFailures(const std::vector<Step>& steps) {
    std::vector<std::pair<std::string, size_t>> failures;
    for (const auto& s : steps) {
        if (s.status == 0) continue;
        const std::string line = s.step + " failed: " + s.message + " (" + hexOf(s.status) + ")";
        auto it = std::find_if(failures.begin(), failures.end(), [&](const auto& f) { return f.first == line; });
        if (it == failures.end()) failures.push_back({line, 1});
        else ++it->second;
    }
    for (const auto& [line, count] : failures)
        printError(count > 1 ? std::to_string(count) + " steps: " + line : line);
}

}  // namespace kto::cli::connect
