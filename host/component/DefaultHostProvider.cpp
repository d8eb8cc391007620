/*
 * Chooses the host provider from the process's settings. A selected but unusable profile gives a
 * provider that fails; it does not fall back to the real host.
 */
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "host/component/HostProvider.h"
#include "host/component/LinuxHostProvider.h"
#include "host/component/SimHostProvider.h"
#include "platform/HostProfile.h"
#include "platform/Utf8.h"
#include "trace/ArvTrace.h"

namespace kto::com {

std::unique_ptr<HostProvider> makeDefaultHostProvider() {
    namespace pf = kto::platform;
    if (pf::hostProfileSelected()) {
        const nlohmann::json* profile = pf::hostProfile();
        if (!profile) {
            KTO_TRACE(1, "makeDefaultHostProvider", L"%hs", pf::hostProfileError().c_str());
            return makeFailingHostProvider(pf::fromUtf8(pf::hostProfileError()));
        }
        const auto section = profile->find("provider");
        // A profile without this section still selects the sim provider, with an empty object as
        // its settings.
        return makeSimHostProvider(section == profile->end() ? nlohmann::json::object() : *section);
    }
    LinuxProviderOptions options;
    // Only an absolute path is taken; an unset, empty or relative one leaves the option's default.
    if (const char* conf = std::getenv("KTO_MULTIPATH_CONF"); conf && conf[0] == '/') options.multipathConf = conf;
    return makeLinuxHostProvider(options);
}

}  // namespace kto::com
