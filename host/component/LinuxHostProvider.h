#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "host/component/HostProvider.h"

namespace kto::com {

struct LinuxProviderOptions {
    std::string root;                                  // "" = this machine; tests use a fake tree
    std::string multipathConf = "/etc/multipath.conf";  // below the root
    int pingCount = 3;
    std::chrono::milliseconds pingLimit{3000};
    // How long a multipath.conf change waits for another one to finish.
    std::chrono::milliseconds multipathLockWait{10000};
};

// Answers from this Linux host. It starts services with systemctl where
// systemd runs and the package is there, and never runs a package manager.
std::unique_ptr<HostProvider> makeLinuxHostProvider(LinuxProviderOptions options = {});

}  // namespace kto::com
