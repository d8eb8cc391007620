#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Well-known per-user folders. Linux: the home is $HOME, else the password
// database's; data is $XDG_DATA_HOME, else ~/.local/share, cache
// $XDG_CACHE_HOME, else ~/.cache, and so on. Running as root, a folder named
// by the environment counts only when root alone could have made it (sudo -E
// brings another account's): otherwise root's own from the password database.
// The sim backend answers folders a test sets.
namespace kto::platform {

enum class UserFolder { Home, Data, Cache, Config, State };

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The folder (UTF-8 path, no trailing '/'), or nothing when it cannot
    // be resolved.
    virtual std::optional<std::string> userFolder(UserFolder which) = 0;
    // The user's local application data folder.
    std::optional<std::string> localAppData() { return userFolder(UserFolder::Data); }
};

KnownFolders& knownFolders();
KnownFolders* setKnownFolders(KnownFolders* k);  // nullptr restores the default

std::unique_ptr<KnownFolders> makeLinuxKnownFolders();
std::unique_ptr<KnownFolders> makeSimKnownFolders();

class SimKnownFolders final : public KnownFolders {
public:
    explicit SimKnownFolders(std::optional<std::string> localAppData = std::nullopt)
        : localAppData_(std::move(localAppData)) {}
    // Data is the folder set; the others are unresolved.
    std::optional<std::string> userFolder(UserFolder which) override;
    void setLocalAppData(std::optional<std::string> folder);

private:
    std::mutex m_;
    std::optional<std::string> localAppData_;
};

}  // namespace kto::platform
