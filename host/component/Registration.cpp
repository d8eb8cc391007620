/*
 * Builds the table that ties each ProgID to its identifiers and a factory; the factories are
 * stored, not run, so building the table creates no component object, and the host object receives
 * its provider only when its factory is called.
 */
#include "host/component/Registration.h"

#include "host/component/HostProvider.h"

namespace kto::com {

std::vector<std::pair<std::wstring, ClassEntry>> componentClasses() {
    std::vector<std::pair<std::wstring, ClassEntry>> classes;
    classes.emplace_back(kHostProviderProgId,
                         ClassEntry{Guid{"{6C0F2A51-93D4-4B7E-A1C8-3E5B7D90F214}"}, kHostProviderIid,
                                    [] { return makeHostProviderObject(makeDefaultHostProvider()); }});
    classes.emplace_back(kBestPracticesProgId,
                         ClassEntry{Guid{"{B9E4D7C2-18A6-4F3B-9D05-6A2C8E41F7B3}"}, kBestPracticesIid,
                                    [] { return makeBestPracticesObject(); }});
    return classes;
}

}  // namespace kto::com
