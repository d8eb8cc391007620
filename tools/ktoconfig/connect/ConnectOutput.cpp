#include "tools/ktoconfig/connect/ConnectOutput.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "host/component/MultipathConf.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli::connect {

using json = nlohmann::json;

std::string portalText(const PortalRef& p) { return p.address + ":" + std::to_string(p.port); }

std::string hexOf(uint32_t status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", status);
    return buf;
}

json stepJson(const Step& s) {
    return {{"step", s.step},       {"target", s.target}, {"portal", s.portal}, {"adapter", s.adapter},
            {"resultCode", static_cast<int32_t>(s.status)}, {"hex", hexOf(s.status)}, {"message", s.message},
            {"changed", s.changed}};
}

json planJson(const std::string& array, bool dryRun, const Plan& plan, const std::optional<MultipathPlan>& mp,
              bool ok) {
    json j = {{"serviceTag", array}, {"dryRun", dryRun}, {"changed", false}, {"ok", ok},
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

void printRun(const RunOutcome& run) {
    std::cout << "\n";
    Table table({"STEP", "TARGET", "PORTAL", "ADAPTER", "RESULT"});
    for (const auto& s : run.steps)
        table.add({s.step, s.target.empty() ? "-" : s.target, s.portal.empty() ? "-" : s.portal,
                   s.adapter.empty() ? "-" : s.adapter,
                   s.status == 0 ? (s.message.empty() ? "done" : s.message) : "failed (" + hexOf(s.status) + ")"});
    table.print(std::cout);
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
