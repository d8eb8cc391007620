// ktoconfig as a new administrator meets it: --version, the JSON of every
// command parsed back along the whole job on the demo arrays, the array
// shown initialised afterwards, and a working folder left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/ArrayGroup.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// KTO_KTOCONFIG_PATH has to be defined by the build: this file has no fallback and does not
// compile without it.
const std::string kKtoconfig = KTO_KTOCONFIG_PATH;
const std::string kSettings = std::string(KTO_TEST_SOURCE_DIR) + "/tools/ktoconfig/examples/demo-array.json";

// ktoconfig started in `cwd` for a user whose home is `home` (no
// XDG_DATA_HOME), so its trace folder is the one the program must make.
std::vector<std::string> asUser(const fs::path& home, const fs::path& cwd, std::vector<std::string> args) {
    // An XDG_DATA_HOME inherited from whoever runs the tests would win over HOME, so env drops it.
    // The registry sits below `home` too, which keeps each test's settings apart from the real
    // user's.
    std::vector<std::string> argv = {"env", "-u", "XDG_DATA_HOME", "-C", cwd.string(), "HOME=" + home.string(),
                                     "KTO_REGISTRY_ROOT=" + (home / "registry").string(), kKtoconfig};
    // The arguments come after the program's path, so env passes options such as --version on
    // instead of taking them for its own.
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// getline drops the line end and yields no empty last entry: "a\nb\n" gives two lines, not three.
// Line counts can therefore be compared exactly; an empty line in the middle does count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(KtoconfigFirstRun, VersionNamesTheProgramLibraryAndTheLibrariesInUse) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path home = fs::temp_directory_path() / ("ktoversion-" + std::to_string(getpid()));
    fs::create_directories(home);
    std::string out, err;
    ASSERT_EQ(runCommand(asUser(home, home, {"--version"}), &out, &err), 0) << out << err;
    const auto text = lines(out);
    ASSERT_EQ(text.size(), 4u) << out;
    EXPECT_TRUE(text[0].starts_with("ktoconfig 4.")) << out;
    EXPECT_TRUE(text[1].starts_with("library KTOConfig4 4.")) << out;
    EXPECT_TRUE(text[2].starts_with("libpcap version ")) << out;
    EXPECT_TRUE(text[3].starts_with("OpenSSL 3.")) << out;

    ASSERT_EQ(runCommand(asUser(home, home, {"--version", "--json"}), &out, &err), 0) << out << err;
    // With `false` the parser returns a discarded value instead of throwing, so text that is not
    // JSON fails the is_object() check and is printed.
    const json v = json::parse(out, nullptr, false);
    ASSERT_TRUE(v.is_object()) << out;
    EXPECT_EQ(v.value("program", ""), "ktoconfig");
    // `text` still holds the lines of the plain run, so both forms must tell the same versions.
    // Program and library carry the bare number in JSON and need their prefix put back; libpcap
    // and openssl carry the whole line.
    EXPECT_EQ("ktoconfig " + v.value("version", ""), text[0]);
    EXPECT_EQ("library KTOConfig4 " + v.value("library", ""), text[1]);
    EXPECT_EQ(v.value("libpcap", ""), text[2]);
    EXPECT_EQ(v.value("openssl", ""), text[3]);
    fs::remove_all(home);
}

