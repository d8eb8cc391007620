// `ktoconfig discover` as the administrator runs it: the program in the host
// namespace, ctrlsim with the demo arrays on the far side of the veth link,
// and the refusals when the capture right or the driver file is missing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/ArrayGroup.h"
#include "tests/bestpractices/DocumentFiles.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kKtoconfig = KTO_KTOCONFIG_PATH;

std::string traceLog(const fs::path& dataHome) {
    std::ifstream in(dataHome / "Corvantis" / "TaviClient" / "KTTraceLog.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kCaptureFailed = "ktoconfig: error: PacketCapture library initialization failed: ";

}  // namespace

TEST(KtoconfigDiscover, TableJsonAdapterFilterAndExitStatuses) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    lab.startSim(NetnsLab::profile("demo.json"));
    const std::string iface = lab.hostIfaces()[0];

    std::string out, err;
    ASSERT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "3"}, &out, &err), 0) << out << err;
    // Off a terminal the wait is one line on stderr, not a countdown.
    EXPECT_EQ(err, "Discovering controllers: waiting up to 3 s for answers\n");
    // One line per controller, its serial beside its MAC; the array's
    // columns on its first line only.
    struct Row {
        std::string tag, model;
        std::vector<std::string> controllers;
    };
    const Row rows[] = {
        {"DEMO001", "2024", {"SN-DEMO001-A  02:4B:54:00:20:01", "SN-DEMO001-B  02:4B:54:00:20:02"}},
        {"DEMO002", "2024", {"SN-DEMO002-A  02:4B:54:00:21:01", "SN-DEMO002-B  02:4B:54:00:21:02"}},
        {"DEMO003", "2012", {"SN-DEMO003-A  02:4B:54:00:22:01"}},
    };
    std::vector<std::string> lines;
    {
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    for (const Row& r : rows) {
        const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(r.tag, 0) == 0;
        });
        ASSERT_NE(first, lines.end()) << out;
        EXPECT_NE(first->find(" " + r.model + " "), std::string::npos) << out;
        EXPECT_NE(first->find(" 11 "), std::string::npos) << out;
        for (size_t i = 0; i < r.controllers.size(); ++i) {
            ASSERT_LT(first + static_cast<long>(i), lines.end()) << out;
            const std::string& line = *(first + static_cast<long>(i));
            EXPECT_NE(line.find(r.controllers[i]), std::string::npos) << out;
            // The adapter, then the key the controller answered with.
            EXPECT_NE(line.find(" " + iface + " "), std::string::npos) << out;
            EXPECT_NE(line.find(" SHA256:"), std::string::npos) << out;
            if (i > 0) {
                EXPECT_EQ(line.rfind(' ', 0), 0u) << "array columns repeat: " << out;
            }
        }
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "3 arrays (5 controllers) on 1 adapter") << out;

    ASSERT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "3", "--json", "--adapter", iface}, &out, &err), 0)
        << out << err;
    const json arrays = json::parse(out);
    ASSERT_EQ(arrays.size(), 3u) << out;
    EXPECT_EQ(arrays[0]["serviceTag"], "DEMO001");
    EXPECT_EQ(arrays[2]["serviceTag"], "DEMO003");
    EXPECT_EQ(arrays[0]["controllers"].size(), 2u);
    EXPECT_EQ(arrays[2]["controllers"].size(), 1u);
    EXPECT_EQ(arrays[0]["controllers"][0]["serialNumber"], "SN-DEMO001-A");
    EXPECT_EQ(arrays[0]["controllers"][0]["adapter"], iface);
    EXPECT_EQ(arrays[0]["state"], 1);
    EXPECT_EQ(arrays[0]["stateName"], "uninitialized");
    // Each controller's fault domains with their ports, as it reported them.
    const json& domains = arrays[0]["controllers"][0]["faultDomains"];
    ASSERT_EQ(domains.size(), 2u) << domains;
    EXPECT_EQ(domains[1]["id"], 2);
    ASSERT_EQ(domains[1]["ports"].size(), 2u) << domains;
    EXPECT_EQ(domains[1]["ports"][1]["port"], 3);

    // Event lines: the wait, each array as it is in --json, the count; a
    // watch of an array that was never configured ends at its first answer.
    ASSERT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "3", "--json-lines"}, &out, &err), 0) << err;
    std::vector<json> events;
    {
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
    }
    ASSERT_EQ(events.size(), 5u) << out;
    EXPECT_EQ(events[0], (json{{"event", "waiting"}, {"timeout", 3}, {"adapters", {iface}}}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i + 1]["event"], "found");
        EXPECT_EQ(events[i + 1]["array"], arrays[i]);
    }
    EXPECT_EQ(events[4], (json{{"event", "done"}, {"arrays", 3}, {"controllers", 5}, {"partial", false}}));
    ASSERT_EQ(lab.runInHost({kKtoconfig, "status", "--array", "DEMO002", "--timeout", "3", "--watch", "--json-lines"},
                            &out, &err),
              0)
        << out << err;
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(json::parse(last)["stateName"], "not configured") << out;
    EXPECT_EQ(json::parse(last)["event"], "done") << out;
    // Watched or asked once, the same answer and the same exit status.
    for (const std::vector<std::string>& watch : {std::vector<std::string>{}, {"--watch"}}) {
        std::vector<std::string> argv = {kKtoconfig, "status", "--array", "DEMO002", "--timeout", "3"};
        argv.insert(argv.end(), watch.begin(), watch.end());
        EXPECT_EQ(lab.runInHost(argv, &out, &err), 0) << out << err;
        EXPECT_NE(out.find("never configured"), std::string::npos) << out;
        EXPECT_EQ(err.find("error"), std::string::npos) << err;
    }

    // An adapter that is not there is refused before the wait, naming the
    // ones that are; with --json the refusal is the one document on stdout.
    const std::string noSuch = "adapter eth9 does not exist (adapters: " + iface + ")";
    EXPECT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "3", "--adapter", "eth9"}, &out, &err), 2) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "ktoconfig: error: " + noSuch + "\n");
    EXPECT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "3", "--json", "--adapter", "eth9"}, &out, &err), 2);
    EXPECT_EQ(json::parse(out), (json{{"error", {{"code", 2}, {"hex", "0x00000002"}, {"message", noSuch}}}})) << out;
    // The namespace's loopback is there, only not an adapter discovery can use.
    EXPECT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "3", "--adapter", "lo"}, &out, &err), 2) << out;
    EXPECT_EQ(err, "ktoconfig: error: adapter lo is not an Ethernet capture adapter (adapters: " + iface + ")\n");

    // No controller answers: the adapters searched are named.
    lab.stopSim();
    EXPECT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "3"}, &out, &err), 1) << out;
    EXPECT_EQ(out, "No arrays found on " + iface + ".\n");

    // On a terminal the wait counts down the seconds left on stderr.
    if (runCommand({"script", "--version"}) == 0) {
        EXPECT_EQ(lab.runInHost({"script", "-qec", kKtoconfig + " discover --timeout 3", "/dev/null"}, &out), 1)
            << out;
        for (const char* left : {"Discovering controllers: 3 s left", "Discovering controllers: 1 s left"})
            EXPECT_NE(out.find(left), std::string::npos) << out;
        EXPECT_NE(out.find("No arrays found on "), std::string::npos) << out;
    }

    // A time limit the library would not keep is refused before anything runs.
    EXPECT_EQ(lab.runInHost({kKtoconfig, "discover", "--timeout", "121"}, &out), 2) << out;
}

