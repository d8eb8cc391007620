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

class IktoConfigurationStatusResponse;

namespace kto::cli {

// What the controller's answers mean belongs to the controller; the
// library passes them through. The one interpretation made here is the
// rule below: which orchestrator states end a configuration. Everything
// else is shown raw.
struct StatusRule {
    int doneState = 2;
    int failedState = 3;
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
// The raw answer: "state 1, code 0, steps 1:2 2:1[, error: text]".
std::string rawSummary(const StatusSnapshot& s);

// The progress of a configuration. On a terminal one line redrawn in place;
// otherwise one plain line whenever something changes, so logs and pipes get
// no control characters.
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& out, bool terminal, std::string label, StatusRule rule = {});
    void update(const StatusSnapshot& s);
    // A poll that got no answer (the controller may be restarting).
    void missed(const std::string& why);
    // Ends the display line.
    void finish();

private:
    std::ostream& out_;
    bool terminal_;
    std::string label_;
    StatusRule rule_;
    std::optional<StatusSnapshot> last_;
    bool lineOpen_ = false;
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
};

struct WatchResult {
    int exitCode = 0;  // 0 done, 1 failed or gave up, 2 library error
    std::string message;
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
