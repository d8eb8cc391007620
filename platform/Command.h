#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Running another program: by absolute path with an argument vector, never
// through a shell, in a clean environment (LC_ALL=C and a fixed PATH), in a
// process group of its own that is killed when the time limit passes.
namespace kto::platform {

struct CommandRequest {
    std::string program;                       // absolute path, refused otherwise
    std::vector<std::string> args;             // argv[1..]; never a shell
    std::chrono::milliseconds timeout{10000};  // process group killed at the limit
    size_t outputCap = 1 << 20;                // bytes kept of stdout and of stderr each
    std::string input;                         // written to stdin (then closed); may hold a secret
};

struct CommandResult {
    bool started = false;  // false: could not run it (error says why)
    bool timedOut = false;
    int exitStatus = -1;   // exit code, or 128+signal
    std::string out, err, error;

    bool succeeded() const { return started && !timedOut && exitStatus == 0; }
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const CommandRequest&) = 0;
};

CommandRunner& commands();                   // process-wide backend
CommandRunner* setCommands(CommandRunner*);  // test install; returns previous

std::unique_ptr<CommandRunner> makeLinuxCommandRunner();
// The sim platform runs nothing: a recorder with no answers scripted.
std::unique_ptr<CommandRunner> makeSimCommandRunner();

// The program and its arguments as one vector (what a recorder matches on).
std::vector<std::string> argvOf(const CommandRequest& r);
// "program arg1 arg2" for traces and error texts; the input is never part of it.
std::string describeCommand(const CommandRequest& r);

// Answers scripted per argv; every call is recorded (input included, so a test
// can check where a secret went). An exact argv beats a prefix, a longer prefix
// beats a shorter one; answers scripted for the same key are given in turn and
// the last one repeats until another is scripted. Unscripted calls get the fallback answer: by default
// "not started" with an error naming the command.
class RecordingCommandRunner final : public CommandRunner {
public:
    using Handler = std::function<std::optional<CommandResult>(const CommandRequest&)>;

    CommandResult run(const CommandRequest& r) override;

    void script(std::vector<std::string> argv, CommandResult answer);
    void scriptPrefix(std::vector<std::string> prefix, CommandResult answer);
    // Consulted before the scripts; nullopt falls through to them.
    void setHandler(Handler h);
    void setFallback(CommandResult answer);

    std::vector<CommandRequest> calls() const;
    std::vector<std::vector<std::string>> argvs() const;
    void clearCalls();

    // A program that ran and exited with `status`.
    static CommandResult exited(int status, std::string out = {}, std::string err = {});

private:
    struct Queue {
        std::deque<CommandResult> answers;
        bool lastGiven = false;
        CommandResult take();
        void add(CommandResult answer);
    };
    mutable std::mutex m_;
    std::map<std::vector<std::string>, Queue> exact_;
    std::map<std::vector<std::string>, Queue> prefix_;
    std::optional<CommandResult> fallback_;
    Handler handler_;
    std::vector<CommandRequest> calls_;
};

}  // namespace kto::platform