TEST(KtoconfigFirstRun, EveryCommandsJsonAlongTheWholeJobInACleanWorkingFolder) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    lab.startSim(NetnsLab::profile("demo.json"));
    const fs::path work = lab.workDir();
    const fs::path home = work / "home", cwd = work / "cwd";
    fs::create_directories(home);
    fs::create_directories(cwd);
    const fs::path pw = work / "admin.pw";
    {
        std::ofstream(pw) << "Demo-Passw0rd\n";
        fs::permissions(pw, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    std::string out, err;
    auto run = [&](std::vector<std::string> args) { return lab.runInHost(asUser(home, cwd, std::move(args)), &out, &err); };
    auto parsed = [&] {
        json j = json::parse(out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not one JSON document on stdout:\n" << out;
        return j;
    };
    auto stateOf = [](const json& arrays, const std::string& tag) {
        for (const json& a : arrays)
            if (a.value("serviceTag", "") == tag) return a.value("stateName", "");
        return std::string("missing");
    };

    ASSERT_EQ(run({"discover", "--timeout", "3", "--json"}), 0) << out << err;
    EXPECT_EQ(stateOf(parsed(), "DEMO001"), "uninitialized");
    // Typed before the command, --json is still the command's.
    ASSERT_EQ(run({"--json", "discover", "--timeout", "3"}), 0) << out << err;
    EXPECT_EQ(stateOf(parsed(), "DEMO001"), "uninitialized") << out;

    ASSERT_EQ(run({"configure", "--array", "DEMO001", "--settings", kSettings, "--password-file", pw.string(),
                   "--timeout", "3", "--watch", "--interval", "1", "--json"}),
              0)
        << out << err;
    {
        const json j = parsed();
        EXPECT_EQ(j.value("serviceTag", ""), "DEMO001");
        EXPECT_EQ(j.value("accepted", false), true);
        EXPECT_FALSE(j.contains("error")) << out;
        EXPECT_TRUE(j.contains("message"));
        ASSERT_TRUE(j.contains("status")) << out;
        EXPECT_EQ(j["status"].value("outcome", ""), "done");
        EXPECT_EQ(j["status"]["steps"].size(), 5u) << out;
        EXPECT_TRUE(j["status"]["result"].is_string());
    }

    ASSERT_EQ(run({"status", "--array", "DEMO001", "--timeout", "3", "--json"}), 0) << out << err;
    {
        const json j = parsed();
        EXPECT_EQ(j.value("outcome", ""), "done");
        ASSERT_EQ(j["steps"].size(), 5u) << out;
        EXPECT_EQ(j["steps"][4].value("status", -1), 2) << out;
    }

    ASSERT_EQ(run({"blink", "--array", "DEMO001", "--controller", "SN-DEMO001-B", "--timeout", "3", "--json"}), 0)
        << out << err;
    {
        const json j = parsed();
        EXPECT_EQ(j.value("serviceTag", ""), "DEMO001");
        ASSERT_EQ(j["controllers"].size(), 1u) << out;
        EXPECT_EQ(j["controllers"][0].value("serialNumber", ""), "SN-DEMO001-B");
        EXPECT_EQ(j["controllers"][0]["blinkStatus"], 1) << out;  // the default request, on
        EXPECT_EQ(j["controllers"][0].value("blinkStatusName", ""), "on") << out;
    }

    ASSERT_EQ(run({"disks", "--array", "DEMO001", "--timeout", "3", "--json"}), 0) << out << err;
    {
        const json j = parsed();
        ASSERT_EQ(j["controllers"].size(), 2u) << out;
        for (const json& c : j["controllers"]) EXPECT_EQ(c["disks"].size(), 6u) << out;
    }

    // The simulated array now says it is initialised, the others do not.
    ASSERT_EQ(run({"discover", "--timeout", "3", "--json"}), 0) << out << err;
    const json after = parsed();
    EXPECT_EQ(stateOf(after, "DEMO001"), "initialized") << out;
    EXPECT_EQ(stateOf(after, "DEMO002"), "uninitialized") << out;
    ASSERT_EQ(run({"discover", "--timeout", "3"}), 0) << out << err;
    bool shown = false;
    for (const std::string& l : lines(out))
        if (l.starts_with("DEMO001")) shown = l.find(" initialized ") != std::string::npos;
    EXPECT_TRUE(shown) << out;
    EXPECT_EQ(run({"configure", "--array", "DEMO001", "--settings", kSettings, "--password-file", pw.string(),
                   "--timeout", "3"}),
              1)
        << out << err;
    EXPECT_NE(err.find("already initialized"), std::string::npos) << err;

    // Nothing landed in the working folder; the trace went to the user's
    // own folder, made private.
    EXPECT_TRUE(fs::is_empty(cwd)) << fs::begin(fs::directory_iterator(cwd))->path();
    const fs::path traceFolder = home / ".local" / "share" / "Corvantis" / "TaviClient";
    struct stat st {};
    ASSERT_EQ(::stat(traceFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(traceFolder / "KTTraceLog.log"));
}

// Whoever starts the program chooses its argv[0]; the driver file and the
// hint's setcap line still name the folder the program's file is in.
TEST(KtoconfigFirstRun, DriverFolderIsTheProgramsOwnWhateverNameItWasStartedBy) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    const fs::path work = lab.workDir();
    fs::permissions(work, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const fs::path home = work / "nobody";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::all);
    const std::string program = copyForAnyUser(kKtoconfig, (work / "bin").string());
    std::string out, err;
    // Without the capture right the library stops at the driver check, and
    // the hint names the folder it looked in.
    std::vector<std::string> member = kto::test::withArrayGroup(work);
    member.insert(member.end(), {"setpriv", "--reuid=65534", "--regid=65534",
                                 std::string("--groups=") + kto::test::kArrayGroupId, "env", "-u", "XDG_DATA_HOME",
                                 "-C", home.string(), "HOME=" + home.string(), "bash", "-c",
                                 "exec -a /nowhere/ktoconfig \"$0\" discover --timeout 3", program});
    EXPECT_EQ(lab.runInHost(member, &out, &err), 2)
        << out << err;
    EXPECT_NE(err.find("setcap cap_net_raw+ep " + program + "`"), std::string::npos) << err;
    EXPECT_EQ(err.find("/nowhere"), std::string::npos) << err;
}
