#pragma once
// What configure checks on the array itself before it sends anything.
#include <string>

#include "model/IktoArray.h"
#include "tools/ktoconfig/output/StatusView.h"

namespace kto::cli {

// "DEMO001 is being configured (step 2 of 5); follow it with: ktoconfig
// status --array DEMO001 --watch" when the array's primary controller says
// a configuration is under way (its state is neither the initial, the done
// nor the failed state of the rule); "" otherwise, also when it does not
// answer (the send then finds out).
std::string beingConfigured(IktoArray& array, const StatusRule& rule);

// The text for a status answer (the same rule); "" when it is not configuring.
std::string beingConfiguredText(const std::string& arrayId, const StatusSnapshot& s, const StatusRule& rule);

// "DEMO001 is partly initialized: SN-DEMO001-A is, SN-DEMO001-B is not; …"
// for an array some but not all of whose controllers are initialised (a
// setup goes only to an array none of whose controllers is); "" otherwise.
std::string partlyInitializedText(const IktoArray& array);

// "…keeps configuring; follow it again with: ktoconfig status --array ID --watch"
std::string followAgainText(const std::string& arrayId);

}  // namespace kto::cli
