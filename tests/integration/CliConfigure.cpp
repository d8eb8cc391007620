// ktoconfig end to end against ctrlsim: configure the demo's dual-controller
// array with the password from a file, follow it to done, blink, read the
// disks — and the password reaches the controller and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "tests/integration/KtoconfigProgram.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using nlohmann::json;

namespace {

// The one example file serves both ways: passed as it is for the run that must be accepted, and
// edited a line at a time by the first test's variant() for runs that must be refused.
const std::string kSettings = std::string(KTO_TEST_SOURCE_DIR) + "/tools/ktoconfig/examples/demo-array.json";

struct Result {
    // The exit status as the tests below expect it: 0 for success, 1 when the array is missing,
    // refuses or ends in failure, 2 when the input itself is turned down before anything is sent.
    int status;
    std::string output;  // stdout, then stderr
    std::string out;     // stdout alone (the JSON of --json)
};

// The library's files (trace log, settings tree) go below the lab's work
// directory for this test, and go away with it.
class ScopedEnv {
public:
    // Keeps the name as a bare pointer, so the string passed in must outlive the object; the
    // callers here pass literals. The old value is copied before setenv runs, since that call may
    // invalidate what getenv returned.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An empty optional means the variable did not exist, which is different from existing
        // with an empty value: the first is unset again, the second is put back as an empty
        // string.
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // text is on disk before the mode changes and the path is handed on.
    std::ofstream(path) << text;
    // The mode is set explicitly because a newly created file gets its permissions from the umask,
    // which differs between machines.
    chmod(path.c_str(), mode);
    return path;
}

std::vector<json> setupRecords(const NetnsLab& lab) {
    std::vector<json> out;
    // A record without an "op" reads as an empty string and drops out instead of throwing.
    for (auto& r : lab.records())
        if (r.value("op", "") == "setup") out.push_back(r);
    return out;
}

// Every file below dir whose bytes hold `needle`.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& needle) {
    std::vector<std::string> hits;
    std::error_code ec;
    // With the error code overload, a directory that cannot be opened gives an empty walk rather
    // than an exception. An empty result therefore means either "not found" or "nothing to
    // search", so a caller that expects no hits should also show that the directory was in use.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (!e.is_regular_file()) continue;
        // Each file is read whole and as raw bytes, so a match is found in binary files too and
        // across line ends.
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(needle) != std::string::npos) hits.push_back(e.path().string());
    }
    return hits;
}

// ktoconfig in the lab's host namespace.
Result runKtoconfig(const NetnsLab& lab, std::vector<std::string> args) {
    // The program goes in front of the caller's arguments. kKtoconfig must not be null here, which
    // is why each test checks it and skips before its first run.
    args.insert(args.begin(), kKtoconfig);
    Result r;
    std::string errors;
    r.status = lab.runInHost(args, &r.out, &errors);
    // Joined after the run, so the order in which the two streams were interleaved is lost; tests
    // search this text for fragments and parse only `out`.
    r.output = r.out + errors;
    return r;
}

// One single-controller array (ctrlsim's single.json) in a lab of its own,
// with a settings file and a password file for it.
struct SingleControllerLab {
    // Members are initialised in the order they are declared, and each uses earlier ones: the work
    // directory comes from the lab, the environment and files from the work directory, the
    // arguments from the files. Destruction runs backwards, so the environment is restored before
    // the lab goes. Keep this order when adding members.
    NetnsLab lab{1};
    std::string work = lab.workDir();
    ScopedEnv data{"XDG_DATA_HOME", work + "/data"};
    ScopedEnv registry{"KTO_REGISTRY_ROOT", work + "/registry"};
    json profile = json::parse(std::ifstream(NetnsLab::profile("single.json")));
    std::string settings = writeFile(work + "/single.json", R"({
      "managementIp": "198.51.100.10", "dns": { "primary": "198.51.100.53" },
      "controllers": [ { "eth0": { "ip": "198.51.100.11", "netmask": "255.255.255.0", "gateway": "198.51.100.1" } } ] })",
                                     0644);
    std::string passwordFile = writeFile(work + "/admin.pw", "another-Secret-1\n", 0600);
    std::vector<std::string> configure = {"configure", "--array", "SIM0001", "--settings", settings,
                                          "--password-file", passwordFile, "--timeout", "3"};

    SingleControllerLab() { std::filesystem::create_directories(work + "/data/Corvantis/TaviClient"); }
    // The profile with the controller's configuration script, as a file of its own.
    std::string withConfiguration(const json& configuration, const std::string& name) {
        // Replaces the whole configuration object, so nothing from an earlier call carries over:
        // the "failStep" of one script is gone when the next one is written.
        profile["controllers"][0]["configuration"] = configuration;
        return writeFile(work + "/" + name, profile.dump(), 0644);
    }
    Result ktoconfig(std::vector<std::string> args) const { return runKtoconfig(lab, std::move(args)); }
};

