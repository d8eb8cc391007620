#pragma once
#include <sys/stat.h>

#include <string>

// Whether a file may tell this process what to do, or take what it writes:
// only root or the account this process runs as could have changed it, nor
// anything on the way to it (the rule sshd, sudo and cron apply to their own
// files). A sticky folder writable by everyone (/tmp) is no safe parent:
// anyone may put a file or a link there first.
namespace kto::platform {

// A folder opened once, one component at a time from "/", never through a
// link; what is done in it afterwards goes through this descriptor, so a
// folder on the way swapped meanwhile for a link changes nothing.
class TrustedFolder {
public:
    TrustedFolder() = default;
    ~TrustedFolder();
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;

    // Opens `folder` (relative: below the working folder). A component that
    // is a link is followed so the folder can still be read, but the folder
    // is then not trusted. Returns 0 or an errno value.
    int open(const std::string& folder);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Empty when only root or this account can change what the folder holds;
    // otherwise why not, naming the folder that lets others in.
    const std::wstring& untrusted() const { return why_; }
    // The folder itself belongs to this account (for what the process keeps
    // for itself, root's folders are not enough for another account).
    bool ownedByThisAccount() const;

private:
    int fd_ = -1;
    std::string path_;
    std::wstring why_;
    uid_t owner_ = 0;
};

// Why the open file `st` describes may not tell this process what to run:
// not a regular file, more than one name, an owner neither root nor this
// account, writable by its group or by everyone. Empty when it may.
std::wstring untrustedFileReason(const struct stat& st);

// The file at `path` and every folder above it, checked as above. Empty
// when the file passes; otherwise why not (or why it could not be checked).
std::wstring untrustedFileReason(const std::string& path);

// A program a document names: it (and, when it is a link, what it leads to)
// and every folder above must pass, and only root may own them (or this
// account, which runs it anyway). Empty when it may run.
std::wstring untrustedProgramReason(const std::string& program);

}  // namespace kto::platform
