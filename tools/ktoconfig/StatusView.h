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

// The values controllers report (orchestrator state; step status).
inline constexpr int kStateIdle = 0;
inline constexpr int kStateRunning = 1;
inline constexpr int kStateDone = 2;
inline constexpr int kStateFailed = 3;
inline constexpr int kStepPending = 0;
inline constexpr int kStepRunning = 1;
inline constexpr int kStepDone = 2;
inline constexpr int kStepFailed = 3;

struct StatusStep {
    int id = 0;
    int status = 0;
    bool operator==(const StatusStep&) const = default;
};

struct StatusSnapshot {
    int code = 0;  // the controller's status code, 0 = no error
    int state = kStateIdle;
    std::string error;
    std::vector<StatusStep> steps;
    bool operator==(const StatusSnapshot&) const = default;
};

StatusSnapshot snapshotOf(const IktoConfigurationStatusResponse& response);

enum class Outcome { Idle, Running, Done, Failed };
Outcome outcomeOf(const StatusSnapshot& s);
const char* outcomeName(Outcome o);
// "pending", "running", "done", "failed", or "status N".
std::string stepStatusName(int status);
std::string stateName(int state);
size_t doneSteps(const StatusSnapshot& s);

// The progress of a configuration. On a terminal one line redrawn in place
// with a bar; otherwise one plain line whenever something changes, so logs
// and pipes get no control characters.
class ProgressDisplay {
public:
    ProgressDisplay(std::ostream& out, bool terminal, std::string label);
    void update(const StatusSnapshot& s);
    // A poll that got no answer (the controller may be restarting).
    void missed(const std::string& why);
    // Ends the display line.
    void finish();

private:
    std::ostream& out_;
    bool terminal_;
    std::string label_;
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
};

struct WatchResult {
    int exitCode = 0;  // 0 done, 1 failed or gave up, 2 library error
    std::string message;
    std::optional<StatusSnapshot> last;
};

// Polls until the configuration is done or has failed. `sleep` and `now`
// are injectable so tests run without waiting.
WatchResult watchConfiguration(const std::function<PollAnswer()>& poll, ProgressDisplay& display,
                               const WatchOptions& options,
                               const std::function<void(std::chrono::milliseconds)>& sleep = {},
                               const std::function<std::chrono::steady_clock::time_point()>& now = {});

}  // namespace kto::cli
