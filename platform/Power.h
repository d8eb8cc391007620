#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Command.h"

// Restarting the machine: the right to do it and the request itself. Errors
// are errno values (0 = success) whose text is errnoText(); `detail` says
// what exactly failed (the command, its output, the missing right).
//
// The backend is chosen, in this order: one a test installed; the restart
// recorder when a host profile (KTO_HOST_PROFILE) is set, configured from its
// "power" section; the recorder under KTO_PLATFORM=sim; else the Linux one.
// So nothing run on a sim profile can restart a machine.
namespace kto::platform {

class Power {
public:
    virtual ~Power() = default;
    // 0 when this process may restart the machine, else EPERM and what is missing.
    virtual int restartRight(std::string& detail) = 0;
    // 0 once the system accepted the restart request.
    virtual int restart(std::string& detail) = 0;
};

Power& power();
Power* setPower(Power* p);  // nullptr restores the default; returns the previous one

// CAP_SYS_BOOT, then `systemctl reboot` through `runner` (the process-wide
// command backend when null).
std::unique_ptr<Power> makeLinuxPower(CommandRunner* runner = nullptr);
// A recorder that grants the right and records each restart.
std::unique_ptr<Power> makeSimPower();

// What a restart command's outcome means as an errno value: 0 for a clean
// exit, EACCES when it could not be started, ETIMEDOUT when it hit its time
// limit, ECANCELED when it exited with a failure. `detail` describes it.
int restartCommandError(const CommandRequest& request, const CommandResult& result, std::string& detail);

// Records restarts instead of making them. Failures can be set for both
// steps; with a record file, every restart appends one JSON line
// {"op":"restart","pid":N} to it, so another process can count them.
class RecordingPower final : public Power {
public:
    int restartRight(std::string& detail) override;
    int restart(std::string& detail) override;

    void failRight(int error, std::string detail = {});
    void failRestart(int error, std::string detail = {});
    void setRecordFile(std::string path);

    int restarts() const { return restarts_.load(); }
    int rightChecks() const { return rightChecks_.load(); }

private:
    mutable std::mutex m_;
    int rightError_ = 0;
    int restartError_ = 0;
    std::string rightDetail_, restartDetail_, recordFile_;
    std::atomic<int> restarts_{0};
    std::atomic<int> rightChecks_{0};
};

}  // namespace kto::platform