// Without the capture right, or without the driver file beside the program,
// nothing is probed: 1003 in one line with the hint, and the trace says
// exactly what is missing.
TEST(KtoconfigDiscover, MissingCaptureRightOrDriverFileIs1003) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    const fs::path work = lab.workDir();
    // The trace log goes only into a folder of the program's user that only
    // that user may write, below folders nobody else may write either (so
    // not in the system's temporary folder).
    kto::test::DocumentDir dataDir("kto-discover-data-");
    const fs::path data = dataDir.path;
    const fs::path logFolder = data / "Corvantis" / "TaviClient";
    fs::create_directories(logFolder);
    for (const fs::path& p : {data, data / "Corvantis", logFolder}) fs::permissions(p, fs::perms(0755));
    fs::permissions(work, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);

    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string traced;
        std::vector<std::string> hint;
        uid_t user;  // whose the trace folder is
    };
    // The program alone in a folder, without npf.sys.
    const fs::path bare = work / "bare";
    fs::create_directories(bare);
    fs::copy_file(kKtoconfig, bare / "ktoconfig");
    const std::string env = "XDG_DATA_HOME=" + data.string();
    // The user must be able to reach the program, wherever the build tree lies.
    const std::string reachable = copyForAnyUser(kKtoconfig, (work / "bin").string());
    std::vector<std::string> member = kto::test::withArrayGroup(work);
    member.insert(member.end(), {"setpriv", "--reuid=65534", "--regid=65534",
                                 std::string("--groups=") + kto::test::kArrayGroupId, "env", env, reachable, "discover"});
    const Case cases[] = {
        {"a member of group ktoconfig without the capture right", member,
         "NPF Service cannot start: the CAP_NET_RAW right is missing: this process may not open a packet socket "
         "(Operation not permitted)",
         {"cap_net_raw capability", "run as root", "setcap cap_net_raw+ep"},
         65534},
        {"no driver file",
         {"env", env, (bare / "ktoconfig").string(), "discover"},
         "NPF Service cannot start: the driver file " + (bare / "npf.sys").string() +
             " cannot be read (No such file or directory)",
         {"capture driver file " + (bare / "npf.sys").string() + " is missing"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(logFolder / "KTTraceLog.log");
        fs::remove(logFolder / "ArvDebugFileMutex.lock");
        for (const fs::path& p : {data, data / "Corvantis", logFolder}) ASSERT_EQ(::chown(p.c_str(), c.user, c.user), 0);
        std::string out;
        EXPECT_EQ(lab.runInHost(c.argv, &out), 2) << out;
        // The failure comes at once: no wait is said, and the one line
        // says how to mend it, the code at its end.
        std::istringstream lines(out);
        std::string first, second;
        std::getline(lines, first);
        EXPECT_FALSE(std::getline(lines, second)) << out;
        EXPECT_TRUE(first.starts_with(kCaptureFailed)) << out;
        EXPECT_TRUE(first.ends_with(" (0x000003EB)")) << out;
        for (const std::string& words : c.hint) EXPECT_NE(first.find(words), std::string::npos) << out;
        const std::string log = traceLog(data);
        EXPECT_NE(log.find(c.traced), std::string::npos) << log;
        EXPECT_EQ(log.find("Discovering Controllers on adapter"), std::string::npos) << "no thread may start";
    }
}

// The least-privilege set-up the hint gives: a user without root, running a
// copy of the program that holds only CAP_NET_RAW, finds the arrays.
TEST(KtoconfigDiscover, UnprivilegedUserWithTheCaptureRightDiscovers) {
    KTO_REQUIRE_NETNS_LAB();
    if (runCommand({"setcap", "-h"}) < 0) GTEST_SKIP() << "no setcap here";
    NetnsLab lab(1);
    lab.startSim(NetnsLab::profile("demo.json"));
    const fs::path work = lab.workDir();
    fs::permissions(work, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string program = copyForAnyUser(kKtoconfig, (work / "bin").string());
    std::string out, err;
    ASSERT_EQ(runCommand({"setcap", "cap_net_raw+ep", program}, &out), 0) << out;

    std::vector<std::string> member = kto::test::withArrayGroup(work);
    member.insert(member.end(), {"setpriv", "--reuid=65534", "--regid=65534",
                                 std::string("--groups=") + kto::test::kArrayGroupId, "--inh-caps=-all", program,
                                 "discover", "--timeout", "3", "--json"});
    EXPECT_EQ(lab.runInHost(member, &out, &err), 0) << out << err;
    const json arrays = json::parse(out, nullptr, false);
    ASSERT_TRUE(arrays.is_array()) << out;
    EXPECT_EQ(arrays.size(), 3u) << out;

    // The capability alone is not the right: anyone outside the group is
    // refused before a frame is sent, for every command that reaches arrays,
    // while what concerns no array still works.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"discover", "--timeout", "3"}, 1},
        {{"blink", "--array", "DEMO002", "--controller", "SN-DEMO002-A", "--timeout", "3"}, 1},
        {{"configure", "--array", "DEMO001", "--settings", "/dev/null", "--timeout", "3"}, 1},
        {{"status", "--array", "DEMO001", "--timeout", "3", "--json"}, 1},
        {{"disks", "--array", "DEMO001", "--timeout", "3"}, 1},
        {{"connect", "--array", "DEMO001", "--dry-run", "--timeout", "3"}, 1},
        {{"settings", "template", "--array", "DEMO001", "--timeout", "3"}, 1},
        {{"--version"}, 0},
        {{"discover", "--help"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         "--inh-caps=-all", program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(lab.runInHost(argv, &out, &err), c.status) << out << err;
        const bool refused = err.find("ktoconfig: error: array commands need root or membership of group ktoconfig "
                                      "(sudo adduser USER ktoconfig)\n") != std::string::npos;
        EXPECT_EQ(refused, c.status != 0) << err;
        if (c.status != 0) {
            EXPECT_EQ(out.find("DEMO"), std::string::npos) << out;
        }
    }
}

// discover --json-lines says each array as soon as it has answered whole,
// while the wait still runs, and once only when the end changes nothing.
TEST(KtoconfigDiscover, FoundEventsStreamWhileTheWaitRuns) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    lab.startSim(NetnsLab::profile("demo.json"));
    auto host = lab.inHost();
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::vector<std::string> args = {kKtoconfig, "discover", "--timeout", "5", "--json-lines"};
    const std::vector<std::string> env = {"XDG_CACHE_HOME=" + lab.cacheHome(),
                                          "KTO_KNOWN_CONTROLLERS=" + lab.knownControllersPath(),
                                          "KTO_REGISTRY_ROOT=" + lab.workDir() + "/registry",
                                          "XDG_DATA_HOME=" + lab.workDir() + "/data",
                                          "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ASSERT_EQ(spawned, 0);
    FILE* in = ::fdopen(pipeFds[0], "r");
    ASSERT_NE(in, nullptr);

    std::vector<json> events;
    bool runningAtThirdFound = false;
    char* line = nullptr;
    size_t size = 0;
    while (::getline(&line, &size, in) > 0) {
        events.push_back(json::parse(line));
        if (std::count_if(events.begin(), events.end(), [](const json& e) { return e["event"] == "found"; }) == 3 &&
            events.back()["event"] == "found")
            runningAtThirdFound = ::waitpid(pid, nullptr, WNOHANG) == 0;
    }
    std::free(line);
    std::fclose(in);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(runningAtThirdFound) << "every array was said while the 5 s wait still ran";
    std::vector<std::string> tags;
    for (const json& e : events)
        if (e["event"] == "found") tags.push_back(e["array"]["serviceTag"]);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::string>{"DEMO001", "DEMO002", "DEMO003"})) << "each array once";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], "waiting");
    EXPECT_EQ(events.back()["event"], "done");
}
