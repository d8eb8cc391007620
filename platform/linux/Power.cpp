/*
 * Tells whether this process may restart the machine, and asks systemctl to do it. The two are
 * independent: the request does not check the right first, so a caller who wants to know
 * beforehand must ask for it.
 */
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/ErrorText.h"
#include "platform/Power.h"
#include "platform/Utf8.h"

namespace kto::platform {

namespace {

// Where Debian keeps systemctl (with and without the merged /usr).
constexpr const char* kSystemctl[] = {"/usr/bin/systemctl", "/bin/systemctl"};
// systemctl only hands the request to the service manager.
constexpr std::chrono::milliseconds kRestartRequestLimit{30000};

// 0 when `cap` is in this process's effective set, EPERM when it is not.
int effectiveCapability(unsigned cap, std::string& detail) {
    // Process id 0 means the caller itself. Version 3 of the interface spreads the capabilities
    // over two 32-bit words, so `cap` must be below 64.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        const int e = errno;
        detail = "the process's capabilities cannot be read: " + toUtf8(errnoText(e));
        return e;
    }
    // CAP_SYS_BOOT is 22, which is bit 22 of word 0; a capability numbered 35 would be bit 3 of
    // word 1.
    if (data[cap / 32].effective & (1u << (cap % 32))) return 0;
    return EPERM;
}

class LinuxPower final : public Power {
public:
    // The runner is borrowed, not owned: it must outlive this object. Null means the shared one
    // from commands().
    explicit LinuxPower(CommandRunner* runner) : runner_(runner) {}

    int restartRight(std::string& detail) override {
        const int e = effectiveCapability(CAP_SYS_BOOT, detail);
        // A missing bit comes back as EPERM without a text, so the reason is filled in here.
        if (e == EPERM) detail = "this process lacks the CAP_SYS_BOOT right to restart the machine";
        return e;
    }

    int restart(std::string& detail) override {
        const char* program = nullptr;
        // The first path that can be executed wins.
        for (const char* candidate : kSystemctl)
            if (::access(candidate, X_OK) == 0) {
                program = candidate;
                break;
            }
        if (!program) {
            detail = "systemctl is not installed here, so the machine cannot be asked to restart";
            return ENOENT;
        }
        CommandRequest request;
        request.program = program;
        request.args = {"reboot"};
        request.timeout = kRestartRequestLimit;
        CommandRunner& runner = runner_ ? *runner_ : commands();
        // The command's outcome is turned into the error code and the text by restartCommandError.
        return restartCommandError(request, runner.run(request), detail);
    }

private:
    CommandRunner* runner_;
};

}  // namespace

std::unique_ptr<Power> makeLinuxPower(CommandRunner* runner) { return std::make_unique<LinuxPower>(runner); }

}  // namespace kto::platform
