#include "tools/ktoconfig/arrays/ConfigureGuard.h"

#include "tools/ktoconfig/arrays/ArrayLookup.h"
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
    if (!primaryOf(array)) return std::string();
    const PollAnswer a = pollArray(array);
    if (a.code != 0 || !a.status) return std::string();
    return beingConfiguredText(safeText(array.getArrayId()), *a.status, rule);
}

std::string followAgainText(const std::string& arrayId) {
    return "interrupted; array " + arrayId + " keeps configuring; follow it again with: ktoconfig status --array " +
           arrayId + " --watch";
}

}  // namespace kto::cli
