/*
 * Turns a controller's status answer into a plain snapshot, judges that snapshot, and polls until
 * the verdict is final. watchConfiguration drives the rest: it calls the poll function, hands each
 * snapshot to the ProgressDisplay and asks outcomeOf whether to stop. Step counts and the one-line
 * summary are derived from the snapshot each time, so the display and the final message agree. The
 * display remembers the last snapshot and whether a terminal line is still open, which is why each
 * way out of the loop calls finish() first.
 */
#include "tools/ktoconfig/StatusView.h"

#include <algorithm>
#include <thread>

#include "protocol/PollMsg.h"
#include "tools/ktoconfig/Output.h"
#include "tools/ktoconfig/ExitCode.h"

namespace kto::cli {

StatusSnapshot snapshotOf(const IktoConfigurationStatusResponse& response) {
    StatusSnapshot s;
    s.code = response.getConfigurationStatusResponseCode();
    s.state = response.getOrchestratorState();
    s.error = safeText(response.getErrorMessage());
    // Null steps are left out, so the totals shown later count the steps that were really
    // reported.
    for (const auto& step : response.getConfigurationStepList())
        if (step) s.steps.push_back({step->getStepId(), step->getStepStatus()});
    return s;
}

size_t doneSteps(const StatusSnapshot& s) {
    return static_cast<size_t>(
        std::count_if(s.steps.begin(), s.steps.end(), [](const StatusStep& st) { return st.status == kStepDone; }));
}

// The order of the tests is the rule: any sign of failure wins, even over a state that says done.
// State 2 with code 0 and one step at status 3 is therefore Failed.
Outcome outcomeOf(const StatusSnapshot& s) {
    const bool stepFailed =
        std::any_of(s.steps.begin(), s.steps.end(), [](const StatusStep& st) { return st.status == kStepFailed; });
    if (s.code != 0 || s.state == kStateFailed || stepFailed) return Outcome::Failed;
    if (s.state == kStateDone) return Outcome::Done;
    // An idle state is believed when no step has begun to show progress; state 0 with one step
    // done falls through to Running. So does a state number not listed here, which keeps a watch
    // polling until its deadline.
    if (s.state == kStateIdle && doneSteps(s) == 0 &&
        std::none_of(s.steps.begin(), s.steps.end(), [](const StatusStep& st) { return st.status == kStepRunning; }))
        return Outcome::Idle;
    return Outcome::Running;
}

const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Idle: return "not started";
        case Outcome::Running: return "running";
        case Outcome::Done: return "done";
        case Outcome::Failed: return "failed";
    }
    // Reached just for a value outside the enumeration. Without a default label, compilers can
    // warn when a new Outcome is not handled above.
    return "?";
}

std::string stepStatusName(int status) {
    switch (status) {
        case kStepPending: return "pending";
        case kStepRunning: return "running";
        case kStepDone: return "done";
        case kStepFailed: return "failed";
        // An unknown number is shown as it is, for example "status 7", and not taken for a
        // failure.
        default: return "status " + std::to_string(status);
    }
}

std::string stateName(int state) {
    switch (state) {
        case kStateIdle: return "idle";
        case kStateRunning: return "running";
        case kStateDone: return "done";
        case kStateFailed: return "failed";
        default: return "state " + std::to_string(state);
    }
}

namespace {

constexpr int kBarWidth = 30;

// Five steps with two done and the third running give "2/5 steps done, step 3 running". The
// outcome is added in brackets unless it is Running, since the step list already tells that.
std::string summary(const StatusSnapshot& s) {
    std::string text = std::to_string(doneSteps(s)) + "/" + std::to_string(s.steps.size()) + " steps done";
    for (const StatusStep& st : s.steps) {
        if (st.status == kStepRunning) text += ", step " + std::to_string(st.id) + " running";
        if (st.status == kStepFailed) text += ", step " + std::to_string(st.id) + " failed";
    }
    const Outcome o = outcomeOf(s);
    if (o != Outcome::Running) text += std::string(" (") + outcomeName(o) + ")";
    if (s.code != 0) text += ", status code " + std::to_string(s.code);
    if (!s.error.empty()) text += ": " + safeText(s.error);
    return text;
}

}  // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, std::string label)
    : out_(out), terminal_(terminal), label_(std::move(label)) {}

