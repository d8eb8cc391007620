#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Files.h"
#include "platform/linux/Posix.h"

namespace kto::platform {

namespace {
FileStatus statusOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size)};
}

class LinuxAppendFile final : public AppendFile {
public:
    explicit LinuxAppendFile(int fd) : fd_(fd) {}
    ~LinuxAppendFile() override { ::close(fd_); }
    int append(const char* data, size_t size) override {
        // O_APPEND puts every write at the end, atomically against other
        // appenders; a short write of a regular file means the disk is full.
        for (;;) {
            const ssize_t w = ::write(fd_, data, size);
            if (w >= 0) return static_cast<size_t>(w) == size ? 0 : ENOSPC;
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

class LinuxFiles final : public Files {
public:
    int openAppend(const std::string& path, std::unique_ptr<AppendFile>& out) override {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0) return errno;
        out = std::make_unique<LinuxAppendFile>(fd);
        return 0;
    }

    bool isDirectory(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    int readFile(const std::string& path, std::string& out) override { return posix::readFile(path, out); }

    int writeFileAtomic(const std::string& path, std::string_view data) override {
        return posix::writeFileAtomic(path, data);
    }

    int status(const std::string& path, FileStatus& out) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return errno;
        out = statusOf(st);
        return 0;
    }

    int rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
};
}  // namespace

std::unique_ptr<Files> makeLinuxFiles() { return std::make_unique<LinuxFiles>(); }

}  // namespace kto::platform
