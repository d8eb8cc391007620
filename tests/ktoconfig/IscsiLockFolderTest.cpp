// ktoconfig's iSCSI commands as root, with open-iscsi's lock folder planted
// by another account in /run/lock (which everyone may write): refused with
// what to remove, exit 1, and iscsiadm is not run. /run/lock is a tmpfs and
// iscsiadm a recording stand-in in a private mount namespace, so the
// machine's own stay as they are.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/bestpractices/DocumentFiles.h"

namespace {

namespace fs = std::filesystem;

struct IscsiRun {
    int status = -1;
    std::string err;
    bool iscsiadmRan = false;
};

// `plant` (shell, run as uid 12345) and then ktoconfig iscsi targets as root.
IscsiRun withPlant(const kto::test::DocumentDir& dir, const std::string& plant) {
    const fs::path fake = dir.path / "iscsiadm", ran = dir.path / "ran", err = dir.path / "err",
                   script = dir.path / "run.sh";
    std::ofstream(fake) << "#!/bin/sh\ntouch " << ran.string() << "\nexit 21\n";
    fs::permissions(fake, fs::perms(0755));
    fs::remove(ran);
    std::ofstream(script) << "set -e\nmount -t tmpfs -o mode=1777 none /run/lock\n"
                          << "mount --bind " << fake.string() << " /usr/sbin/iscsiadm\n"
                          << "setpriv --reuid=12345 --regid=12345 --clear-groups sh -c '" << plant << "'\n"
                          << "set +e\n" << KTO_KTOCONFIG_PATH << " iscsi targets 2>" << err.string() << " >/dev/null\n"
                          << "echo $? >" << (dir.path / "status").string() << "\n";
    const std::string command = "unshare -m --propagation private sh " + script.string();
    if (std::system(command.c_str()) != 0) return {};
    IscsiRun r;
    std::ifstream(dir.path / "status") >> r.status;
    r.err = kto::test::readAll(err.string());
    r.iscsiadmRan = fs::exists(ran);
    return r;
}

TEST(IscsiLockFolder, APlantedLockFolderIsRefusedBeforeIscsiadmRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "the attack is against root's iscsiadm runs";
    if (!fs::exists("/usr/sbin/iscsiadm")) GTEST_SKIP() << "no /usr/sbin/iscsiadm to stand in for";
    kto::test::DocumentDir dir("kto-iscsi-lock-");
    fs::create_directories(dir.path / "roots");
    fs::permissions(dir.path / "roots", fs::perms(0700));
    const std::string victim = (dir.path / "roots" / "made-by-root").string();
    struct Case {
        const char* what;
        std::string plant;
        std::string reason;  // empty: iscsiadm runs
    } cases[] = {
        {"nothing planted", "true", ""},
        {"a folder of the user's", "mkdir -m 0777 /run/lock/iscsi", "remove /run/lock/iscsi, it belongs to uid 12345"},
        {"a lock link into root's folder", "mkdir -m 0777 /run/lock/iscsi && ln -s " + victim + " /run/lock/iscsi/lock",
         "remove /run/lock/iscsi, it belongs to uid 12345"},
        {"a lock.write FIFO", "mkdir -m 0777 /run/lock/iscsi && mkfifo /run/lock/iscsi/lock.write",
         "remove /run/lock/iscsi, it belongs to uid 12345"},
        {"the folder a link", "ln -s /tmp /run/lock/iscsi", "remove /run/lock/iscsi, it is a symbolic link of uid 12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const IscsiRun r = withPlant(dir, c.plant);
        ASSERT_NE(r.status, -1) << "no private mount namespace here";
        if (c.reason.empty()) {
            EXPECT_TRUE(r.iscsiadmRan) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("open-iscsi's lock folder is not used: " + c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(r.iscsiadmRan);
        EXPECT_FALSE(fs::exists(victim));
    }
}

}  // namespace
