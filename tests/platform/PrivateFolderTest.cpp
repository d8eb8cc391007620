// Folders the program makes for itself: made from their parent's
// descriptor, given their mode on their own, never through a link or into
// a folder another account could change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/PrivateFolder.h"
#include "platform/Utf8.h"
#include "tests/bestpractices/DocumentFiles.h"
#include "tests/platform/AsAnotherUser.h"

namespace {

namespace fs = std::filesystem;
using kto::platform::PrivateFolder;
constexpr uid_t kAttacker = 12345;

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateFolder, MakesWhatIsMissingWithItsModeWhateverTheUmask) {
    kto::test::DocumentDir dir;
    const mode_t old = ::umask(0);
    PrivateFolder f;
    EXPECT_EQ(f.open(dir.path.string(), "a/b/c"), 0) << kto::platform::toUtf8(f.problem());
    ::umask(old);
    EXPECT_EQ(f.path(), (dir.path / "a/b/c").string());
    for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir.path / p), 0700u) << p;
    // What is there already is used as it is, and a file made through the
    // descriptor lands in the folder.
    fs::permissions(dir.path / "a", fs::perms(0755));
    PrivateFolder again;
    ASSERT_EQ(again.open(dir.path.string(), "a/b"), 0);
    EXPECT_EQ(modeOf(dir.path / "a"), 0755u);
    // Nothing is made without `make`, nor below a base that is missing.
    EXPECT_EQ(again.open(dir.path.string(), "a/none", 0700, false), ENOENT);
    EXPECT_EQ(again.open((dir.path / "gone").string(), "x"), ENOENT);
    EXPECT_FALSE(fs::exists(dir.path / "a/none"));
    EXPECT_FALSE(fs::exists(dir.path / "gone"));

    PrivateFolder copy;
    ASSERT_EQ(copy.openUnique(f.fd(), f.path(), ".copy-"), 0);
    EXPECT_EQ(fs::path(copy.path()).parent_path(), dir.path / "a/b/c");
    EXPECT_EQ(modeOf(copy.path()), 0700u);
    std::ofstream(fs::path(copy.path()) / "doc.xml") << "x";
    fs::create_directories(fs::path(copy.path()) / "sub/deeper");
    const std::string made = copy.path();
    copy.removeAll();
    EXPECT_FALSE(fs::exists(made));
}

// What another account could have put in the way: each is refused, and
// what the plant points at keeps its mode and gets nothing.
TEST(PrivateFolder, APlantedFolderOrLinkIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "the attacker is another account: becoming it needs root";
    kto::test::DocumentDir dir;
    const fs::path base = dir.path / "base", target = dir.path / "roots";
    struct Case {
        const char* what;
        std::function<void()> plant;  // in a fresh root-owned base/ (0755)
        const char* below;
        std::wstring problem;
    } cases[] = {
        {"the base is another user's", [&] { ASSERT_EQ(::chown(base.c_str(), kAttacker, kAttacker), 0); }, "x",
         L"folder " + kto::platform::fromUtf8(base.string()) +
             L" does not pass: it is owned by user 12345, neither root nor this account"},
        {"a folder on the way is a link", [&] { fs::create_symlink(target, base / "cache"); }, "cache/x",
         L"folder " + kto::platform::fromUtf8((base / "cache").string()) + L" is a link or not a folder"},
        {"a folder on the way is another user's, with a link in it",
         [&] {
             fs::create_directories(base / "cache");
             ASSERT_EQ(::chown((base / "cache").c_str(), kAttacker, kAttacker), 0);
             ASSERT_TRUE(kto::attack::asAnotherUser(
                 [&] { return ::symlink(target.c_str(), (base / "cache" / "x").c_str()) == 0; }, kAttacker));
         },
         "cache/x",
         L"folder " + kto::platform::fromUtf8((base / "cache").string()) + L" may not be used: it belongs to user 12345"},
        {"the folder itself is root's but others may write it",
         [&] {
             fs::create_directories(base / "x");
             fs::permissions(base / "x", fs::perms(01777));
         },
         "x", L"folder " + kto::platform::fromUtf8((base / "x").string()) + L" may not be used: other users may write it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base);
        fs::remove_all(target);
        fs::create_directories(base);
        fs::create_directories(target);
        fs::permissions(base, fs::perms(0755));
        fs::permissions(target, fs::perms(0755));
        c.plant();
        PrivateFolder f;
        EXPECT_NE(f.open(base.string(), c.below), 0);
        EXPECT_EQ(f.problem(), c.problem);
        EXPECT_LT(f.fd(), 0);
        EXPECT_EQ(modeOf(target), 0755u);
        EXPECT_TRUE(fs::is_empty(target));
    }
}

}  // namespace
