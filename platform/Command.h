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
#include <string_view>
#include <vector>

// Running another program: by absolute path with an argument vector, never
// through a shell, in a clean environment (LC_ALL=C and a fixed PATH), from
// the root folder with umask 022, in a process group of its own that is
// killed when the program ends or the time limit passes.
//
// Where this process may (root), each command runs in a PID namespace of its
// own: its end or its limit ends every process it started, however they left
// its group (setsid, a fork chain). Elsewhere a descendant that leaves the
// group escapes that kill; in a program that owns its process (ktoconfig,
// after ownTheProcess()) such descendants are re-parented to us and killed
// when their command ends. A library loaded by someone else's program cannot
// take that role: there a descendant holding the output pipes keeps the run
// going to its limit, which is then reported as a time-out.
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
    bool timedOut = false;  // the limit was reached, whatever the first process did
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
// Why a run did not succeed, as one line starting with `what` (by default
// describeCommand): it could not start, did not finish within its limit or
// exited with a status (and the first line of its stderr). Empty on success.
std::string describeFailure(const CommandRequest& r, const CommandResult& res);
std::string describeFailure(std::string_view what, const CommandRequest& r, const CommandResult& res);

// For a program that owns its process, called first in main: file
// descriptors 0-2 are opened on /dev/null where they are closed (so nothing
// we open later becomes someone's stdout), and the process becomes the
// subreaper of what its commands leave behind, which is killed when the
// command ends. Never called by the library itself.
void ownTheProcess();

// Kills every command running now and all it started (for a program ending
// on a signal; the runs then report their commands killed).
void killRunningCommands();
// Whether commands run in a PID namespace of their own here.
bool commandsHaveOwnNamespace();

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
