// `--array` commands act only on a whole array that is known for what it is:
// an impostor claiming a controller's serial number, a partner answering too
// late, a cached MAC address now answering for another array, two arrays
// under one service tag, a flood of other answers and a silent controller,
// each against ctrlsim in the lab. No case here may send a setup request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/integration/KtoconfigProgram.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kSettings = std::string(KTO_TEST_SOURCE_DIR) + "/tools/ktoconfig/examples/demo-array.json";
const std::string kRealA = "02:4B:54:00:20:01", kImpostor = "02:4B:54:00:20:66";

json demoProfile() { return json::parse(std::ifstream(NetnsLab::profile("demo.json"))); }

json& controllerOf(json& profile, const std::string& serial) {
    for (json& c : profile["controllers"])
        if (c["serial"] == serial) return c;
    throw std::runtime_error("no controller " + serial);
}

json helloDelay(int ms) { return {{"exchanges", {"hello"}}, {"delayMs", ms}}; }

struct CommandRun {
    int status = 0;
    std::string out, err;
};

struct Lab {
    NetnsLab lab{1};
    fs::path data = fs::path(lab.workDir()) / "data";
    fs::path cacheFile = fs::path(lab.cacheHome()) / "ktoconfig4" / "arrays.json";
    std::string passwordFile = lab.workDir() + "/admin.pw";

