#include "tools/ktoconfig/process/TraceFolder.h"

#include <filesystem>
#include <system_error>

#include "platform/KnownFolders.h"

namespace kto::cli {

std::string ensureTraceFolder(std::string& problem) {
    namespace fs = std::filesystem;
    const auto base = platform::knownFolders().localAppData();
    if (!base) {
        problem = "the user's data folder is unknown (neither XDG_DATA_HOME nor HOME is set)";
        return {};
    }
    // The trace facility's own place below the data folder.
    const fs::path folder = fs::path(*base) / "Corvantis" / "TaviClient";
    fs::path at;
    for (const fs::path& part : folder) {
        at /= part;
        std::error_code ec;
        if (fs::is_directory(at, ec)) continue;
        if (!fs::create_directory(at, ec) && ec) {
            problem = "cannot make " + at.string() + ": " + ec.message();
            return {};
        }
        fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return folder.string();
}

}  // namespace kto::cli
