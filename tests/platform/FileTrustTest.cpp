// Which files may tell the library what to run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/FileTrust.h"

namespace {

TEST(FileTrust, OnlyItsOwnerMayWriteAndTheOwnerIsRootOrUs) {
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("kto-trust-" + std::to_string(::getpid()) + ".xml")).string();
    std::ofstream(file) << "<host/>";
    struct Case {
        mode_t mode;
        const wchar_t* reason;
    } cases[] = {
        {0644, L""},
        {0600, L""},
        {0664, L"it is writable by its group"},
        {0646, L"it is writable by everyone"},
        {0666, L"it is writable by everyone"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(kto::platform::untrustedFileReason(file), c.reason) << std::oct << c.mode;
    }
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    if (::geteuid() == 0 && ::chown(file.c_str(), 54321, 54321) == 0) {
        EXPECT_EQ(kto::platform::untrustedFileReason(file),
                  L"it is owned by user 54321, neither root nor this account");
    }
    std::filesystem::remove(file);
    EXPECT_EQ(kto::platform::untrustedFileReason(file), L"it cannot be checked: No such file or directory");
}

}  // namespace
