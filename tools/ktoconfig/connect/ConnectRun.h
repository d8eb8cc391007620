#pragma once
// What connect does to this host once the plan stands: the portals it adds,
// the refresh, the logins and the multipath section, each as one step.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/ktoconfig/connect/ConnectPlan.h"

namespace kto::cli::connect {

// How the array's logical units name themselves to the host's multipath layer.
inline constexpr const char* kScsiVendor = "KTO";
inline constexpr const char* kScsiProduct = "ARRAY";

struct MultipathPlan {
    int32_t policy = -1;
    std::string device;  // the section that would be written
    bool write = true;   // the file does not hold it so yet
};

// The section for the policy named `name` and whether the host's file
// would change; nullopt when no policy has that name.
std::optional<MultipathPlan> planMultipath(const std::string& name);

struct Step {
    std::string step, target, portal, adapter;
    uint32_t status = 0;
    std::string message;
    bool changed = false;
};

// The CHAP accounts of the logins (the target's for mutual CHAP, else empty).
struct LoginCredentials {
    const std::string& user;
    const std::wstring& secret;
    const std::string& targetUser;
    const std::wstring& targetSecret;
};

struct RunOutcome {
    std::vector<Step> steps;
    bool ok = true;
    bool changed() const;
};

// Runs the plan: adds its new portals, refreshes the targets (plan.targets
// becomes the logins the refreshed targets call for), logs in over each path
// not present, then writes the multipath section when asked. onStep hears
// each step as it ends.
RunOutcome runPlan(Plan& plan, const std::vector<Session>& sessions, const std::optional<MultipathPlan>& mp,
                   const LoginCredentials& who, const std::function<void(const Step&)>& onStep);

}  // namespace kto::cli::connect