// What discovery reports of a configured array against its settings file,
// controller by controller (by serial): each its own eth0, and each of its
// own ports (those carrying its controller index, as the profile gives them)
// the address it was given.
void expectDiscoveryHoldsTheSettings(const json& settings, const json& arrays, const json& profile) {
    const json* array = nullptr;
    for (const json& a : arrays)
        if (a.value("serviceTag", "") == settings.value("array", "")) array = &a;
    ASSERT_NE(array, nullptr) << arrays.dump();
    for (const json& want : settings["controllers"]) {
        const std::string serial = want.value("serial", "");
        SCOPED_TRACE(serial);
        int index = -1;
        for (const json& c : profile["controllers"])
            if (c.value("serial", "") == serial) index = c["faultDomains"][0]["ports"][0].value("controllerIndex", -1);
        const json* got = nullptr;
        for (const json& c : (*array)["controllers"])
            if (c.value("serialNumber", "") == serial) got = &c;
        ASSERT_NE(got, nullptr) << array->dump();
        EXPECT_EQ((*got)["eth0"].value("address", ""), want["eth0"].value("ip", "")) << got->dump();
        EXPECT_EQ((*got)["eth0"].value("gateway", ""), want["eth0"].value("gateway", "")) << got->dump();
        for (const json& fd : want["faultDomains"])
            for (const json& port : fd["ports"]) {
                std::string address = "missing";
                for (const json& gfd : (*got)["faultDomains"])
                    if (gfd.value("id", -1) == fd.value("id", -2))
                        for (const json& gp : gfd["ports"])
                            if (gp.value("controllerIndex", -1) == index && gp.value("slot", -1) == port.value("slot", -2) &&
                                gp.value("port", -1) == port.value("port", -2))
                                address = gp.value("address", "");
                EXPECT_EQ(address, port.value("ip", "")) << "fault domain " << fd["id"] << " port " << port["port"];
            }
    }
}

}  // namespace

