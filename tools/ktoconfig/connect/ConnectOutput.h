#pragma once
// How connect shows its plan and its run: the tables on the terminal, the
// JSON document and the events.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/ktoconfig/connect/ConnectPlan.h"
#include "tools/ktoconfig/connect/ConnectRun.h"

namespace kto::cli::connect {

std::string portalText(const PortalRef& p);
std::string hexOf(uint32_t status);

// A step as its event and the document's "steps" show it.
nlohmann::json stepJson(const Step& s);
nlohmann::json stepsJson(const std::vector<Step>& steps);
nlohmann::json planJson(const std::string& array, bool dryRun, const Plan& plan,
                        const std::optional<MultipathPlan>& mp, bool ok = true);
void printPlan(const std::string& array, const Plan& plan, const std::optional<MultipathPlan>& mp, bool dryRun,
               bool targetsAsked);
// The steps' table and what the run changed.
void printRun(const RunOutcome& run);
// Each failure's message once as an error, with how many steps it ended.
void printFailures(const std::vector<Step>& steps);

}  // namespace kto::cli::connect
