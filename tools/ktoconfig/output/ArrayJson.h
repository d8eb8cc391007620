#pragma once
// A discovered array as `discover --json` and its "found" events show it:
// identity, state, and per controller its adapter, management and eth0
// addresses, fault domains and ports (what connect and the web page use).
#include <nlohmann/json.hpp>

#include <string>

#include "model/IktoArray.h"
#include "model/IktoController.h"

namespace kto::cli {

// The adapter a controller was found on ("" when none is known).
std::string adapterOf(const IktoControllerPtr& c);

// "uninitialized", "partly initialized", "initialized" or "state N".
std::string arrayStateText(int32_t state);

nlohmann::json faultDomainsJson(const IktoFaultDomainConfigDataList& domains);
nlohmann::json controllerJson(const IktoControllerPtr& c);
// The array with the given controllers (those discover shows).
nlohmann::json arrayJson(const IktoArray& array, const IktoControllerList& controllers);

}  // namespace kto::cli
