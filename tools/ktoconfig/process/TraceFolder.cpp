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
    // A missing home is never made (HOME=/nonexistent, as service accounts
    // have): the data folder only inside a home that is there.
    const fs::path data(*base);
    std::error_code ec;
    if (!fs::is_directory(data, ec)) {
        const bool inHome = data.filename() == "share" && data.parent_path().filename() == ".local";
        if (!inHome || !fs::is_directory(data.parent_path().parent_path(), ec)) {
            problem = "the data folder " + data.string() + " does not exist";
            return {};
        }
    }
    // The trace facility's own place below the data folder.
    const fs::path folder = data / "Corvantis" / "TaviClient";
    fs::path at;
    for (const fs::path& part : folder) {
        at /= part;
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
