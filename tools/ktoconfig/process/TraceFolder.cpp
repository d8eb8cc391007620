#include "tools/ktoconfig/process/TraceFolder.h"

#include <cerrno>

#include "platform/KnownFolders.h"
#include "platform/PrivateFolder.h"
#include "platform/Utf8.h"

namespace kto::cli {

std::string ensureTraceFolder(std::string& problem, bool& noPlace) {
    noPlace = false;
    auto& known = platform::knownFolders();
    const auto data = known.userFolder(platform::UserFolder::Data);
    if (!data) {
        problem = "the user's data folder is unknown (neither XDG_DATA_HOME nor HOME is set)";
        noPlace = true;
        return {};
    }
    // A missing home is never made (HOME=/nonexistent, as service accounts
    // have): a missing .local/share may be made inside a home that is
    // there, any other data folder must be there already.
    const std::string inHome = "/.local/share";
    std::string base = *data, below = "Corvantis/TaviClient";
    if (data->size() > inHome.size() && data->compare(data->size() - inHome.size(), inHome.size(), inHome) == 0) {
        base = data->substr(0, data->size() - inHome.size());
        below = inHome.substr(1) + "/" + below;
    }
    platform::PrivateFolder folder;
    if (const int e = folder.open(base, below); e != 0) {
        noPlace = e == ENOENT && folder.path().empty();
        problem = noPlace ? "the data folder " + *data + " does not exist" : platform::toUtf8(folder.problem());
        return {};
    }
    return folder.path();
}

}  // namespace kto::cli
