#include "tools/ktoconfig/arrays/ConfigureGuard.h"

#include <vector>

#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/output/ArrayShape.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/arrays/StatusReport.h"

namespace kto::cli {

std::string beingConfiguredText(const std::string& arrayId, const StatusSnapshot& s, const StatusRule& rule) {
    if (s.state == rule.initialState || outcomeOf(s, rule) != Outcome::NotFinal) return std::string();
    const StepPosition at = stepPosition(s, rule);
    return arrayId + " is being configured" +
           (at.steps > 0 ? " (step " + std::to_string(at.step) + " of " + std::to_string(at.steps) + ")" : "") +
           "; follow it with: ktoconfig status --array " + arrayId + " --watch";
}

std::string beingConfigured(IktoArray& array, const StatusRule& rule) {
    // Without a primary controller there is no poll. Here, as after a failed poll, the empty text
    // means "not known to be configuring", not "idle".
    if (!primaryOf(array)) return std::string();
    const PollAnswer a = pollArray(array);
    if (a.code != 0 || !a.status) return std::string();
    return beingConfiguredText(safeText(array.getArrayId()), *a.status, rule);
}

std::string partlyInitializedText(const IktoArray& array) {
    std::vector<std::string> done, fresh;
    for (const IktoControllerPtr& c : array.getControllers())
        if (c) (c->isInitialized() ? done : fresh).push_back(safeText(c->getSerialNumber()));
    if (done.empty() || fresh.empty()) return std::string();
    return safeText(array.getArrayId()) + " is partly initialized: " + fewOf(done) +
           (done.size() == 1 ? " is, " : " are, ") + fewOf(fresh) + (fresh.size() == 1 ? " is" : " are") +
           " not; a setup goes only to an array none of whose controllers is initialized; nothing was sent";
}

std::string followAgainText(const std::string& arrayId) {
    return "interrupted; array " + arrayId + " keeps configuring; follow it again with: ktoconfig status --array " +
           arrayId + " --watch";
}

}  // namespace kto::cli
