#pragma once
#include <sys/types.h>

#include <string>

// Folders this program makes for itself (trace, caches, records, private
// copies). Each is made from its parent's descriptor (mkdirat), opened
// without following a link, and given its mode on its own descriptor: a
// folder swapped for a link between two steps changes nothing, and nothing
// is ever changed by path.
namespace kto::platform {

class PrivateFolder {
public:
    friend void removeMarkedPrivateFolders();
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(PrivateFolder&& o) noexcept;
    PrivateFolder& operator=(PrivateFolder&& o) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Opens `base`, which must exist and pass the trust rule (it and every
    // folder above belong to root or this account, no one else may write
    // them), then each folder of the relative path `below` in turn, making
    // those that are missing with `mode`. A folder below `base` must be a
    // real folder, not a link, that no one else may write; the last one
    // must belong to this account. Without `make`, a missing one is ENOENT.
    // Returns 0, or an errno value with problem() saying why.
    int open(const std::string& base, const std::string& below, mode_t mode = 0700, bool make = true);
    // Makes a new folder "<prefix>XXXXXX" (a fresh random suffix) inside the
    // folder open as `parentFd`, named `parentPath` in texts.
    int openUnique(int parentFd, const std::string& parentPath, const std::string& prefix, mode_t mode = 0700);

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const std::wstring& problem() const { return problem_; }
    // Removes everything in the folder through its descriptor, and the
    // folder itself when openUnique made it; the descriptor is closed.
    void removeAll();
    // Also removed by removeMarkedPrivateFolders(), should the program be
    // ended before it removes the folder itself (a private copy).
    void removeOnAbruptEnd();

private:
    int fail(int error, std::wstring why);
    void forget();
    int fd_ = -1;
    std::string path_;
    std::wstring problem_;
    int parentFd_ = -1;  // kept by openUnique, for removeAll
    std::string name_;
};

// Removes every folder marked with removeOnAbruptEnd() that still lives
// (for a program ending on a signal).
void removeMarkedPrivateFolders();

}  // namespace kto::platform
