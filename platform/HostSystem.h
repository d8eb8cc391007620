#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Facts of the running Linux host, for the host provider. Files are read below
// a root folder ("" = the machine's own), so tests can point it at a fake
// tree; the host name, uname and the process's rights come from the kernel.
namespace kto::platform {

// The processor architecture's name in the form the host records use
// ("AMD64", "ARM64", "x86", "ARM"); any other uname machine text as it is.
std::string processorArchitectureName(std::string_view unameMachine);

struct OsRelease {
    std::string name;       // NAME=
    std::string versionId;  // VERSION_ID=
};

struct HostBusAdapter {
    std::string type;  // "FC", "ISCSI" or "SAS"
    std::string name;
    std::string description;
};

struct KernelModule {
    std::string name;
    std::string path;     // the module file, empty when built in or unknown
    std::string version;  // its version file, empty when it has none
};

class LinuxHost {
public:
    explicit LinuxHost(std::string root = {});

    // `absolute` ("/etc/os-release") below the root.
    std::string below(std::string_view absolute) const;

    std::string hostName() const;  // gethostname
    // The resolver's search domain (or "domain" line), else the host name's
    // suffix after its first dot, else empty.
    std::string domainName() const;
    // /etc/os-release, else /usr/lib/os-release; errno on failure.
    int osRelease(OsRelease& out) const;
    std::string kernelRelease() const;  // uname release
    std::string machine() const;        // uname machine
    // Effective uid 0 or CAP_SYS_ADMIN in the effective set.
    bool administrator() const;
    // The process the pid file names is alive and runs `command`;
    // otherwise `why` says what was missing.
    bool daemonRunning(std::string_view pidFile, std::string_view command, std::string& why) const;
    // The first of `candidates` (absolute paths) that is an executable file
    // below the root, as its absolute path; empty when none is.
    std::string findExecutable(std::initializer_list<std::string_view> candidates) const;
    // systemd is the running service manager (/run/systemd/system exists).
    bool systemdRunning() const;
    // /sys/class/fc_host, iscsi_host and sas_host, in host-number order.
    std::vector<HostBusAdapter> hostBusAdapters() const;
    // Loaded modules from /proc/modules when it exists, else the built-in
    // modules under /sys/module.
    std::vector<KernelModule> kernelModules() const;
    // Modification time (seconds since 1970) of a file below the root, or -1.
    int64_t modificationTime(std::string_view absolute) const;
    int readFile(std::string_view absolute, std::string& out) const;
    // Replaces the file below the root whole (temporary file, then rename).
    int writeFileAtomic(std::string_view absolute, std::string_view data) const;

private:
    std::string root_;
};

}  // namespace kto::platform
