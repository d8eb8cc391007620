#pragma once
// A discovered array as `discover` shows it, its table and its JSON (also
// its "found" events) from one description: identity, state, and per
// controller its adapter, key, management and eth0 addresses, fault domains
// and ports (what connect and the web page use).
#include <nlohmann/json.hpp>

#include <string>

#include "model/IktoArray.h"
#include "model/IktoController.h"
#include "tools/ktoconfig/output/Listing.h"

namespace kto::cli {

// The adapter a controller was found on ("" when none is known).
std::string adapterOf(const IktoControllerPtr& c);

// "uninitialized", "partly initialized", "initialized" or "state N".
std::string arrayStateText(int32_t state);

nlohmann::json faultDomainsJson(const IktoFaultDomainConfigDataList& domains);

// The arrays' listing: a line per controller under its array's columns.
Listing arrayListing();
// The array with the given controllers (those discover shows); `partial`
// when the discovery ended early and may have missed some of it.
void addArray(Listing& arrays, const IktoArray& array, const IktoControllerList& controllers, bool partial = false);
// One array's JSON, as a found event carries it.
nlohmann::json arrayJson(const IktoArray& array, const IktoControllerList& controllers, bool partial = false);

}  // namespace kto::cli
