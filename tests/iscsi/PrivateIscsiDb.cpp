/*
 * Gives the calling process its own mount namespace, in which /etc/iscsi and /run/lock start out
 * empty, and then writes the initiator name there. The first step that fails ends the call with
 * its reason.
 */
#include "PrivateIscsiDb.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kto::test {

std::string enterPrivateIscsiDb(const std::string& initiatorName) {
    if (::geteuid() != 0) return "a private mount namespace needs root";
    if (::access("/usr/sbin/iscsiadm", X_OK) != 0) return "open-iscsi is not installed (scripts/install-deps)";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Nothing mounted from here on may reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    // A mount needs an existing mount point, so a missing directory is reported, not created:
    // creating it would change the machine's own file system.
    for (const char* dir : {"/etc/iscsi", "/run/lock"}) {
        if (::access(dir, F_OK) != 0) return std::string(dir) + " does not exist";
        if (::mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            return std::string("tmpfs over ") + dir + ": " + std::strerror(errno);
    }
    std::ofstream("/etc/iscsi/initiatorname.iscsi") << "InitiatorName=" << initiatorName << "\n";
    return {};
}

}  // namespace kto::test