void ProgressDisplay::update(const StatusSnapshot& s) {
    if (terminal_) {
        const size_t total = s.steps.size();
        const size_t done = doneSteps(s);
        // Multiplying before dividing keeps the integer result useful: 2 of 5 steps give 2 * 30 /
        // 5 = 12 marks and 40 percent. With no steps both values are 0, which avoids a division by
        // zero. As done never exceeds total, the dash count below cannot go negative.
        const int filled = total ? static_cast<int>(done * kBarWidth / total) : 0;
        const int pct = total ? static_cast<int>(done * 100 / total) : 0;
        // The carriage return goes to the start of the line and ESC[K erases it, so a shorter text
        // leaves no remains of a longer one.
        out_ << "\r\x1b[K" << label_ << " [" << std::string(static_cast<size_t>(filled), '#')
             << std::string(static_cast<size_t>(kBarWidth - filled), '-') << "] " << pct << "% " << summary(s)
             << std::flush;
        lineOpen_ = true;
    } else if (!last_ || *last_ != s) {
        out_ << label_ << ": " << summary(s) << "\n" << std::flush;
    }
    last_ = s;
}

// An open progress line is ended first so that the notice gets its own line. Forgetting the last
// snapshot makes the next answer print again on plain output even if nothing changed, which shows
// that the controller is back.
void ProgressDisplay::missed(const std::string& why) {
    if (terminal_ && lineOpen_) out_ << "\n";
    lineOpen_ = false;
    out_ << label_ << ": no answer" << (why.empty() ? "" : " (" + safeText(why) + ")") << ", asking again\n"
         << std::flush;
    last_.reset();
}

// A second call writes nothing, because the flag is cleared here.
void ProgressDisplay::finish() {
    if (terminal_ && lineOpen_) out_ << "\n" << std::flush;
    lineOpen_ = false;
}

WatchResult watchConfiguration(const std::function<PollAnswer()>& poll, ProgressDisplay& display,
                               const WatchOptions& options,
                               const std::function<void(std::chrono::milliseconds)>& sleep,
                               const std::function<std::chrono::steady_clock::time_point()>& now) {
    // An empty function means the real clock or sleep. The steady clock keeps the deadline
    // unaffected by changes to the system time.
    auto clock = now ? now : [] { return std::chrono::steady_clock::now(); };
    auto pause = sleep ? sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    const auto deadline = clock() + options.timeout;
    WatchResult result;
    int missed = 0;
    while (true) {
        PollAnswer answer = poll();
        if (answer.code == 0 && answer.status) {
            // Counts silent polls in a row, so one good answer starts the count again.
            missed = 0;
            result.last = answer.status;
            display.update(*answer.status);
            const Outcome o = outcomeOf(*answer.status);
            if (o == Outcome::Done) {
                display.finish();
                result.exitCode = kExitOk;
                result.message = "configuration done";
                return result;
            }
            if (o == Outcome::Failed) {
                display.finish();
                result.exitCode = kExitFailed;
                result.message = "configuration failed: " + summary(*answer.status);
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
            // The count is raised before the test: with maxMissed at 3, two misses are shown as
            // "asking again" and the third ends the watch.
            if (++missed >= options.maxMissed) {
                display.finish();
                result.exitCode = kExitFailed;
                result.message = "gave up after " + std::to_string(missed) + " polls without an answer: " + safeText(why);
                return result;
            }
            display.missed(why);
        }
        // Tested after the poll, so even a zero timeout gets one answer, and a final outcome is
        // reported in preference to the timeout. The pause is not shortened to fit the deadline.
        if (clock() >= deadline) {
            display.finish();
            result.exitCode = kExitFailed;
            result.message = "gave up waiting after " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) +
                             " s; the configuration is " +
                             (result.last ? outcomeName(outcomeOf(*result.last)) : "unknown");
            return result;
        }
        pause(options.interval);
    }
}

}  // namespace kto::cli
