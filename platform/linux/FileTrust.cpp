#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrorText.h"
#include "platform/FileTrust.h"

namespace kto::platform {

namespace {

std::wstring reasonOf(const struct stat& st) {
    if (st.st_mode & S_IWOTH) return L"it is writable by everyone";
    if (st.st_mode & S_IWGRP) return L"it is writable by its group";
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return L"it is owned by user " + std::to_wstring(st.st_uid) + L", neither root nor this account";
    return {};
}

}  // namespace

std::wstring untrustedFileReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return L"it cannot be checked: " + errnoText(errno);
    return reasonOf(st);
}

std::wstring untrustedContentReason(const std::string& path, std::string_view loaded) {
    // One descriptor for the check and the comparison: the bytes compared
    // are those of the file whose owner and mode were checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return L"it cannot be checked: " + errnoText(errno);
    struct stat st {};
    std::wstring why;
    if (::fstat(fd, &st) != 0) why = L"it cannot be checked: " + errnoText(errno);
    else if (!S_ISREG(st.st_mode)) why = L"it is not a regular file";
    else why = reasonOf(st);
    if (why.empty()) {
        std::string now;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = L"it cannot be checked: " + errnoText(errno);
                break;
            }
            if (n == 0) break;
            now.append(buf, static_cast<size_t>(n));
            if (now.size() > loaded.size()) break;  // longer already: no need to read on
        }
        if (why.empty() && now != loaded) why = L"it changed while it was read";
    }
    ::close(fd);
    return why;
}

}  // namespace kto::platform
