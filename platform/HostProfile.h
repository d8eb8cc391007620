#pragma once
#include <nlohmann/json.hpp>
#include <string>

// The host profile: a JSON file named by KTO_HOST_PROFILE that makes every
// host-side piece a sim one (iSCSI initiator: section "initiator"; host
// provider: "provider"; restart recorder: "power"). Read once, on first use.
namespace kto::platform {

// The parsed profile, or nullptr when KTO_HOST_PROFILE is unset or the file
// could not be read or parsed (then hostProfileError() says why).
const nlohmann::json* hostProfile();

// True when KTO_HOST_PROFILE is set, whether or not the file was good: a host
// piece must then fail with hostProfileError(), never fall back to the real host.
bool hostProfileSelected();

// Empty, or the file and the reason it is not a usable profile
// ("host profile /x/p.json: cannot read it: No such file or directory").
const std::string& hostProfileError();

// Reads KTO_HOST_PROFILE again (for tests that change it). Profiles read before
// stay alive, so pointers handed out earlier remain valid.
void reloadHostProfile();

}  // namespace kto::platform
