#include "tools/ktoconfig/arrays/StatusReport.h"

#include <unistd.h>

#include <iostream>

#include "platform/Utf8.h"
#include "protocol/PollMsg.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/output/Events.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {

PollAnswer pollArray(IktoArray& array) {
    PollAnswer out;
    std::shared_ptr<IktoConfigurationStatusResponse> response;
    const ApiResult r = array.getInitializeStatus(response);
    out.code = r.resultCode;
    out.message = safeText(r.resultMsg);
    if (r.resultCode == 0 && response) out.status = snapshotOf(*response);
    return out;
}

nlohmann::json statusJson(const std::string& arrayId, const StatusSnapshot& s, const StatusRule& rule) {
    const StepPosition p = stepPosition(s, rule);
    return {{"serviceTag", arrayId},
            {"outcome", outcomeName(s, rule)},
            {"stateName", stateName(s, rule)},
            {"step", p.step},
            {"stepCount", p.steps},
            {"rule", {{"doneState", rule.doneState}, {"failedState", rule.failedState}}},
            {"statusCode", s.code},
            {"state", s.state},
            {"controllerText", s.error},
            {"steps", stepsJson(s, rule)}};
}

void addStatusRuleOptions(CLI::App& sub, StatusRule& rule) {
    sub.add_option("--done-state", rule.doneState,
                   "Orchestrator state that means the configuration is done (the controller's own number)")
        ->capture_default_str();
    sub.add_option("--failed-state", rule.failedState,
                   "Orchestrator state that means the configuration has failed; any other state is shown as "
                   "\"state N\" and watching goes on")
        ->capture_default_str();
}

WatchOptions WatchTiming::options(const StatusRule& rule) const {
    WatchOptions w;
    w.interval = std::chrono::milliseconds(static_cast<int64_t>(interval * 1000));
    w.timeout = std::chrono::seconds(wait);
    w.rule = rule;
    return w;
}

void addWatchTimingOptions(CLI::App& sub, WatchTiming& timing, const std::string& intervalHelp) {
    sub.add_option("--interval", timing.interval, intervalHelp)
        ->check(CLI::Range(0.1, 60.0))
        ->capture_default_str();
    sub.add_option("--wait", timing.wait, "Most seconds to follow the configuration with --watch")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
}

WatchOutput watchOutput(bool json, bool jsonLines) {
    return jsonLines ? WatchOutput::Lines : json ? WatchOutput::Json : WatchOutput::Text;
}

std::string neverConfiguredText(const std::string& arrayId, const StatusSnapshot& s) {
    return "never configured (" + rawSummary(s) + "); configure it with: ktoconfig configure --array " + arrayId +
           " --settings FILE";
}

namespace {

void printStatus(const std::string& arrayId, const StatusSnapshot& s, const StatusRule& rule) {
    if (neverConfigured(s, rule)) {
        std::cout << "Array " << arrayId << ": " << neverConfiguredText(arrayId, s) << "\n";
        return;
    }
    std::cout << "Array " << arrayId << ": " << progressText(s, rule) << " (controller state " << s.state
              << ", status code " << s.code << "; done is state " << rule.doneState << ", failed is state "
              << rule.failedState << ")\n";
    if (!s.error.empty()) std::cout << "Controller says: " << safeText(s.error) << "\n";
    if (s.steps.empty()) return;
    stepsListing(s, rule).table().print(std::cout);
}

// The primary controller answers for the array; without one nothing does.
bool hasPrimary(const IktoArray& array) {
    if (primaryOf(array)) return true;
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
    if (json) printDocument(statusJson(id, *a.status, rule));
    else printStatus(id, *a.status, rule);
    return outcomeOf(*a.status, rule) == Outcome::Failed ? kExitFailed : kExitOk;
}

int watchArray(IktoArray& array, const WatchOptions& options, WatchOutput form, nlohmann::json* jsonOut) {
    if (!hasPrimary(array)) return kExitFailed;
    const std::string id = safeText(array.getArrayId());
    const bool json = form == WatchOutput::Json;
    const bool lines = form == WatchOutput::Lines;
    std::ostream& progress = json ? std::cerr : std::cout;
    const bool terminal = ::isatty(json ? STDERR_FILENO : STDOUT_FILENO) != 0;
    ProgressDisplay display(progress, terminal, id, options.rule, lines);
    WatchResult r = watchConfiguration([&] { return pollArray(array); }, display, options);
    if (r.last && neverConfigured(*r.last, options.rule)) r.message = neverConfiguredText(id, *r.last);
    if (lines) {
        if (r.exitCode == kExitOk && r.last) {
            printEventLine(doneEvent(id, *r.last, options.rule));
        } else {
            nlohmann::json event = failedEvent(id, r.last ? &*r.last : nullptr, options.rule, r.message,
                                               r.code != 0 ? errorObject(r.code, r.message) : nlohmann::json());
            event["reason"] = watchEndName(r.end);
            printEventLine(event);
        }
    }
    if (json && r.last) {
        nlohmann::json out = statusJson(id, *r.last, options.rule);
        out["result"] = r.message;
        if (jsonOut) *jsonOut = std::move(out);
        else printDocument(out);
    }
    if (r.exitCode == kExitOk) {
        if (form == WatchOutput::Text) std::cout << "Array " << id << ": " << r.message << "\n";
    } else {
        printError("array " + id + ": " + r.message);
    }
    return r.exitCode;
}

}  // namespace kto::cli
