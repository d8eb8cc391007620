#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ErrorText.h"
#include "platform/FileTrust.h"

namespace kto::platform {

std::wstring untrustedFileReason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return L"it cannot be checked: " + errnoText(errno);
    if (st.st_mode & S_IWOTH) return L"it is writable by everyone";
    if (st.st_mode & S_IWGRP) return L"it is writable by its group";
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return L"it is owned by user " + std::to_wstring(st.st_uid) + L", neither root nor this account";
    return {};
}

}  // namespace kto::platform