    Lab() {
        fs::create_directories(data / "Corvantis" / "TaviClient");
        std::ofstream(passwordFile) << "another-Secret-1\n";
        fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    }
    CommandRun ktoconfig(std::vector<std::string> args) {
        for (std::string& a : args)
            if (a == "PASSWORD_FILE") a = passwordFile;
        args.insert(args.begin(), {"env", "XDG_DATA_HOME=" + data.string(), kKtoconfig});
        CommandRun r;
        r.status = lab.runInHost(args, &r.out, &r.err);
        return r;
    }
    void start(const json& profile) {
        const std::string path = lab.workDir() + "/profile.json";
        std::ofstream(path) << profile.dump();
        if (lab.simRunning()) lab.restartSim(path);
        else lab.startSim(path);
    }
    json cache() const {
        std::ifstream in(cacheFile);
        return json::parse(in, nullptr, false);
    }
    bool cached(const std::string& tag) const {
        const json doc = cache();
        if (!doc.is_object()) return false;
        for (const json& a : doc["arrays"])
            if (a["serviceTag"] == tag) return true;
        return false;
    }
    std::string traceLog() const {
        std::ifstream in(data / "Corvantis" / "TaviClient" / "KTTraceLog.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// One command and what it must show.
struct Step {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> errHas;  // each in stderr
    std::vector<std::string> outHas;  // each in stdout
    bool quiet = false;               // stderr empty (the cached path, nothing to say)
    std::function<void(Lab&, const CommandRun&)> check = {};
};

const std::vector<std::string> kConfigure = {"configure", "--array", "DEMO001", "--settings", kSettings,
                                             "--password-file", "PASSWORD_FILE", "--timeout", "3"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The demo with an impostor: SN-DEMO001-A's service tag and serial number
// from another MAC address with its own key; `impostorFirst` decides whose
// answer comes first.
json withImpostor(const std::string& keyPath, bool impostorFirst) {
    json p = demoProfile();
    json impostor = controllerOf(p, "SN-DEMO001-A");
    impostor["mac"] = "02:4b:54:00:20:66";
    impostor["keyPath"] = keyPath;
    if (impostorFirst) controllerOf(p, "SN-DEMO001-A")["faults"] = helloDelay(300);
    else impostor["faults"] = helloDelay(300);
    p["controllers"].push_back(impostor);
    return p;
}

// The demo with SN-DEMO001-B silent to every hello request.
json silentPartner(Lab&) {
    json p = demoProfile();
    controllerOf(p, "SN-DEMO001-B")["faults"] = {{"exchanges", {"hello"}}, {"silent", true}};
    return p;
}

void expectConflictJson(Lab&, const CommandRun& r) {
    const json arrays = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(arrays.is_array()) << r.out;
    const json& a = arrays.at(0);
    ASSERT_EQ(a["serviceTag"], "DEMO001");
    ASSERT_EQ(a["controllers"].size(), 2u) << "listed once, not twice, not replaced";
    const json& c = a["controllers"][0];
    EXPECT_EQ(c["serialNumber"], "SN-DEMO001-A");
    EXPECT_EQ(c["conflict"]["macAddresses"], (json{kRealA, kImpostor}));
    ASSERT_EQ(c["conflict"]["keyFingerprints"].size(), 2u);
    EXPECT_NE(c["conflict"]["keyFingerprints"][0], c["conflict"]["keyFingerprints"][1]);
    EXPECT_EQ(c["conflict"]["keyFingerprints"][0].get<std::string>().rfind("SHA256:", 0), 0u);
    EXPECT_EQ(a["incomplete"], true);
    EXPECT_FALSE(a["controllers"][1].contains("conflict"));
}

void expectNoBlinkTo(const std::vector<std::string>& macs, Lab& l) {
    for (const json& r : l.lab.records("blink"))
        for (const std::string& mac : macs) EXPECT_EQ(r.dump().find(mac), std::string::npos) << r.dump();
}

struct Case {
    const char* name;
    std::function<json(Lab&)> profile;
    bool seedCache = false;                  // a whole discovery of the plain demo first
    std::function<void(json&)> editCache = {};  // then this change to the cache file
    std::vector<Step> steps;
};

}  // namespace

TEST(KtoconfigWholeArrays, OnlyAWholeArrayKnownForWhatItIsIsActedOn) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    const std::string claimed = "SN-DEMO001-A is claimed by more than one answer: " + kRealA + " (SHA256:";
    const std::vector<std::string> blink = {"blink", "--array", "DEMO001", "--code", "1", "--timeout", "3"};
    const std::string bothMacs = kRealA + " (SHA256:";
    auto impostorSteps = [&] {
        return std::vector<Step>{
            {{"discover", "--no-cache", "--timeout", "3", "--json"}, 0, {claimed}, {}, false, expectConflictJson},
            {kConfigure, 1, {claimed, "array DEMO001 answered with 2 of its 2 controllers, 1 of them in conflict"}, {}},
            {blink, 1, {claimed}, {}, false,
             [](Lab& l, const CommandRun& r) {
                 EXPECT_NE((r.out + r.err).find("SN-DEMO001-A is in conflict"), std::string::npos) << r.out << r.err;
                 expectNoBlinkTo({"02:4b:54:00:20:01", "02:4b:54:00:20:66"}, l);
             }},
        };
    };
    const Case cases[] = {
        {"an impostor answering after the real controller",
         [](Lab& l) { return withImpostor(l.lab.workDir() + "/impostor.pem", false); }, false, {}, impostorSteps()},
        {"an impostor answering before the real controller",
         [](Lab& l) { return withImpostor(l.lab.workDir() + "/impostor.pem", true); }, false, {}, impostorSteps()},
        {"a partner silent for the whole wait: nothing cached, configure refused, blink warned",
         silentPartner,
         false, {},
         {{kConfigure, 1, {"error: array DEMO001 answered with 1 of its 2 controllers"}, {},
           false, [](Lab& l, const CommandRun&) { EXPECT_FALSE(l.cached("DEMO001")); EXPECT_TRUE(l.cached("DEMO002")); }},
          {blink, 0, {"warning: array DEMO001 answered with 1 of its 2 controllers"}, {}}}},
        {"a recorded partner now silent: named as missing, and configure refused",
         silentPartner,
         true, {},
         {{kConfigure, 1,
           {"warning: array DEMO001: SN-DEMO001-B (02:4B:54:00:20:02) did not answer within 2 s; discovering again",
            "error: array DEMO001 answered with 1 of its 2 controllers (SN-DEMO001-B is missing)"},
           {}, false, [](Lab& l, const CommandRun&) { EXPECT_FALSE(l.cached("DEMO001")); }}}},
        {"the partner on time again: found whole, recorded, then asked alone",
         [](Lab&) { return demoProfile(); }, false, {},
         {{blink, 0, {"Looking for array DEMO001"}, {}, false,
           [](Lab& l, const CommandRun&) { EXPECT_TRUE(l.cached("DEMO001")); }},
          {blink, 0, {}, {}, true}}},
        {"a cached MAC address now answering for another array",
         [](Lab&) { return demoProfile(); }, true,
         [](json& doc) {
             for (json& a : doc["arrays"])
                 if (a["serviceTag"] == "DEMO001") a["controllers"][1]["mac"] = "02:4B:54:00:21:02";
         },
         {{{"status", "--array", "DEMO001", "--timeout", "3"}, 0,
           {"SN-DEMO001-B (02:4B:54:00:21:02) did not answer within 2 s; discovering again"}, {}, false,
           [](Lab& l, const CommandRun&) {
               json doc = l.cache();
               for (const json& a : doc["arrays"])
                   if (a["serviceTag"] == "DEMO001") {
                       EXPECT_EQ(a["controllers"][1]["mac"], "02:4B:54:00:20:02");
                   }
           }}}},
        {"one tag, product versions 11 and 9",
         [](Lab&) {
             json p = demoProfile();
             for (json& c : p["controllers"])
                 if (c["serviceTag"] == "DEMO002") {
                     c["serviceTag"] = "DEMO001";
                     c["productVersion"] = 9;
                 }
             return p;
         },
         false, {},
         {{{"status", "--array", "DEMO001", "--timeout", "3"}, 1,
           {"service tag DEMO001 is shared by more than one array:",
            "DEMO001 (product version 11): SN-DEMO001-A (02:4B:54:00:20:01, primary), SN-DEMO001-B",
            "DEMO001 (product version 9): SN-DEMO002-A (02:4B:54:00:21:01, primary), SN-DEMO002-B",
            "pick one with --product-version N"},
           {}, false,
           [](Lab&, const CommandRun& r) {
               const size_t at = r.err.find("ktoconfig: error: service tag");
               ASSERT_NE(at, std::string::npos);
               const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
               EXPECT_NE(line.find("(product version 9)"), std::string::npos) << "one line: " << line;
           }},
          {{"status", "--array", "DEMO001", "--product-version", "9", "--timeout", "3"}, 0, {}, {}}}},
        {"one tag, one product version: four controllers, two primaries",
         [](Lab&) {
             json p = demoProfile();
             for (json& c : p["controllers"])
                 if (c["serviceTag"] == "DEMO002") c["serviceTag"] = "DEMO001";
             return p;
         },
         false, {},
         {{blink, 1, {"service tag DEMO001 is shared by more than one array:", "SN-DEMO002-B (02:4B:54:00:21:02)"}, {},
           false, [](Lab& l, const CommandRun&) { EXPECT_TRUE(l.lab.records("blink").empty()); }},
          {with(blink, {"--controller", "SN-DEMO002-A"}), 0, {}, {}, false, [](Lab& l, const CommandRun&) {
               const auto blinks = l.lab.records("blink");
               ASSERT_EQ(blinks.size(), 1u);
               EXPECT_EQ(blinks[0]["dst"], "02:4b:54:00:21:01");
           }}}},
        {"5,000 other hello answers ahead of the real ones",
         [](Lab&) {
             json p = demoProfile();
             p["flood"] = {{"count", 5000}, {"helloAnswers", true}, {"ahead", true}, {"pauseUs", 2000}};
             return p;
         },
         true, {},
         {{blink, 0, {}, {}, true,
           [](Lab& l, const CommandRun&) {
               EXPECT_NE(l.traceLog().find("frames from sources not asked for were dropped unread"), std::string::npos);
           }},
          {with(blink, {"--no-cache"}), 1, {"no array DEMO001 answered (found: FLOOD", " more)"}, {}, false,
           [](Lab&, const CommandRun& r) { EXPECT_LT(r.err.size(), 300u) << "a few tags, not thousands"; }}}},
        {"a silent controller on the cached path keeps to --timeout",
         [](Lab&) {
             json p = demoProfile();
             controllerOf(p, "SN-DEMO003-A")["faults"] = {{"exchanges", {"blink"}}, {"silent", true}};
             return p;
         },
         true, {},
         {{{"blink", "--array", "DEMO003", "--code", "1", "--timeout", "3"}, 1, {}, {}, false,
           [](Lab& l, const CommandRun&) {
               const std::string log = l.traceLog();
               EXPECT_NE(log.find("Blink of controller SN-DEMO003-A waits at most 3 seconds"), std::string::npos);
           }}}},
        {"one controller initialised elsewhere",
         [](Lab&) {
             json p = demoProfile();
             controllerOf(p, "SN-DEMO001-A")["initialized"] = true;
             return p;
         },
         false, {},
         {{kConfigure, 1,
           {"error: DEMO001 is partly initialized: SN-DEMO001-A is, SN-DEMO001-B is not; a setup goes only to an "
            "array none of whose controllers is initialized; nothing was sent"},
           {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab l;
        if (c.seedCache) {
            l.start(demoProfile());
            const CommandRun seed = l.ktoconfig({"status", "--array", "DEMO001", "--timeout", "3"});
            ASSERT_EQ(seed.status, 0) << seed.err;
            ASSERT_TRUE(l.cached("DEMO001"));
            if (c.editCache) {
                json doc = l.cache();
                c.editCache(doc);
                std::ofstream(l.cacheFile) << doc.dump();
            }
        }
        l.start(c.profile(l));
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.args[0] + (s.args.size() > 2 ? " " + s.args[2] : std::string()));
            fs::remove(l.data / "Corvantis" / "TaviClient" / "KTTraceLog.log");
            const CommandRun r = l.ktoconfig(s.args);
            EXPECT_EQ(r.status, s.status) << r.out << r.err;
            for (const std::string& e : s.errHas) EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
            for (const std::string& o : s.outHas) EXPECT_NE(r.out.find(o), std::string::npos) << o << "\n" << r.out;
            if (s.quiet) {
                EXPECT_EQ(r.err, "");
            }
            if (s.check) s.check(l, r);
        }
        EXPECT_TRUE(l.lab.records("setup").empty()) << "no setup request is ever sent here";
    }
}