TEST(Cli, ConfiguresTheDemoArrayAndFollowsIt) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    NetnsLab lab(1);
    lab.startSim(NetnsLab::profile("demo.json"));
    const std::string work = lab.workDir();
    ScopedEnv data("XDG_DATA_HOME", work + "/data");
    ScopedEnv registry("KTO_REGISTRY_ROOT", work + "/registry");
    std::filesystem::create_directories(work + "/data/Corvantis/TaviClient");

    const std::string password = "Adm1n-" + std::to_string(getpid()) + "-pw";
    const std::string passwordFile = writeFile(work + "/admin.pw", password + "\n", 0600);
    std::vector<std::string> outputs;
    auto ktoconfig = [&](std::vector<std::string> args) {
        Result r = runKtoconfig(lab, std::move(args));
        outputs.push_back(r.output);
        return r;
    };
    auto configure = [&](const std::string& settings) {
        return ktoconfig({"configure", "--array", "DEMO001", "--settings", settings, "--password-file", passwordFile,
                          "--timeout", "3"});
    };

    // Input the file or the library refuses is never sent.
    std::ifstream in(kSettings);
    std::stringstream example;
    example << in.rdbuf();
    auto variant = [&](const std::string& from, const std::string& to, const std::string& name) {
        std::string text = example.str();
        text.replace(text.find(from), from.size(), to);
        return writeFile(work + "/" + name, text, 0644);
    };
    // The file's faults, the library's rules on the array and a file made
    // for another array: refused input, and --check ends the same way.
    struct Refused {
        std::string from, to, name, says;
    };
    const Refused refused[] = {
        {R"("ip": "198.51.100.12")", R"("ip": "300.1.1.1")", "typo.json",
         R"(controllers[1].eth0.ip: "300.1.1.1" is not an IPv4 address)"},
        {R"("managementIp": "198.51.100.10")", R"("managementIp": "203.0.113.10")", "subnet.json", "subnet as the Controller (0x00000404)\n"},
        {R"("secondary": "198.51.100.54")", R"("secondary": "198.51.100.53")", "dns.json",
         "DNS cannot be the same (0x00000405)\n"},
        {R"("serial": "SN-DEMO001-A")", R"("serial": "SN-DEMO002-A")", "other-array.json", "SN-DEMO002-A"},
    };
    for (const Refused& c : refused) {
        const std::string file = variant(c.from, c.to, c.name);
        const Result r = configure(file);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ": " << r.output;
        const Result check = ktoconfig({"configure", "--check", "--array", "DEMO001", "--settings", file, "--timeout", "3"});
        EXPECT_EQ(check.status, r.status) << c.name << ": " << check.output;
    }
    {
        const Result r = ktoconfig({"configure", "--array", "DEMO001", "--settings", kSettings, "--password", password});
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("never taken from the command line"), std::string::npos) << r.output;
    }
    {
        const Result r = ktoconfig({"configure", "--array", "NOSUCH", "--settings", kSettings, "--password-file",
                                    passwordFile, "--timeout", "3"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("no array NOSUCH answered"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(setupRecords(lab).empty());

    // The real thing.
    const Result conf = configure(kSettings);
    ASSERT_EQ(conf.status, 0) << conf.output;
    const auto setups = setupRecords(lab);
    ASSERT_EQ(setups.size(), 1u) << "one request, to the primary";
    const json& setup = setups[0];
    EXPECT_EQ(setup["to"], json::array({"02:4b:54:00:20:01"})) << setup.dump();
    EXPECT_EQ(setup.value("password", ""), password) << setup.value("passwordError", "");
    EXPECT_EQ(setup["problems"], json::array()) << setup.dump();
    const json& sent = setup["settings"];
    EXPECT_EQ(sent.value("mgmtIp4", ""), "198.51.100.10");
    EXPECT_EQ(sent.value("systemName", ""), "demo-array-1");
    EXPECT_EQ(sent.value("primaryDns", ""), "198.51.100.53");
    EXPECT_EQ(sent.value("eth0Netmask", ""), "255.255.255.0");
    EXPECT_NE(sent["portConfig"].dump().find("203.0.113.150"), std::string::npos) << "the partner's ports ride along";

    const Result watch = ktoconfig({"status", "--array", "DEMO001", "--watch", "--interval", "1", "--timeout", "3"});
    EXPECT_EQ(watch.status, 0) << watch.output;
    EXPECT_NE(watch.output.find("configuration done"), std::string::npos) << watch.output;
    EXPECT_EQ(watch.output.find('\x1b'), std::string::npos) << "not a terminal: plain lines";

    const Result found = ktoconfig({"discover", "--json", "--timeout", "3"});
    ASSERT_EQ(found.status, 0) << found.output;
    expectDiscoveryHoldsTheSettings(json::parse(std::ifstream(kSettings)), json::parse(found.out),
                                    json::parse(std::ifstream(NetnsLab::profile("demo.json"))));

    const Result blink = ktoconfig({"blink", "--array", "DEMO001", "--timeout", "3"});
    EXPECT_EQ(blink.status, 0) << blink.output;
    size_t blinks = 0;
    for (const auto& r : lab.records()) blinks += r.value("op", "") == "blink" && r.value("code", -1) == 1;
    EXPECT_EQ(blinks, 2u) << "both controllers";

    const Result disks = ktoconfig({"disks", "--array", "DEMO001", "--json", "--timeout", "3"});
    ASSERT_EQ(disks.status, 0) << disks.output;
    const json list = json::parse(disks.out, nullptr, false);
    ASSERT_FALSE(list.is_discarded()) << disks.output;
    ASSERT_EQ(list["controllers"].size(), 2u);
    for (const auto& c : list["controllers"]) {
        EXPECT_FALSE(c.contains("error")) << c;
        EXPECT_EQ(c["disks"].size(), 6u);
        EXPECT_EQ(c["disks"][5]["enclosurePosition"], 5);
    }

    // The password went to the controller only.
    for (const std::string& out : outputs) EXPECT_EQ(out.find(password), std::string::npos) << out;
    EXPECT_EQ(filesHolding(work + "/data", password), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(work + "/registry", password), std::vector<std::string>{});
    EXPECT_FALSE(filesHolding(work + "/data", "Configuring TARNEL controller SN-DEMO001-A").empty())
        << "the trace log was written where this test looks";
}

TEST(Cli, ControllerRefusalAndFailedStepAreFailures) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    SingleControllerLab single;
    NetnsLab& lab = single.lab;
    auto ktoconfig = [&](std::vector<std::string> args) { return single.ktoconfig(std::move(args)); };
    auto withConfiguration = [&](const json& c, const std::string& name) { return single.withConfiguration(c, name); };
    const std::vector<std::string>& configure = single.configure;

    lab.startSim(withConfiguration({{"steps", {1, 2, 3}}, {"stepDelayMs", 100}, {"failStep", 2},
                                    {"errorMessage", "disk 3 missing"}},
                                   "failing.json"));
    const Result accepted = ktoconfig(configure);
    ASSERT_EQ(accepted.status, 0) << accepted.output;
    const Result watch = ktoconfig({"status", "--array", "SIM0001", "--watch", "--interval", "1", "--timeout", "3"});
    EXPECT_EQ(watch.status, 1) << watch.output;
    EXPECT_NE(watch.output.find("configuration failed"), std::string::npos) << watch.output;
    EXPECT_NE(watch.output.find("disk 3 missing"), std::string::npos) << watch.output;
    const Result once = ktoconfig({"status", "--array", "SIM0001", "--json", "--timeout", "3"});
    EXPECT_EQ(once.status, 1) << once.output;
    EXPECT_EQ(json::parse(once.out, nullptr, false).value("outcome", ""), "failed") << once.output;

    lab.restartSim(withConfiguration({{"steps", {1}}, {"setupStatus", 5}}, "refusing.json"));
    // The refusal is said while the wait for a later acceptance runs (the
    // controller answers at once, the wait lasts the whole limit), in each
    // output mode; the final error comes after it.
    const std::string answered = "Configuring array SIM0001: controller answered status 5; waiting up to 3 s for it "
                                 "to accept\u2026\n";
    const std::string answeredEvent = R"({"event":"answered","serviceTag":"SIM0001","statusCode":5,"timeout":3})";
    const std::string finalError = "ktoconfig: error: array SIM0001: the controller did not accept the configuration "
                                   "(last status 5)\n";
    struct Mode {
        std::vector<std::string> extra;
        bool line, event, error;
    };
    for (const Mode& mode : {Mode{{}, true, false, true}, Mode{{"-q"}, false, false, true},
                             Mode{{"--watch", "--json-lines"}, false, true, true}}) {
        std::vector<std::string> args = configure;
        args.insert(args.end(), mode.extra.begin(), mode.extra.end());
        const Result refused = ktoconfig(args);
        const std::string label = mode.extra.empty() ? "plain" : mode.extra.back();
        EXPECT_EQ(refused.status, 1) << label << ": " << refused.output;
        const size_t line = refused.output.find(answered);
        EXPECT_EQ(line != std::string::npos, mode.line) << label << ": " << refused.output;
        EXPECT_EQ(refused.out.find(answeredEvent) != std::string::npos, mode.event) << label << ": " << refused.out;
        const size_t error = refused.output.find(finalError);
        EXPECT_EQ(error != std::string::npos, mode.error) << label << ": " << refused.output;
        if (mode.line) {
            EXPECT_LT(line, error) << refused.output;
        }
        EXPECT_EQ(refused.output.find("waiting up to 3 s for the controller"), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find("accepted"), std::string::npos) << refused.output;
    }
}

// A controller whose own numbering runs 2 while configuring and ends at 3:
// the done and failed states are the user's to name, and the raw state is
// printed beside the verdict.
TEST(Cli, WatchFollowsTheDoneAndFailedStatesItIsGiven) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    SingleControllerLab single;
    auto ktoconfig = [&](std::vector<std::string> args) { return single.ktoconfig(std::move(args)); };
    // Running is 2 and done is 3 here, so the run below has to pass 3 and 4 as its done and failed
    // states.
    single.lab.startSim(single.withConfiguration(
        {{"steps", {1, 2}},
         {"advanceOnPoll", true},
         {"codes", {{"stateIdle", 0}, {"stateRunning", 2}, {"stateDone", 3}, {"stateFailed", 4}}}},
        "own-numbering.json"));
    const Result accepted = ktoconfig(single.configure);
    ASSERT_EQ(accepted.status, 0) << accepted.output;
    const Result watch = ktoconfig({"status", "--array", "SIM0001", "--watch", "--interval", "1", "--timeout", "3",
                                    "--done-state", "3", "--failed-state", "4"});
    EXPECT_EQ(watch.status, 0) << watch.output;
    EXPECT_NE(watch.output.find("configuration done (state 3, code 0, steps 1:2 2:2)"), std::string::npos)
        << watch.output;
    // The step list reads as step:state. Step 2 stands at 1 while it runs and at 2 once finished,
    // so "1:2 2:1" here becomes "1:2 2:2" in the final line.
    EXPECT_NE(watch.output.find("SIM0001: configuring, step 2 of 2 (state 2, code 0, steps 1:2 2:1)\n"),
              std::string::npos)
        << "a state the rule does not name is configuring, the raw answer beside: " << watch.output;

    const Result once = ktoconfig({"status", "--array", "SIM0001", "--json", "--timeout", "3", "--done-state", "3",
                                   "--failed-state", "4"});
    EXPECT_EQ(once.status, 0) << once.output;
    const json status = json::parse(once.out, nullptr, false);
    EXPECT_EQ(status.value("outcome", ""), "done") << once.output;
    // The default of -1 keeps a missing field from passing as a state.
    EXPECT_EQ(status.value("state", -1), 3) << once.output;
}
