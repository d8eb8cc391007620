/*
 * Finds the user's data directory from the environment, falling back to the password database, and
 * gives an absolute path without checking that it exists.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/KnownFolders.h"

namespace kto::platform {

namespace {
// Keeps a lone "/" as it is, so the root never turns into an empty path.
std::string trimSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

class LinuxKnownFolders final : public KnownFolders {
public:
    std::optional<std::string> localAppData() override {
        // XDG: a relative $XDG_DATA_HOME is invalid and must be ignored.
        if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return trimSlashes(x);
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
            home = h;
        } else {
            passwd pw{};
            passwd* res = nullptr;
            std::vector<char> buf(4096);
            if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) != 0 || !res || !pw.pw_dir ||
                pw.pw_dir[0] != '/')
                return std::nullopt;
            // The entry's strings lie in `buf`, so the path is copied before `buf` goes away.
            home = pw.pw_dir;
        }
        home = trimSlashes(home);
        // Without this a home of "/" would give "//.local/share".
        if (home == "/") home.clear();
        return home + "/.local/share";
    }
};
}  // namespace

std::unique_ptr<KnownFolders> makeLinuxKnownFolders() { return std::make_unique<LinuxKnownFolders>(); }

}  // namespace kto::platform
