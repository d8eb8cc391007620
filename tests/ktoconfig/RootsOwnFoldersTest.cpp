// Root started with another account's environment (sudo -E): that
// account's HOME and XDG folders are not root's, so root uses its own home
// and makes nothing in theirs, however they lay it out or race it. Root's
// home is a tmpfs in a private mount namespace, so the machine's stays as it is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/ForkedChild.h"
#include "tests/bestpractices/DocumentFiles.h"
#include "tests/platform/AsAnotherUser.h"
#include "tools/ktoconfig/arrays/DiscoveryCache.h"

namespace {

namespace fs = std::filesystem;
constexpr uid_t kUser = 12345;

std::string rootsHome() {
    const passwd* pw = ::getpwuid(0);
    return pw && pw->pw_dir ? pw->pw_dir : "/root";
}

// The folder right below root's home that holds the program under test, when
// the checkout lies in root's home ("" otherwise): a fresh home must keep it.
std::string checkoutInRootsHome() {
    const std::string home = rootsHome() + "/", program = KTO_KTOCONFIG_PATH;
    if (program.rfind(home, 0) != 0) return "";
    return program.substr(0, program.find('/', home.size()));
}

// A fresh, empty root's home over the real one, with the checkout that
// holds the program bound back in at its own path.
bool mountFreshRootsHome() {
    const std::string checkout = checkoutInRootsHome();
    const int kept = checkout.empty() ? -1 : ::open(checkout.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!checkout.empty() && kept < 0) return false;
    bool ok = ::mount("none", rootsHome().c_str(), "tmpfs", 0, "mode=0700") == 0;
    if (ok && kept >= 0) {
        const std::string source = "/proc/self/fd/" + std::to_string(kept);
        ok = ::mkdir(checkout.c_str(), 0700) == 0 && ::mount(source.c_str(), checkout.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    if (kept >= 0) ::close(kept);
    return ok;
}

// `step` in a child with a fresh, empty root's home; its result.
bool withPrivateRootHome(const std::function<bool()>& step) {
    kto::test::ForkedChild child([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !mountFreshRootsHome())
            return 77;
        return step() ? 0 : 1;
    });
    return child.wait() == 0;
}

int runKtoconfig(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    kto::test::ForkedChild child([&] {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        return kto::test::execWith(KTO_KTOCONFIG_PATH, args, env);
    });
    return child.wait();
}

// Whatever in `folder` root owns (nothing, when root kept out).
std::vector<std::string> rootsIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid == 0) out.push_back(it->path().string());
    }
    return out;
}

class RootsOwnFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the attack is root run with another account's environment";
        if (!withPrivateRootHome([] { return true; })) GTEST_SKIP() << "no private mount namespace here";
        fs::permissions(dir.path, fs::perms(0755));
        fs::create_directories(home);
        fs::create_directories(roots);
        fs::permissions(roots, fs::perms(0755));
        ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    }
    std::vector<std::string> usersEnvironment() const {
        return {"PATH=/usr/sbin:/usr/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
                "XDG_CACHE_HOME=" + (home / ".cache").string(), "KTO_REGISTRY_ROOT=" + (dir.path / "reg").string()};
    }
    kto::test::DocumentDir dir{"kto-sudo-e-"};
    fs::path home = dir.path / "home", roots = dir.path / "roots";
};

// The user's home is all links into a folder of root's; root's trace log
// and discovery cache go to root's own home, and that folder gets nothing.
TEST_F(RootsOwnFolders, AHomeOfLinksLeadsRootNowhere) {
    ASSERT_TRUE(kto::attack::asAnotherUser(
        [&] {
            std::error_code ec;
            fs::create_directories(home / ".local", ec);
            fs::create_symlink(roots, home / ".local/share", ec);
            fs::create_symlink(roots, home / ".cache", ec);
            return !ec;
        },
        kUser));
    const std::string doc = dir.write("bp.xml", "<host/>");
    EXPECT_TRUE(withPrivateRootHome([&] {
        runKtoconfig({"bp", "check", "--document", doc}, usersEnvironment());
        for (const auto& e : usersEnvironment()) ::putenv(const_cast<char*>(e.c_str()));
        kto::cli::DiscoveryCache cache(kto::cli::DiscoveryCache::defaultPath());
        const bool saved = !cache.save().has_value();
        return saved && fs::exists(rootsHome() + "/.local/share/Corvantis/TaviClient/KTTraceLog.log") &&
               cache.path() == rootsHome() + "/.cache/ktoconfig4/arrays.json" &&
               fs::exists(rootsHome() + "/.cache/ktoconfig4/arrays.json");
    }));
    EXPECT_TRUE(fs::is_empty(roots));
    EXPECT_EQ(fs::status(roots).permissions(), fs::perms(0755));
    EXPECT_EQ(rootsIn(home), std::vector<std::string>{});
}

// A racer swaps the user's trace folder for a link to root's folder as
// fast as it can while root runs again and again: root's folder keeps its
// mode and root makes nothing of the user's.
TEST_F(RootsOwnFolders, ARacerSwappingFoldersForLinksGetsNothing) {
    const fs::path folder = home / ".local/share/Corvantis";
    ASSERT_TRUE(kto::attack::asAnotherUser([&] { return fs::create_directories(home / ".local/share"); }, kUser));
    const fs::path stop = dir.path / "stop";
    const pid_t racer = ::fork();
    if (racer == 0) {
        kto::attack::asAnotherUser(
            [&] {
                while (!fs::exists(stop)) {
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                    fs::create_symlink(roots, folder, ec);
                    fs::remove(folder, ec);
                    fs::create_directory(folder, ec);
                }
                return true;
            },
            kUser);
        ::_exit(0);
    }
    const std::string doc = dir.write("bp.xml", "<host/>");
    const bool ran = withPrivateRootHome([&] {
        for (int i = 0; i < 20; ++i) runKtoconfig({"bp", "check", "--document", doc}, usersEnvironment());
        return fs::exists(rootsHome() + "/.local/share/Corvantis/TaviClient/KTTraceLog.log");
    });
    std::ofstream(stop) << "";
    ::waitpid(racer, nullptr, 0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(fs::is_empty(roots));
    EXPECT_EQ(fs::status(roots).permissions(), fs::perms(0755));
    EXPECT_EQ(rootsIn(home), std::vector<std::string>{});
}

}  // namespace
