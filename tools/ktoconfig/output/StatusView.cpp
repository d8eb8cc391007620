#include "tools/ktoconfig/output/StatusView.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "protocol/PollMsg.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/output/Events.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "trace/ArvTrace.h"

namespace kto::cli {

StatusSnapshot snapshotOf(const IktoConfigurationStatusResponse& response) {
    StatusSnapshot s;
    s.code = response.getConfigurationStatusResponseCode();
    s.state = response.getOrchestratorState();
    s.error = safeText(response.getErrorMessage());
    // Null entries are skipped, so step positions count only the steps kept here.
    for (const auto& step : response.getConfigurationStepList())
        if (step) s.steps.push_back({step->getStepId(), step->getStepStatus()});
    return s;
}

Outcome outcomeOf(const StatusSnapshot& s, const StatusRule& rule) {
    // Failed is tested first: if both states are set to the same number, that state counts as
    // failed.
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

bool neverConfigured(const StatusSnapshot& s, const StatusRule& rule) {
    // all_of is true for an empty list, so the initial state without any steps also counts as
    // never configured. One step that has left the pending status is enough to make it
    // "configuring".
    return outcomeOf(s, rule) == Outcome::NotFinal && s.state == rule.initialState &&
           std::all_of(s.steps.begin(), s.steps.end(),
                       [&](const StatusStep& st) { return st.status == rule.stepPendingStatus; });
}

std::string stateName(const StatusSnapshot& s, const StatusRule& rule) {
    switch (outcomeOf(s, rule)) {
        case Outcome::Done: return "done";
        case Outcome::Failed: return "failed";
        case Outcome::NotFinal: break;
    }
    return neverConfigured(s, rule) ? "not configured" : "configuring";
}

std::string stepStatusName(int status, const StatusRule& rule) {
    if (status == rule.stepPendingStatus) return "pending";
    if (status == rule.stepRunningStatus) return "running";
    if (status == rule.stepDoneStatus) return "done";
    if (status == rule.stepFailedStatus) return "failed";
    return "status " + std::to_string(status);
}

std::string stepStatusText(int status, const StatusRule& rule) {
    const std::string name = stepStatusName(status, rule);
    return name.starts_with("status ") ? name : name + " (" + std::to_string(status) + ")";
}

Listing stepsListing(const StatusSnapshot& s, const StatusRule& rule) {
    Listing steps({{"STEP", "id"}, {"STATUS", "status"}, {"", "statusName"}});
    for (const StatusStep& st : s.steps)
        steps.add({st.id, Listing::Cell::shown(st.status, stepStatusText(st.status, rule)),
                   stepStatusName(st.status, rule)});
    return steps;
}

nlohmann::json stepsJson(const StatusSnapshot& s, const StatusRule& rule) { return stepsListing(s, rule).json(); }

StepPosition stepPosition(const StatusSnapshot& s, const StatusRule& rule) {
    StepPosition p;
    p.steps = static_cast<int>(s.steps.size());
    if (s.steps.empty()) return p;
    // The position is the first step not done, counted from 1. With done, done, pending, done it
    // is step 3 of 4, whatever comes after the gap; with all four done it is 4 of 4.
    const auto open = std::find_if(s.steps.begin(), s.steps.end(),
                                   [&](const StatusStep& st) { return st.status != rule.stepDoneStatus; });
    p.step = open == s.steps.end() ? p.steps : static_cast<int>(open - s.steps.begin()) + 1;
    return p;
}

std::string progressText(const StatusSnapshot& s, const StatusRule& rule) {
    std::string text = stateName(s, rule);
    const StepPosition p = stepPosition(s, rule);
    // A done configuration needs no position, while a failed one keeps it to show the first step
    // that was not completed.
    if (outcomeOf(s, rule) != Outcome::Done && p.steps > 0)
        text += ", step " + std::to_string(p.step) + " of " + std::to_string(p.steps);
    return text;
}

std::string rawSummary(const StatusSnapshot& s) {
    // Gives, for example, "state 3, code 0, steps 1:2 2:0", where each pair is step id and step
    // status.
    std::string text = "state " + std::to_string(s.state) + ", code " + std::to_string(s.code) + ", steps";
    if (s.steps.empty()) text += " none";
    for (const StatusStep& st : s.steps) text += " " + std::to_string(st.id) + ":" + std::to_string(st.status);
    if (!s.error.empty()) text += ", error: " + safeText(s.error);
    return text;
}

namespace {

// The interpretation first, the raw answer beside it.
std::string summary(const StatusSnapshot& s, const StatusRule& rule) {
    return progressText(s, rule) + " (" + rawSummary(s) + ")";
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, std::string label, StatusRule rule, bool events)
    : out_(out), terminal_(terminal), label_(std::move(label)), rule_(rule), events_(events) {}

void ProgressDisplay::update(const StatusSnapshot& s) {
    if (events_) {
        if (!last_ || *last_ != s) out_ << stepEvent(label_, s, rule_).dump() << "\n" << std::flush;
    } else if (terminal_) {
        // How long the current step has stood, so a still line is not
        // taken for a hung one.
        const auto now = now_();
        const StepPosition p = stepPosition(s, rule_);
        if (p.step != step_) {
            step_ = p.step;
            stepSince_ = now;
        }
        std::string text = progressText(s, rule_);
        if (outcomeOf(s, rule_) == Outcome::NotFinal && p.steps > 0 && !neverConfigured(s, rule_))
            text += ", " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - stepSince_).count()) +
                    " s";
        out_ << "\r\x1b[K" << label_ << ": " << text << " (" << rawSummary(s) << ")" << std::flush;
        lineOpen_ = true;
    } else if (!last_ || *last_ != s) {
        out_ << label_ << ": " << summary(s, rule_) << "\n" << std::flush;
    }
    last_ = s;
}

void ProgressDisplay::missed(const std::string& why) {
    if (events_) {
        // Event lines stay for events; the miss goes where progress goes.
        std::cerr << label_ << ": no answer" << (why.empty() ? "" : " (" + safeText(why) + ")") << ", asking again\n";
        // Forgetting the last snapshot makes the next answer appear even if nothing changed, which
        // shows that the controller answers again.
        last_.reset();
        return;
    }
    // Ends the redrawn line first, so the miss gets a line of its own and the last status stays
    // readable above it.
    if (terminal_ && lineOpen_) out_ << "\n";
    lineOpen_ = false;
    out_ << label_ << ": no answer" << (why.empty() ? "" : " (" + safeText(why) + ")") << ", asking again\n"
         << std::flush;
    last_.reset();
}

void ProgressDisplay::finish() {
    if (!events_ && terminal_ && lineOpen_) out_ << "\n" << std::flush;
    // Clearing the mark makes a second call harmless: it prints no extra newline.
    lineOpen_ = false;
}

const char* watchEndName(WatchEnd end) {
    switch (end) {
        case WatchEnd::Done: return "done";
        case WatchEnd::Failed: return "failed";
        case WatchEnd::NeverConfigured: return "never configured";
        case WatchEnd::NoAnswer: return "no answer";
        case WatchEnd::TimedOut: return "timed out";
        case WatchEnd::Error: return "error";
    }
    return "error";
}

WatchResult watchConfiguration(const std::function<PollAnswer()>& poll, ProgressDisplay& display,
                               const WatchOptions& options,
                               const std::function<void(std::chrono::milliseconds)>& sleep,
                               const std::function<std::chrono::steady_clock::time_point()>& now) {
    auto clock = now ? now : [] { return std::chrono::steady_clock::now(); };
    auto pause = sleep ? sleep : [](std::chrono::milliseconds d) {
        arvTraceFlush();  // the lines kept so far reach the log before the wait
        std::this_thread::sleep_for(d);
    };
    const auto deadline = clock() + options.timeout;
    WatchResult result;
    int missed = 0;
    while (true) {
        PollAnswer answer = poll();
        if (answer.code == 0 && answer.status) {
            missed = 0;
            result.last = answer.status;
            display.update(*answer.status);
            if (options.endWhenNeverConfigured && neverConfigured(*answer.status, options.rule)) {
                // An answer, and a true one: not a failure of the watch.
                display.finish();
                result.exitCode = kExitOk;
                result.end = WatchEnd::NeverConfigured;
                result.message = "never configured (" + rawSummary(*answer.status) + "); nothing to follow";
                return result;
            }
            const Outcome o = outcomeOf(*answer.status, options.rule);
            if (o == Outcome::Done) {
                display.finish();
                result.exitCode = kExitOk;
                result.end = WatchEnd::Done;
                result.message = "configuration done (" + rawSummary(*answer.status) + ")";
                return result;
            }
            if (o == Outcome::Failed) {
                display.finish();
                result.exitCode = kExitFailed;
                result.end = WatchEnd::Failed;
                result.message = "configuration failed (" + rawSummary(*answer.status) + ")";
                return result;
            }
        } else if (answer.code != 0 && exitCodeFor(answer.code) == kExitUsage) {
            display.finish();
            result.exitCode = kExitUsage;
            result.end = WatchEnd::Error;
            result.code = answer.code;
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
                result.end = WatchEnd::NoAnswer;
                result.message = "gave up after " + std::to_string(missed) + " polls without an answer: " + safeText(why);
                return result;
            }
            display.missed(why);
        }
        if (clock() >= deadline) {
            display.finish();
            result.exitCode = kExitFailed;
            result.end = WatchEnd::TimedOut;
            result.message = "no final state within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) +
                             " s (" + (result.last ? "last answer " + rawSummary(*result.last) : "no answer") + ")";
            return result;
        }
        pause(options.interval);
    }
}

}  // namespace kto::cli
