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

TEST(FileTrust, ParsedBytesMustBeWhatTheTrustedFileHolds) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kto-trust-bytes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "d.xml").string(), pipe = (dir / "pipe").string();
    std::ofstream(file) << "<host/>";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    using kto::platform::untrustedContentReason;
    EXPECT_EQ(untrustedContentReason(file, "<host/>"), L"");
    EXPECT_EQ(untrustedContentReason(file, "<host/"), L"it changed while it was read");
    EXPECT_EQ(untrustedContentReason(file, "<host/><x/>"), L"it changed while it was read");
    EXPECT_EQ(untrustedContentReason(pipe, ""), L"it is not a regular file");  // and does not block
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    EXPECT_EQ(untrustedContentReason(file, "<host/>"), L"it is writable by its group");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(untrustedContentReason(file, "<host/>"), L"it cannot be checked: No such file or directory");
}

}  // namespace
