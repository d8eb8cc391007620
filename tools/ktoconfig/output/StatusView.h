#pragma once
// Reading a controller's configuration progress: what its status answer
// means, a progress display, and the wait until the configuration is done
// or has failed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/ktoconfig/output/Listing.h"

class IktoConfigurationStatusResponse;

namespace kto::cli {

// What the controller's answers mean belongs to the controller; the
// library passes them through. The reading made here is the rule below:
// which orchestrator states end a configuration, the state before any setup
// and the status of a finished step (the defaults are the lab controllers'
// numbers). The raw answer is always shown beside it.
struct StatusRule {
    int doneState = 2;
    int failedState = 3;
    int initialState = 0;
    int stepPendingStatus = 0;
    int stepRunningStatus = 1;
    int stepDoneStatus = 2;
    int stepFailedStatus = 3;
};

struct StatusStep {
    int id = 0;
    int status = 0;
    bool operator==(const StatusStep&) const = default;
};

struct StatusSnapshot {
    int code = 0;   // the controller's status code, as it sent it
    int state = 0;  // the orchestrator state, as it sent it
    std::string error;
    std::vector<StatusStep> steps;
    bool operator==(const StatusSnapshot&) const = default;
};

StatusSnapshot snapshotOf(const IktoConfigurationStatusResponse& response);

enum class Outcome { NotFinal, Done, Failed };
Outcome outcomeOf(const StatusSnapshot& s, const StatusRule& rule);
// "done", "failed", or "state N" for a state the rule does not name.
std::string outcomeName(const StatusSnapshot& s, const StatusRule& rule);
// In the initial state with no step begun: no setup has reached the
// controller.
bool neverConfigured(const StatusSnapshot& s, const StatusRule& rule);
// "done", "failed", "not configured" or "configuring".
std::string stateName(const StatusSnapshot& s, const StatusRule& rule);
// A step's status in words by the rule: "pending", "running", "done",
// "failed", or "status N" for a number the rule does not name.
std::string stepStatusName(int status, const StatusRule& rule);
// "done (2)": the word, the controller's number beside it.
std::string stepStatusText(int status, const StatusRule& rule);
// The steps: [{"id", "status", "statusName"}], a table of STEP and STATUS
// ("done (2)").
Listing stepsListing(const StatusSnapshot& s, const StatusRule& rule);
nlohmann::json stepsJson(const StatusSnapshot& s, const StatusRule& rule);
// The step being worked on (the first one not finished, the last one when
// all are) and how many the controller listed; 0 of 0 without steps.
struct StepPosition {
    int step = 0;
    int steps = 0;
};
StepPosition stepPosition(const StatusSnapshot& s, const StatusRule& rule);
// "configuring, step 2 of 5", "done", "not configured", …
std::string progressText(const StatusSnapshot& s, const StatusRule& rule);
// The raw answer: "state 1, code 0, steps 1:2 2:1[, error: text]".
std::string rawSummary(const StatusSnapshot& s);

// The progress of a configuration. On a terminal one line redrawn in place;
// otherwise one plain line whenever something changes, so logs and pipes get
// no control characters.
// With `events` (--json-lines) a "step" event line on every change instead.
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& out, bool terminal, std::string label, StatusRule rule = {}, bool events = false);
    void update(const StatusSnapshot& s);
    // A poll that got no answer (the controller may be restarting).
    void missed(const std::string& why);
    // Ends the display line.
    void finish();
    // The clock the terminal line's "N s" on the current step is read from.
    void setClock(std::function<std::chrono::steady_clock::time_point()> now) { now_ = std::move(now); }

private:
    std::ostream& out_;
    bool terminal_;
    std::string label_;
    StatusRule rule_;
    bool events_;
    std::optional<StatusSnapshot> last_;
    bool lineOpen_ = false;
    std::function<std::chrono::steady_clock::time_point()> now_ = [] { return std::chrono::steady_clock::now(); };
    int step_ = -1;  // the step the terminal line times
    std::chrono::steady_clock::time_point stepSince_{};
};

struct PollAnswer {
    int32_t code = 0;         // the library's result code
    std::string message;      // its message (one line)
    std::optional<StatusSnapshot> status;  // set when code is 0 and an answer came
};

struct WatchOptions {
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    int maxMissed = 3;  // polls in a row without an answer before giving up
    StatusRule rule;
    // Ends at the first answer of a controller that was never configured
    // (status --watch; configure --watch waits for the controller to start).
    bool endWhenNeverConfigured = false;
};

// How a watch ended: the controller's own verdict, or the wait's.
enum class WatchEnd { Done, Failed, NeverConfigured, NoAnswer, TimedOut, Error };
// "done", "failed", "never configured", "no answer", "timed out", "error":
// a program following the watch tells a lost contact from a failure by it.
const char* watchEndName(WatchEnd end);

struct WatchResult {
    int exitCode = 0;  // 0 done, 1 failed or gave up, 2 library error
    WatchEnd end = WatchEnd::Done;
    std::string message;
    int32_t code = 0;  // the library's code when it failed
    std::optional<StatusSnapshot> last;
};

// Polls until the rule finds the configuration done or failed, or the wait
// ends ("no final state within N s"). `sleep` and `now`
// are injectable so tests run without waiting.
WatchResult watchConfiguration(const std::function<PollAnswer()>& poll, ProgressDisplay& display,
                               const WatchOptions& options,
                               const std::function<void(std::chrono::milliseconds)>& sleep = {},
                               const std::function<std::chrono::steady_clock::time_point()>& now = {});

}  // namespace kto::cli
