#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Well-known per-user folders. Linux: Local AppData is $XDG_DATA_HOME, else
// ~/.local/share; the sim backend answers a folder a test sets.
namespace kto::platform {

class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The user's local application data folder (UTF-8 path, no trailing '/'),
    // or nothing when it cannot be resolved.
    virtual std::optional<std::string> localAppData() = 0;
};

KnownFolders& knownFolders();
KnownFolders* setKnownFolders(KnownFolders* k);  // nullptr restores the default

std::unique_ptr<KnownFolders> makeLinuxKnownFolders();
std::unique_ptr<KnownFolders> makeSimKnownFolders();

class SimKnownFolders final : public KnownFolders {
public:
    explicit SimKnownFolders(std::optional<std::string> localAppData = std::nullopt)
        : localAppData_(std::move(localAppData)) {}
    std::optional<std::string> localAppData() override;
    void setLocalAppData(std::optional<std::string> folder);

private:
    std::mutex m_;
    std::optional<std::string> localAppData_;
};

}  // namespace kto::platform
