#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/Sync.h"

// Files the library writes: the shared log (appended by many processes, one
// write per line so lines never mix) and documents replaced whole.
// Errors are errno values (0 = success).
namespace kto::platform {

// Which file a path or an open file is, and how long it is: an open file
// that no longer is the file at its path was renamed or removed meanwhile.
struct FileStatus {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    bool sameFile(const FileStatus& o) const { return device == o.device && inode == o.inode; }
};

class AppendFile {
public:
    virtual ~AppendFile() = default;
    // Appends the bytes at the end of the file in one write.
    virtual int append(const char* data, size_t size) = 0;
    virtual int status(FileStatus& out) = 0;
};

// A document that may tell this process what to do, and its folder, opened
// once: the lock, the read, the trust check and the replacement all go
// through the folder's one descriptor, never again through the path.
class DocumentFile {
public:
    virtual ~DocumentFile() = default;
    // The whole file, opened without following a link and without blocking;
    // EIO for what is no regular file (a device or a pipe).
    virtual int read(std::string& out) = 0;
    // Why the document last read, or a folder on the way, may have been
    // written by someone else (empty: only root or this account could have).
    // Before a read, only the folders are judged.
    virtual std::wstring untrusted() const = 0;
    // Replaces the file whole (temporary file in the same folder, renamed),
    // keeping its mode and owner; EPERM for an untrusted document.
    virtual int replace(std::string_view data) = 0;
    // The mutex "<name>.lock" in the same folder.
    virtual int openLock(std::unique_ptr<NamedMutex>& out) = 0;
};

class Files {
public:
    virtual ~Files() = default;
    // Opens `path` for appending, creating it when missing.
    virtual int openAppend(const std::string& path, std::unique_ptr<AppendFile>& out) = 0;
    virtual bool isDirectory(const std::string& path) = 0;
    virtual int readFile(const std::string& path, std::string& out) = 0;
    // Replaces the file whole: written to a temporary file beside it, then renamed.
    virtual int writeFileAtomic(const std::string& path, std::string_view data) = 0;
    // ENOENT when nothing is at `path`.
    virtual int status(const std::string& path, FileStatus& out) = 0;
    // Renames `from` to `to`, replacing a file there in one step.
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // Opens the folder of the document `path` (the file itself need not exist yet).
    virtual int openDocument(const std::string& path, std::unique_ptr<DocumentFile>& out) = 0;
    // Why a log file this process keeps for itself may not be put in
    // `folder` (others could change it, or it is not this account's).
    virtual std::wstring unsafeLogFolder(const std::string& folder) = 0;
};

Files& files();
Files* setFiles(Files* f);  // nullptr restores the default

std::unique_ptr<Files> makeLinuxFiles();
std::unique_ptr<Files> makeSimFiles();

// Files in memory. Folders exist only once added. An open file keeps the
// file it opened when that is renamed or replaced, as on a real disk.
class SimFiles final : public Files {
public:
    int openAppend(const std::string& path, std::unique_ptr<AppendFile>& out) override;
    bool isDirectory(const std::string& path) override;
    int readFile(const std::string& path, std::string& out) override;
    int writeFileAtomic(const std::string& path, std::string_view data) override;
    int status(const std::string& path, FileStatus& out) override;
    int rename(const std::string& from, const std::string& to) override;
    int openDocument(const std::string& path, std::unique_ptr<DocumentFile>& out) override;
    std::wstring unsafeLogFolder(const std::string& folder) override;

    void addDirectory(const std::string& path);
    std::string contents(const std::string& path) const;
    // Every later open of `path` fails with `error` (0 clears it).
    void failOpen(const std::string& path, int error);
    // The document at `path` (or log folder) is reported as untrusted for `why`.
    void distrust(const std::string& path, std::wstring why);

    struct Node {
        uint64_t id;
        std::string data;
    };

private:
    friend class SimAppendFile;
    std::shared_ptr<Node>& nodeAt(const std::string& path);
    mutable std::mutex m_;
    std::set<std::string> dirs_;
    std::map<std::string, std::shared_ptr<Node>> files_;
    std::map<std::string, int> openErrors_;
    std::map<std::string, std::wstring> distrusted_;
    uint64_t nextId_ = 1;
};

}  // namespace kto::platform
