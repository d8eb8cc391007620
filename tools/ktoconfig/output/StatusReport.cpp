#include "tools/ktoconfig/output/StatusReport.h"

#include <unistd.h>

#include <iostream>

#include "platform/Utf8.h"
#include "protocol/PollMsg.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

PollAnswer pollArray(IktoArray& array) {
    PollAnswer out;
    std::shared_ptr<IktoConfigurationStatusResponse> response;
    const ApiResult r = array.getInitializeStatus(response);
    out.code = r.resultCode;
    out.message = safeText(r.resultMsg);
    // The status is set only for code 0 with a response. Code 0 without one leaves it empty, so
    // callers must test both the code and the status.
    if (r.resultCode == 0 && response) out.status = snapshotOf(*response);
    return out;
}

nlohmann::json statusJson(const std::string& arrayId, const StatusSnapshot& s, const StatusRule& rule) {
    nlohmann::json steps = nlohmann::json::array();
    for (const StatusStep& st : s.steps) steps.push_back({{"id", st.id}, {"status", st.status}});
    return {{"array", arrayId},
            {"outcome", outcomeName(s, rule)},
            {"rule", {{"doneState", rule.doneState}, {"failedState", rule.failedState}}},
            {"statusCode", s.code},
            {"state", s.state},
            {"error", s.error},
            {"steps", steps}};
}

// The options write into the caller's rule during parsing, so it must outlive the parse. The
// defaults shown in the help are the values it holds at this call.
void addStatusRuleOptions(CLI::App& sub, StatusRule& rule) {
    sub.add_option("--done-state", rule.doneState,
                   "Orchestrator state that means the configuration is done (the controller's own number)")
        ->capture_default_str();
    sub.add_option("--failed-state", rule.failedState,
                   "Orchestrator state that means the configuration has failed; any other state is shown as "
                   "\"state N\" and watching goes on")
        ->capture_default_str();
}

namespace {

void printStatus(const std::string& arrayId, const StatusSnapshot& s, const StatusRule& rule) {
    std::cout << "Array " << arrayId << ": " << outcomeName(s, rule) << " (controller state " << s.state
              << ", status code " << s.code << "; done is state " << rule.doneState << ", failed is state "
              << rule.failedState << ")\n";
    if (!s.error.empty()) std::cout << "Controller says: " << safeText(s.error) << "\n";
    if (s.steps.empty()) return;
    Table table({"STEP", "STATUS"});
    for (const StatusStep& st : s.steps) table.add({std::to_string(st.id), std::to_string(st.status)});
    table.print(std::cout);
}

// The primary controller answers for the array; without one nothing does.
bool hasPrimary(const IktoArray& array) {
    if (primaryOf(array)) return true;
    // Reports the error itself, so callers only have to return their exit code.
    printError("array " + safeText(array.getArrayId()) + " has no primary controller to ask");
    return false;
}

}  // namespace

int showStatusOnce(IktoArray& array, bool json, const StatusRule& rule) {
    if (!hasPrimary(array)) return kExitFailed;
    const std::string id = safeText(array.getArrayId());
    const PollAnswer a = pollArray(array);
    if (a.code != 0 || !a.status) {
        const int status = a.code == 0 ? kExitFailed : exitCodeFor(a.code);
        if (status == kExitUsage) printLibraryError(a.code, platform::fromUtf8(a.message));
        else printError("controller of array " + id + " did not answer the status poll" +
                        (a.message.empty() ? "" : ": " + a.message));
        return status;
    }
    if (json) std::cout << statusJson(id, *a.status, rule).dump(2) << "\n";
    else printStatus(id, *a.status, rule);
    return outcomeOf(*a.status, rule) == Outcome::Failed ? kExitFailed : kExitOk;
}

int watchArray(IktoArray& array, const WatchOptions& options, bool json, nlohmann::json* jsonOut) {
    if (!hasPrimary(array)) return kExitFailed;
    const std::string id = safeText(array.getArrayId());
    std::ostream& progress = json ? std::cerr : std::cout;
    const bool terminal = ::isatty(json ? STDERR_FILENO : STDOUT_FILENO) != 0;
    ProgressDisplay display(progress, terminal, id, options.rule);
    const WatchResult r = watchConfiguration([&] { return pollArray(array); }, display, options);
    if (json && r.last) {
        nlohmann::json out = statusJson(id, *r.last, options.rule);
        out["result"] = r.message;
        if (jsonOut) *jsonOut = std::move(out);
        else std::cout << out.dump(2) << "\n";
    }
    if (r.exitCode == kExitOk) {
        if (!json) std::cout << "Array " << id << ": " << r.message << "\n";
    } else {
        printError("array " + id + ": " + r.message);
    }
    return r.exitCode;
}

}  // namespace kto::cli
