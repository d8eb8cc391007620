/*
 * Provides file access on Linux: documents, append files, whole-file reads, atomic writes and
 * folder checks. Operations return 0 or an errno value, and objects are handed out only on
 * success. A document keeps its folder open from openDocument on, so reading, replacing and
 * locking use the same folder even if its path is renamed. Its untrusted() speaks of the file as
 * last read and then of the folder, so read() has to come first for the file to be judged.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ErrorText.h"
#include "platform/FileTrust.h"
#include "platform/Files.h"
#include "platform/Utf8.h"
#include "platform/linux/Posix.h"

namespace kto::platform {

namespace {
FileStatus statusOf(const struct stat& st) {
    // Device and inode together identify a file, so the status of an open file can be compared
    // with that of a path to see whether both are the same file.
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size)};
}

class LinuxAppendFile final : public AppendFile {
public:
    // Takes over fd, which must be valid because the destructor closes it unconditionally.
    explicit LinuxAppendFile(int fd) : fd_(fd) {}
    ~LinuxAppendFile() override { ::close(fd_); }
    int append(const char* data, size_t size) override {
        // O_APPEND puts every write at the end, atomically against other
        // appenders; a short write of a regular file means the disk is full.
        for (;;) {
            const ssize_t w = ::write(fd_, data, size);
            // If 60 of 100 bytes fit, the result is ENOSPC and the 60 stay in the file. Writing
            // the rest separately could put another appender's data in between.
            if (w >= 0) return static_cast<size_t>(w) == size ? 0 : ENOSPC;
            // EINTR means that nothing was written, so repeating cannot duplicate data.
            if (errno != EINTR) return errno;
        }
    }
    int status(FileStatus& out) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return errno;
        out = statusOf(st);
        return 0;
    }

private:
    int fd_;
};

class LinuxDocument final : public DocumentFile {
public:
    LinuxDocument(std::unique_ptr<TrustedFolder> folder, std::string name)
        : folder_(std::move(folder)), name_(std::move(name)) {}

    int read(std::string& out) override {
        fileWhy_.clear();
        // O_NONBLOCK keeps a pipe from blocking the open, and O_NOCTTY keeps a terminal from
        // becoming the controlling one.
        int fd = ::openat(folder_->fd(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        std::wstring link;
        if (fd < 0 && errno == ELOOP) {
            // A document reached through a link still reads; it tells us nothing to do.
            link = L"it is a symbolic link";
            fd = ::openat(folder_->fd(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        // fileWhy_ stays empty when the file cannot be opened, for example because it does not
        // exist; untrusted() then reports on the folder alone.
        if (fd < 0) return errno;
        struct stat st {};
        int err = ::fstat(fd, &st) != 0 ? errno : 0;
        if (err == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
        else if (err == 0 && !S_ISREG(st.st_mode)) err = EIO;  // a device or a pipe may never end
        if (err == 0) err = posix::readAll(fd, out);
        ::close(fd);
        // st describes the target when a link was followed, so the link is named as the reason
        // instead of judging st. A failed read sets a reason too, so the file does not count as
        // checked.
        fileWhy_ = err != 0 ? L"it cannot be read" : link.empty() ? untrustedFileReason(st) : link;
        return err;
    }

    std::wstring untrusted() const override {
        if (!fileWhy_.empty()) return fileWhy_;
        return folder_->untrusted();
    }

    int replace(std::string_view data) override {
        // Refuses on the folder's objection only. What the last read found about the file itself
        // does not stop the write; untrusted() reports it.
        if (!folder_->untrusted().empty()) return EPERM;
        return posix::writeFileAtomicAt(folder_->fd(), name_, data);
    }

    int openLock(std::unique_ptr<NamedMutex>& out) override {
        return sync().openMutexIn(folder_->fd(), folder_->path(), name_, out);
    }

private:
    std::unique_ptr<TrustedFolder> folder_;
    std::string name_;
    std::wstring fileWhy_;  // of the file last read
};

class LinuxFiles final : public Files {
public:
    int openAppend(const std::string& path, std::unique_ptr<AppendFile>& out) override {
        // Never through a planted link, never blocked by a pipe, and only
        // this account may read what it traces.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) return errno;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
            ::close(fd);
            return err;
        }
        out = std::make_unique<LinuxAppendFile>(fd);
        return 0;
    }

    int openDocument(const std::string& path, std::unique_ptr<DocumentFile>& out) override {
        const size_t slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // These name a folder, not a file: "docs/", "docs/.." and an empty path all end here.
        if (name.empty() || name == "." || name == "..") return EISDIR;
        auto handle = std::make_unique<TrustedFolder>();
        // Fails only if the folder cannot be opened. Neither an objection to the folder nor a
        // missing file is an error at this point.
        if (const int e = handle->open(folder)) return e;
        out = std::make_unique<LinuxDocument>(std::move(handle), name);
        return 0;
    }

    std::wstring unsafeLogFolder(const std::string& folder) override {
        TrustedFolder handle;
        if (const int e = handle.open(folder)) return L"folder " + fromUtf8(folder) + L" cannot be checked: " + errnoText(e);
        if (!handle.untrusted().empty()) return handle.untrusted();
        // Asks more than untrusted(), which accepts a folder of root: here such a folder fails
        // unless the process runs as root.
        if (!handle.ownedByThisAccount())
            return L"folder " + fromUtf8(handle.path()) + L" does not belong to this account";
        return {};
    }

    bool isDirectory(const std::string& path) override {
        struct stat st {};
        // Links are followed, and an error such as a missing search permission also gives false.
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    int readFile(const std::string& path, std::string& out) override { return posix::readFile(path, out); }

    int writeFileAtomic(const std::string& path, std::string_view data) override {
        return posix::writeFileAtomic(path, data);
    }

    int status(const std::string& path, FileStatus& out) override {
        struct stat st {};
        // Follows a link and reports its target, whereas openAppend refuses a link as the last
        // component.
        if (::stat(path.c_str(), &st) != 0) return errno;
        out = statusOf(st);
        return 0;
    }

    int rename(const std::string& from, const std::string& to) override {
        // An existing file at the new name is replaced in one step. Moving to another file system
        // fails with EXDEV.
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
};
}  // namespace

std::unique_ptr<Files> makeLinuxFiles() { return std::make_unique<LinuxFiles>(); }

}  // namespace kto::platform
