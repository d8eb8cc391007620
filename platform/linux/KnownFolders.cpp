#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/FileTrust.h"
#include "platform/KnownFolders.h"

namespace kto::platform {

namespace {
// Keeps a lone "/" as it is, so the root never turns into an empty path.
std::string trimSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool runsAsRoot() { return ::getuid() == 0 || ::geteuid() == 0; }

// Whether root may use `folder`: it, or where it is missing the folder that
// would hold it, and everything above belong to root alone.
bool rootsOwn(std::string folder) {
    for (;;) {
        TrustedFolder f;
        const int e = f.open(folder);
        if (e == 0) return f.untrusted().empty();
        const size_t slash = folder.rfind('/');
        if (e != ENOENT || slash == std::string::npos || folder == "/") return false;
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
}

// An absolute folder the environment names, unless root must not use it.
std::optional<std::string> fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    // XDG: a relative value is invalid and must be ignored.
    if (!v || v[0] != '/') return std::nullopt;
    std::string folder = trimSlashes(v);
    if (runsAsRoot() && !rootsOwn(folder)) return std::nullopt;
    return folder;
}

std::optional<std::string> passwordHome() {
    passwd pw{};
    passwd* res = nullptr;
    std::vector<char> buf(4096);
    // Root's own entry for root, whichever account's environment it got.
    const uid_t uid = runsAsRoot() ? 0 : ::getuid();
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res || !pw.pw_dir || pw.pw_dir[0] != '/')
        return std::nullopt;
    return trimSlashes(pw.pw_dir);
}

class LinuxKnownFolders final : public KnownFolders {
public:
    std::optional<std::string> userFolder(UserFolder which) override {
        struct Xdg {
            const char* variable;
            const char* belowHome;
        };
        static constexpr Xdg kXdg[] = {{"HOME", ""},
                                       {"XDG_DATA_HOME", "/.local/share"},
                                       {"XDG_CACHE_HOME", "/.cache"},
                                       {"XDG_CONFIG_HOME", "/.config"},
                                       {"XDG_STATE_HOME", "/.local/state"}};
        const Xdg& x = kXdg[static_cast<int>(which)];
        if (auto set = fromEnvironment(x.variable)) return set;
        auto home = which == UserFolder::Home ? std::nullopt : fromEnvironment("HOME");
        if (!home) home = passwordHome();
        if (!home) return std::nullopt;
        if (which == UserFolder::Home) return home;
        return (*home == "/" ? std::string() : *home) + x.belowHome;
    }
};
}  // namespace

std::unique_ptr<KnownFolders> makeLinuxKnownFolders() { return std::make_unique<LinuxKnownFolders>(); }

}  // namespace kto::platform
