// How `--array NAME` commands find their array: the first lookup discovers in
// full and records what answered; later ones ask only the recorded
// controllers and end once they have answered; a stale or untrusted cache,
// a silent controller or --no-cache fall back to the full discovery.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/integration/KtoconfigProgram.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kFullWait = "Looking for array DEMO001: waiting up to 3 s for answers\n";

struct CliRun {
    int status;
    std::string out, err;
};

struct LookupLab {
    NetnsLab lab{1};
    fs::path cacheFile = fs::path(lab.cacheHome()) / "ktoconfig4" / "arrays.json";
    fs::path data = fs::path(lab.workDir()) / "data";

    LookupLab() {
        lab.startSim(NetnsLab::profile("demo.json"));
        fs::create_directories(data / "Corvantis" / "TaviClient");
    }
    CliRun ktoconfig(std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "XDG_DATA_HOME=" + data.string(), kKtoconfig});
        CliRun r;
        r.status = lab.runInHost(args, &r.out, &r.err);
        // The first contact with each controller is said once; what this
        // test follows is the lookup's own lines.
        std::istringstream lines(r.err);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("First contact with ", 0) != 0) kept += line + "\n";
        r.err = kept;
        return r;
    }
    json cache() const {
        std::ifstream in(cacheFile);
        return json::parse(in, nullptr, false);
    }
    void writeCache(const json& doc) const { std::ofstream(cacheFile) << doc.dump(); }
    std::string traceLog() const {
        std::ifstream in(data / "Corvantis" / "TaviClient" / "KTTraceLog.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

json& entryOf(json& doc, const std::string& tag) {
    for (json& a : doc["arrays"])
        if (a["serviceTag"] == tag) return a;
    throw std::runtime_error("no cache entry " + tag);
}

}  // namespace

TEST(KtoconfigArrayLookup, TheCacheNamesWhomToWaitForAndFallsBackWhenItCannotBeBelieved) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    LookupLab l;
    const std::vector<std::string> status = {"status", "--array", "DEMO001", "--timeout", "3"};

    // First lookup: the full wait, and every array that answered recorded.
    CliRun r = l.ktoconfig(status);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, kFullWait);
    struct stat st{};
    ASSERT_EQ(::stat(l.cacheFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    json doc = l.cache();
    ASSERT_TRUE(doc.is_object()) << doc;
    EXPECT_EQ(doc["arrays"].size(), 3u) << doc;
    const json& demo = entryOf(doc, "DEMO001");
    ASSERT_EQ(demo["controllers"].size(), 2u);
    EXPECT_EQ(demo["controllers"][0]["serial"], "SN-DEMO001-A");
    EXPECT_EQ(demo["controllers"][0]["mac"], "02:4B:54:00:20:01");
    EXPECT_EQ(demo["controllers"][0]["adapter"], l.lab.hostIfaces()[0]);
    EXPECT_EQ(demo["controllers"][0]["netns"].get<std::string>().rfind("netns-cookie:", 0), 0u);
    const std::string statusOut = r.out;

    // Known and fresh: no wait announced, the same answer, and the hello
    // exchange ended on the recorded controllers' answers.
    fs::remove(l.data / "Corvantis" / "TaviClient" / "KTTraceLog.log");
    for (const std::vector<std::string>& args :
         {status, {"blink", "--array", "DEMO001", "--code", "1"}, {"disks", "--array", "DEMO002"}}) {
        r = l.ktoconfig(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.out << r.err;
        EXPECT_EQ(r.err, "") << args[0];
    }
    EXPECT_NE(l.traceLog().find("Every controller wanted has answered after"), std::string::npos);
    EXPECT_EQ(l.ktoconfig(status).out, statusOut);
    // -v says what the lookup waits for, and why so briefly; -q nothing.
    std::vector<std::string> verbose = status;
    verbose.push_back("-v");
    r = l.ktoconfig(verbose);
    EXPECT_EQ(r.err, "array DEMO001: asking the 2 controller(s) the discovery cache names, for up to 2 s\n");
    std::vector<std::string> quiet = status;
    quiet.push_back("--quiet");
    quiet.push_back("--no-cache");
    r = l.ktoconfig(quiet);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no countdown with --quiet";

    struct Fallback {
        const char* what;
        std::function<void(json&)> edit;  // of the cache document
        std::vector<std::string> extra;   // options
        std::string warning;              // the line before the full wait ("" none)
    };
    const Fallback cases[] = {
        {"--no-cache", [](json&) {}, {"--no-cache"}, ""},
        {"an entry older than ten minutes",
         [](json& d) { entryOf(d, "DEMO001")["time"] = nowSeconds() - 601; }, {}, ""},
        {"a recorded controller that no longer answers",
         [](json& d) {
             json& cs = entryOf(d, "DEMO001")["controllers"];
             json gone = cs[1];
             gone["mac"] = "02:4B:54:00:20:09";
             gone["serial"] = "SN-GONE";
             cs.push_back(gone);
         },
         {},
         "ktoconfig: warning: array DEMO001: SN-GONE (02:4B:54:00:20:09) did not answer within 2 s; "
         "discovering again\n"},
        {"a broken file", [](json& d) { d = "not a cache"; }, {},
         "ktoconfig: warning: ignoring the discovery cache " + l.cacheFile.string() + ": not a JSON object\n"},
    };
    const json seed = doc;
    for (const Fallback& c : cases) {
        SCOPED_TRACE(c.what);
        json d = seed;
        c.edit(d);
        if (d.is_string()) std::ofstream(l.cacheFile) << d.get<std::string>();
        else l.writeCache(d);
        std::vector<std::string> args = status;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        r = l.ktoconfig(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, statusOut);
        EXPECT_EQ(r.err, c.warning + kFullWait);
        if (c.extra.empty()) {
            // The full discovery put the array back as it is.
            json after = l.cache();
            ASSERT_TRUE(after.is_object()) << after;
            EXPECT_EQ(entryOf(after, "DEMO001")["controllers"].size(), 2u) << after;
        }
    }

    // A file another user could have put there is named once and never
    // trusted, nor replaced.
    if (::geteuid() == 0) {
        l.writeCache(seed);
        ASSERT_EQ(::chown(l.cacheFile.c_str(), 65534, 65534), 0);
        r = l.ktoconfig(status);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "ktoconfig: warning: ignoring the discovery cache " + l.cacheFile.string() +
                             ": it belongs to another user\n" + kFullWait);
        ASSERT_EQ(::stat(l.cacheFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "left as it was";
    }
}

// discover --expect N ends when N controllers have answered, with what a full
// wait shows for them marked partial, and records the whole arrays among
// them in the cache; without N answers it waits the time limit.
TEST(KtoconfigArrayLookup, DiscoverExpectEndsOnTheNthAnswer) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    LookupLab l;
    CliRun r = l.ktoconfig({"discover", "--expect", "5", "--timeout", "120", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json arrays = json::parse(r.out);
    size_t controllers = 0;
    std::set<std::string> whole;
    for (json& a : arrays) {
        controllers += a["controllers"].size();
        if (!a.contains("incomplete")) whole.insert(a["serviceTag"].get<std::string>());
        EXPECT_EQ(a["partial"], true) << "it ended early: later answers may be missing";
        a.erase("partial");
    }
    EXPECT_EQ(controllers, 5u) << r.out;
    EXPECT_NE(l.traceLog().find("Every controller wanted has answered after"), std::string::npos);
    std::set<std::string> cached;
    const json cache = l.cache();
    for (const json& a : cache["arrays"]) cached.insert(a["serviceTag"].get<std::string>());
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(cached, whole) << "the whole arrays are recorded: the next --array command need not wait";
    fs::remove(l.cacheFile);

    r = l.ktoconfig({"discover", "--expect", "6", "--timeout", "3", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out), arrays) << "the same arrays after the full wait";
    EXPECT_TRUE(fs::exists(l.cacheFile)) << "a full wait is recorded";
    EXPECT_EQ(l.ktoconfig({"discover", "--expect", "0"}).status, 2);
}

// A misspelt array ends with the one probably meant: from what answered, or,
// when nothing did, from what the cache remembers.
TEST(KtoconfigArrayLookup, AnUnknownArrayOffersTheOneMeant) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    LookupLab l;
    CliRun r = l.ktoconfig({"status", "--array", "DEMO00", "--timeout", "3"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("; did you mean DEMO001?\n")) << r.err;
    ASSERT_TRUE(fs::exists(l.cacheFile)) << "the discovery recorded what answered";

    l.lab.stopSim();
    r = l.ktoconfig({"blink", "--array", "demo02", "--timeout", "3"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("; did you mean DEMO002?\n")) << r.err;

    r = l.ktoconfig({"status", "--array", "ELSEWHERE", "--timeout", "3"});
    EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << "nothing near: " << r.err;
}
