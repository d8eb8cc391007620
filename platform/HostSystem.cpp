/*
 * Maps uname machine names to host record names; exact matches precede the "arm" prefix test, so
 * "arm64" gives ARM64, "armv7l" ARM.
 */
#include "platform/HostSystem.h"

namespace kto::platform {

std::string processorArchitectureName(std::string_view m) {
    if (m == "x86_64" || m == "amd64") return "AMD64";
    if (m == "aarch64" || m == "arm64") return "ARM64";
    if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "x86";
    if (m.starts_with("arm")) return "ARM";
    return std::string(m);
}

}  // namespace kto::platform
