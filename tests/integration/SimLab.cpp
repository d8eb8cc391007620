// The lab itself: namespaces in and out, interfaces where they belong, and
// nothing left behind — by the fixture or by scripts/netns, also on failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;

namespace {

// The inode number of the namespace file identifies the namespace. thread-self matters because
// setns moves one thread, not the process.
ino_t netnsInode() {
    struct stat st {};
    stat("/proc/thread-self/ns/net", &st);
    return st.st_ino;
}

bool namespaceExists(const std::string& name) { return std::filesystem::exists("/run/netns/" + name); }

}  // namespace

TEST(SimLab, HostScopeMovesTheThreadWithItsSysfsAndBack) {
    KTO_REQUIRE_NETNS_LAB();
    const ino_t before = netnsInode();
    // Kept outside the block so that the names can still be looked up after the lab is gone.
    std::string hostNs, simNs;
    {
        NetnsLab lab(2);
        hostNs = lab.hostNamespace();
        simNs = lab.simNamespace();
        EXPECT_EQ(lab.hostIfaces(), (std::vector<std::string>{"kto0", "kto1"}));
        EXPECT_FALSE(std::filesystem::exists("/sys/class/net/kto1")) << "not in the caller's namespace";
        {
            auto host = lab.inHost();
            EXPECT_NE(netnsInode(), before);
            EXPECT_TRUE(std::filesystem::exists("/sys/class/net/kto1"));
            std::ifstream mac("/sys/class/net/kto1/address");
            std::string text;
            mac >> text;
            // hostMac puts the pair's number in the fifth byte and 01 for the host end in the
            // last, so kto1 ends in 01:01.
            EXPECT_EQ(text, "02:4b:54:ff:01:01");
            EXPECT_FALSE(std::filesystem::exists("/sys/class/net/sim0"));
        }
        EXPECT_EQ(netnsInode(), before);
        EXPECT_FALSE(std::filesystem::exists("/sys/class/net/kto1"));
        // Leaving the namespace must not remove it; the lab's destruction does that.
        EXPECT_TRUE(namespaceExists(hostNs));

        // A profile ctrlsim refuses is reported with ctrlsim's reason.
        try {
            lab.startSim(R"({"controllers":[{"mac":"zz"}]})");
            ADD_FAILURE() << "a bad profile started";
        } catch (const std::runtime_error& e) {
            // startSim adds ctrlsim's log to its exception, which is how the faulty profile key
            // gets into the text.
            EXPECT_NE(std::string(e.what()).find("controllers[0].mac"), std::string::npos) << e.what();
        }
        // A refused start leaves no process noted, so startSim may be called again; with one
        // running it would throw, hence restartSim next.
        lab.startSim(R"({"controllers":[]})");
        lab.restartSim(NetnsLab::profile("single.json"));
        EXPECT_TRUE(lab.simRunning());
    }
    EXPECT_FALSE(namespaceExists(hostNs));
    EXPECT_FALSE(namespaceExists(simNs));
}

TEST(SimLab, ScriptRunsTheCommandInTheHostNamespaceAndAlwaysCleansUp) {
    KTO_REQUIRE_NETNS_LAB();
    setenv("KTO_CTRLSIM", NetnsLab::ctrlsimPath().c_str(), 1);
    const std::string script = std::string(KTO_TEST_SOURCE_DIR) + "/scripts/netns";
    struct Case {
        const char* name;
        const char* command;  // run by sh in the host namespace
        int status;
    };
    const Case cases[] = {
        {"passes", "test \"$KTO_TEST_IFACES\" = kto0,kto1 && test -e /sys/class/net/kto1 && test -f \"$KTO_CTRLSIM_RECORD\"", 0},
        {"fails", "exit 3", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // The inner sh expands the variables. The echo comes first so that the names are printed
        // even when the command exits with 3.
        const std::string cmd = std::string("echo ns=$KTO_NETNS_HOST,$KTO_NETNS_SIM; ") + c.command;
        const int rc = runCommand({script, "run", "--pairs", "2", "--profile", NetnsLab::profile("single.json"), "--",
                                   "sh", "-c", cmd},
                                  &out);
        EXPECT_EQ(rc, c.status) << out;
        const size_t at = out.find("ns=");
        ASSERT_NE(at, std::string::npos) << out;
        // With "ns=a,b" and a newline at offset 6, at is 0 and the length 6 - 0 - 3 = 3 leaves
        // "a,b".
        const std::string names = out.substr(at + 3, out.find('\n', at) - at - 3);
        const std::string host = names.substr(0, names.find(',')), sim = names.substr(names.find(',') + 1);
        // An empty name would make the next check look at /run/netns/ itself.
        EXPECT_FALSE(host.empty());
        EXPECT_FALSE(namespaceExists(host)) << host;
        EXPECT_FALSE(namespaceExists(sim)) << sim;
    }
}
