// Which files may tell the library what to run: the file and every folder
// above it, as an unprivileged user could plant them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/FileTrust.h"
#include "platform/Files.h"
#include "platform/Utf8.h"
#include "tests/bestpractices/DocumentFiles.h"

namespace {

namespace fs = std::filesystem;
using kto::platform::fromUtf8;
using kto::platform::untrustedFileReason;
using kto::platform::untrustedProgramReason;
constexpr uid_t kOther = 54321;  // an account that is neither root nor this one

std::wstring folderText(const fs::path& folder, const wchar_t* why) {
    return L"folder " + fromUtf8(folder.string()) + L" does not pass: " + why;
}

TEST(FileTrust, TheFileAndEveryFolderAbove) {
    kto::test::DocumentDir dir;
    const fs::path d = dir.path / "d";
    struct Case {
        const char* what;
        std::function<void()> plant;  // from a good d/bp.xml (0644 in a 0755 folder)
        std::wstring reason;
        bool needsRoot = false;
    } cases[] = {
        {"as made", [] {}, L""},
        {"owner only", [&] { fs::permissions(d / "bp.xml", fs::perms(0600)); }, L""},
        {"group-writable file", [&] { fs::permissions(d / "bp.xml", fs::perms(0664)); }, L"it is writable by its group"},
        {"world-writable file", [&] { fs::permissions(d / "bp.xml", fs::perms(0646)); }, L"it is writable by everyone"},
        {"group-writable folder", [&] { fs::permissions(d, fs::perms(0775)); },
         folderText(d, L"it is writable by its group")},
        {"sticky world-writable folder", [&] { fs::permissions(d, fs::perms(01777)); },
         folderText(d, L"it is writable by everyone")},
        {"hard link", [&] { fs::create_hard_link(d / "bp.xml", dir.path / "other-name"); },
         L"it has other names (hard links)"},
        {"the document a link", [&] {
             fs::rename(d / "bp.xml", dir.path / "real.xml");
             fs::create_symlink(dir.path / "real.xml", d / "bp.xml");
         }, L"it is a symbolic link"},
        // A link of this account's (root's, as root) in a folder that passes
        // is as safe as that folder, as /bin -> usr/bin is.
        {"a folder a link of ours", [&] {
             fs::rename(d, dir.path / "real");
             fs::create_symlink("real", d);
         }, L""},
        {"a folder a link of another user", [&] {
             fs::rename(d, dir.path / "real");
             fs::create_symlink(dir.path / "real", d);
             ASSERT_EQ(::lchown(d.c_str(), kOther, kOther), 0);
         }, folderText(d, L"it is a symbolic link of user 54321"), true},
        {"a link of ours into a folder others may write", [&] {
             fs::create_directories(dir.path / "open");
             fs::permissions(dir.path / "open", fs::perms(01777));
             fs::rename(d, dir.path / "open" / "real");
             fs::create_symlink("open/real", d);
         }, folderText(dir.path / "open", L"it is writable by everyone")},
        {"a link loop", [&] {
             fs::remove_all(d);
             fs::create_symlink("d", d);
         }, L"it cannot be checked: Too many levels of symbolic links"},
        {"file of another user", [&] { ASSERT_EQ(::chown((d / "bp.xml").c_str(), kOther, kOther), 0); },
         L"it is owned by user 54321, neither root nor this account", true},
        {"folder of another user", [&] { ASSERT_EQ(::chown(d.c_str(), kOther, kOther), 0); },
         folderText(d, L"it is owned by user 54321, neither root nor this account"), true},
        {"missing", [&] { fs::remove(d / "bp.xml"); }, L"it cannot be checked: No such file or directory"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        std::error_code ec;
        fs::remove_all(dir.path, ec);
        fs::create_directories(d);
        fs::permissions(dir.path, fs::perms(0755));
        fs::permissions(d, fs::perms(0755));
        std::ofstream(d / "bp.xml") << "<host/>";
        fs::permissions(d / "bp.xml", fs::perms(0644));
        c.plant();
        EXPECT_EQ(untrustedFileReason((d / "bp.xml").string()), c.reason) << c.what;
    }
    // The folder every user may write is no safe parent, sticky or not.
    struct stat tmp {};
    if (::stat("/tmp", &tmp) == 0 && (tmp.st_mode & S_IWOTH)) {
        const fs::path file = fs::path("/tmp") / ("kto-trust-" + std::to_string(::getpid()) + ".xml");
        std::ofstream(file) << "<host/>";
        EXPECT_EQ(untrustedFileReason(file.string()), folderText("/tmp", L"it is writable by everyone"));
        fs::remove(file);
    }
}

// A program a document names runs as this process: it, what a link leads
// to, and the folders above them must be root's (or this account's) alone.
TEST(FileTrust, ProgramsADocumentNames) {
    kto::test::DocumentDir dir;
    const fs::path bin = dir.path / "bin", open = dir.path / "open";
    fs::create_directories(bin);
    fs::create_directories(open);
    fs::permissions(bin, fs::perms(0755));
    fs::permissions(open, fs::perms(01777));
    for (const fs::path& p : {bin / "tool", bin / "loose", open / "tool"}) {
        fs::copy_file("/usr/bin/true", p);
        fs::permissions(p, fs::perms(0755));
    }
    fs::permissions(bin / "loose", fs::perms(0757));
    fs::create_symlink(open / "tool", bin / "leads-out");
    auto named = [](const fs::path& p, const std::wstring& why) {
        return L"program " + fromUtf8(p.string()) + L" is not run: " + why;
    };
    EXPECT_EQ(untrustedProgramReason("/usr/bin/cat"), L"");
    // Debian's /bin, /sbin and /lib are root's links into /usr.
    for (const char* p : {"/bin/sh", "/sbin/sysctl", "/usr/sbin/sysctl", "/bin/true"})
        if (fs::exists(p)) {
            EXPECT_EQ(untrustedProgramReason(p), L"") << p;
        }
    EXPECT_EQ(untrustedProgramReason((bin / "tool").string()), L"");
    EXPECT_EQ(untrustedProgramReason((bin / "loose").string()), named(bin / "loose", L"it is writable by everyone"));
    EXPECT_EQ(untrustedProgramReason((open / "tool").string()),
              named(open / "tool", folderText(open, L"it is writable by everyone")));
    EXPECT_EQ(untrustedProgramReason((bin / "leads-out").string()),
              named(bin / "leads-out", L"it leads to " + fromUtf8((open / "tool").string()) + L", and " +
                                           folderText(open, L"it is writable by everyone")));
    EXPECT_EQ(untrustedProgramReason((bin / "none").string()),
              named(bin / "none", L"it cannot be checked: No such file or directory"));
}

// The trace log's file on the real disk: only in a folder of this
// account's that nobody else may change, never through a planted link or
// into a pipe, and readable by this account alone.
TEST(FileTrust, LogFilesOnlyWhereNobodyElseCouldPlantOne) {
    kto::test::DocumentDir dir;
    const auto files = kto::platform::makeLinuxFiles();
    const fs::path own = dir.path / "own", open = dir.path / "open", theirs = dir.path / "theirs";
    for (const fs::path& f : {own, open, theirs}) fs::create_directories(f);
    fs::permissions(open, fs::perms(0777));
    EXPECT_EQ(files->unsafeLogFolder(own.string()), L"");
    EXPECT_EQ(files->unsafeLogFolder(open.string()), folderText(open, L"it is writable by everyone"));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
        EXPECT_EQ(files->unsafeLogFolder(theirs.string()),
                  folderText(theirs, L"it is owned by user 54321, neither root nor this account"));
        // Root's own folder is not enough for another account's log.
        EXPECT_EQ(files->unsafeLogFolder("/"), L"");
    }

    std::unique_ptr<kto::platform::AppendFile> log;
    ASSERT_EQ(files->openAppend((own / "new.log").string(), log), 0);
    struct stat st {};
    ASSERT_EQ(::stat((own / "new.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ofstream(own / "target") << "kept";
    fs::create_symlink(own / "target", own / "link.log");
    EXPECT_EQ(files->openAppend((own / "link.log").string(), log), ELOOP);
    ASSERT_EQ(::mkfifo((own / "pipe.log").c_str(), 0600), 0);
    // Without a reader the open fails at once; with one it is refused as no file.
    EXPECT_EQ(files->openAppend((own / "pipe.log").string(), log), ENXIO);
    const int reader = ::open((own / "pipe.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(files->openAppend((own / "pipe.log").string(), log), EINVAL);
    ::close(reader);
    std::ifstream in(own / "target");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

}  // namespace
