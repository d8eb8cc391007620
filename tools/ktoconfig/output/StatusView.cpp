#include "tools/ktoconfig/output/StatusView.h"

#include <algorithm>
#include <thread>

#include "protocol/PollMsg.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/output/ExitCode.h"

namespace kto::cli {

StatusSnapshot snapshotOf(const IktoConfigurationStatusResponse& response) {
    StatusSnapshot s;
    s.code = response.getConfigurationStatusResponseCode();
    s.state = response.getOrchestratorState();
    s.error = safeText(response.getErrorMessage());
    for (const auto& step : response.getConfigurationStepList())
        if (step) s.steps.push_back({step->getStepId(), step->getStepStatus()});
    return s;
}

Outcome outcomeOf(const StatusSnapshot& s, const StatusRule& rule) {
    if (s.state == rule.failedState) return Outcome::Failed;
    if (s.state == rule.doneState) return Outcome::Done;
    return Outcome::NotFinal;
}

std::string outcomeName(const StatusSnapshot& s, const StatusRule& rule) {
    switch (outcomeOf(s, rule)) {
        case Outcome::Done: return "done";
        case Outcome::Failed: return "failed";
        case Outcome::NotFinal: break;
    }
    return "state " + std::to_string(s.state);
}

std::string rawSummary(const StatusSnapshot& s) {
    std::string text = "state " + std::to_string(s.state) + ", code " + std::to_string(s.code) + ", steps";
    if (s.steps.empty()) text += " none";
    for (const StatusStep& st : s.steps) text += " " + std::to_string(st.id) + ":" + std::to_string(st.status);
    if (!s.error.empty()) text += ", error: " + safeText(s.error);
    return text;
}

namespace {

// The interpretation first, the raw answer beside it.
std::string summary(const StatusSnapshot& s, const StatusRule& rule) {
    const Outcome o = outcomeOf(s, rule);
    std::string text = o == Outcome::NotFinal ? rawSummary(s) : outcomeName(s, rule) + " (" + rawSummary(s) + ")";
    return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, std::string label, StatusRule rule)
    : out_(out), terminal_(terminal), label_(std::move(label)), rule_(rule) {}

void ProgressDisplay::update(const StatusSnapshot& s) {
    if (terminal_) {
        out_ << "\r\x1b[K" << label_ << ": " << summary(s, rule_) << std::flush;
        lineOpen_ = true;
    } else if (!last_ || *last_ != s) {
        out_ << label_ << ": " << summary(s, rule_) << "\n" << std::flush;
    }
    last_ = s;
}

void ProgressDisplay::missed(const std::string& why) {
    if (terminal_ && lineOpen_) out_ << "\n";
    lineOpen_ = false;
    out_ << label_ << ": no answer" << (why.empty() ? "" : " (" + safeText(why) + ")") << ", asking again\n"
         << std::flush;
    last_.reset();
}

void ProgressDisplay::finish() {
    if (terminal_ && lineOpen_) out_ << "\n" << std::flush;
    lineOpen_ = false;
}

WatchResult watchConfiguration(const std::function<PollAnswer()>& poll, ProgressDisplay& display,
                               const WatchOptions& options,
                               const std::function<void(std::chrono::milliseconds)>& sleep,
                               const std::function<std::chrono::steady_clock::time_point()>& now) {
    auto clock = now ? now : [] { return std::chrono::steady_clock::now(); };
    auto pause = sleep ? sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    const auto deadline = clock() + options.timeout;
    WatchResult result;
    int missed = 0;
    while (true) {
        PollAnswer answer = poll();
        if (answer.code == 0 && answer.status) {
            missed = 0;
            result.last = answer.status;
            display.update(*answer.status);
            const Outcome o = outcomeOf(*answer.status, options.rule);
            if (o == Outcome::Done) {
                display.finish();
                result.exitCode = kExitOk;
                result.message = "configuration done (" + rawSummary(*answer.status) + ")";
                return result;
            }
            if (o == Outcome::Failed) {
                display.finish();
                result.exitCode = kExitFailed;
                result.message = "configuration failed (" + rawSummary(*answer.status) + ")";
                return result;
            }
        } else if (answer.code != 0 && exitCodeFor(answer.code) == kExitUsage) {
            display.finish();
            result.exitCode = kExitUsage;
            result.message = safeText(answer.message.empty() ? "error " + std::to_string(answer.code)
                                                            : answer.message + " (" + std::to_string(answer.code) + ")");
            return result;
        } else {
            const std::string why = answer.code == 0 ? "no status in the answer"
                                                     : (answer.message.empty() ? "code " + std::to_string(answer.code)
                                                                               : answer.message);
            if (++missed >= options.maxMissed) {
                display.finish();
                result.exitCode = kExitFailed;
                result.message = "gave up after " + std::to_string(missed) + " polls without an answer: " + safeText(why);
                return result;
            }
            display.missed(why);
        }
        if (clock() >= deadline) {
            display.finish();
            result.exitCode = kExitFailed;
            result.message = "no final state within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) +
                             " s (" + (result.last ? "last answer " + rawSummary(*result.last) : "no answer") + ")";
            return result;
        }
        pause(options.interval);
    }
}

}  // namespace kto::cli
