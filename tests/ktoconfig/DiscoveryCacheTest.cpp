// The discovery cache: which entry an --array lookup may believe, how a
// discovery updates it, and that a file or folder someone else could have
// planted is never trusted or written through.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "tests/TrustedScratch.h"
#include "tools/ktoconfig/arrays/DiscoveryCache.h"

namespace kto::cli {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'800'000'000;
const std::string kNs = "netns-cookie:4097";

// One array with one controller; the tag also goes into the serial number. The MAC address is the
// one that array() gives controller 1, and the broken-file test searches for this very text.
CachedArray entry(const std::string& tag, int64_t time, const std::string& netns = kNs) {
    return CachedArray{tag, 11, time, {{"02:4B:54:00:20:01", "SN-" + tag + "-A", "kto0", netns}}};
}

// One folder per test process, removed when the process ends.
const fs::path& cacheBase() {
    static const struct Folder {
        fs::path path = kto::test::trustedScratch() / ("cache-text-" + std::to_string(::getpid()));
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

// Writes the arrays as a cache file and loads it, so the tests start from what was read, not from
// what was built. The file is overwritten on each call, which is why the cases can share one
// folder.
DiscoveryCache cacheWith(const std::vector<CachedArray>& arrays) {
    const fs::path& base = cacheBase();
    fs::create_directories(base / "ktoconfig4");
    // Both folders are closed to others explicitly, since load() refuses a folder others may write
    // and the umask might leave such a bit.
    fs::permissions(base, fs::perms::owner_all);
    fs::permissions(base / "ktoconfig4", fs::perms::owner_all);
    const std::string file = (base / "ktoconfig4" / "arrays.json").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // load() reads it.
    std::ofstream(file) << DiscoveryCache::toText(arrays);
    DiscoveryCache cache(file);
    // EXPECT, not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_EQ(cache.load(), std::nullopt);
    return cache;
}

TEST(DiscoveryCache, WhichEntryALookupBelieves) {
    struct Case {
        const char* what;
        std::vector<CachedArray> arrays;
        std::string asked;
        std::string netns;
        const char* found;  // the tag found, or null
    };
    const Case cases[] = {
        {"exact tag", {entry("DEMO001", kNow - 5)}, "DEMO001", kNs, "DEMO001"},
        {"letter case ignored when only one fits", {entry("DEMO001", kNow)}, "demo001", kNs, "DEMO001"},
        {"two that differ in case only: the exact one",
         {entry("Demo1", kNow), entry("DEMO1", kNow)}, "DEMO1", kNs, "DEMO1"},
        {"two that differ in case only, neither exact", {entry("Demo1", kNow), entry("DEMO1", kNow)}, "demo1",
         kNs, nullptr},
        {"as old as believed", {entry("DEMO001", kNow - DiscoveryCache::kMaxAgeSeconds)}, "DEMO001", kNs,
         "DEMO001"},
        {"older", {entry("DEMO001", kNow - DiscoveryCache::kMaxAgeSeconds - 1)}, "DEMO001", kNs, nullptr},
        {"from the future (clock set back)", {entry("DEMO001", kNow + 60)}, "DEMO001", kNs, nullptr},
        {"found from another network namespace", {entry("DEMO001", kNow, "netns-cookie:1")}, "DEMO001", kNs, nullptr},
        {"not there", {entry("DEMO002", kNow)}, "DEMO001", kNs, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscoveryCache cache = cacheWith(c.arrays);
        const CachedArray* got = cache.find(c.asked, c.netns, kNow);
        if (!c.found) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->serviceTag, c.found);
        }
    }
}

// An array whose first controller is primary; `licensed` 0: as many as given.
IktoArrayPtr array(const std::wstring& tag, std::initializer_list<std::pair<uint8_t, std::wstring>> controllers,
                   uint32_t licensed = 0, uint32_t productVersion = 11, size_t primaries = 1) {
    auto a = std::make_shared<CKTOTarnelArray>();
    size_t index = 0;
    for (const auto& [n, serial] : controllers) {
        auto c = std::make_shared<CKTOTarnelController>();
        kto::ControllerFacts facts;
        facts.macAddress = {0x02, 0x4B, 0x54, 0x00, 0x20, n};
        facts.serviceTag = tag;
        facts.serialNumber = serial;
        facts.hardwareSn = serial;
        facts.productVersion = productVersion;
        facts.licensedControllers = licensed != 0 ? licensed : static_cast<uint32_t>(controllers.size());
        facts.primaryController = index++ < primaries;
        c->SetDiscoveredFacts(facts);
        c->SetDiscoveryAdapter(AdapterEntry({2, 0, 0, 0, 0, 1}, "kto0", "kto0", ""));
        a->addDiscoveredController(c);
    }
    return a;
}

TEST(DiscoveryCache, ADiscoveryReplacesItsArraysAndDropsStaleOnes) {
    DiscoveryCache cache = cacheWith({entry("DEMO001", kNow - 100), entry("DEMO001", kNow - 100, "netns-cookie:7"),
                                      entry("OLD", kNow - 700), entry("KEPT", kNow - 100)});
    cache.record({array(L"DEMO001", {{1, L"SN-A"}, {2, L"SN-B"}})}, kNs, kNow);
    std::vector<std::string> tags;
    for (const CachedArray& a : cache.arrays()) tags.push_back(a.serviceTag + "@" + a.controllers[0].netns);
    EXPECT_EQ(tags, (std::vector<std::string>{"DEMO001@netns-cookie:7", "KEPT@" + kNs, "DEMO001@" + kNs}));
    const CachedArray& fresh = cache.arrays().back();
    EXPECT_EQ(fresh.time, kNow);
    EXPECT_EQ(fresh.controllers,
              (std::vector<CachedController>{{"02:4B:54:00:20:01", "SN-A", "kto0", kNs},
                                             {"02:4B:54:00:20:02", "SN-B", "kto0", kNs}}));
}

// Only a whole array is a hint worth keeping: one that is not takes its
// old entry away with it.
TEST(DiscoveryCache, RecordsOnlyWholeArrays) {
    auto conflicted = array(L"DEMO001", {{1, L"SN-A"}, {2, L"SN-B"}});
    auto first = std::dynamic_pointer_cast<CKTOTarnelController>(conflicted->getController(0));
    first->AddConflictingAnswer({first->GetMacAddressBytes(), L""});
    first->AddConflictingAnswer({{0x02, 0x4B, 0x54, 0x00, 0x20, 0x66}, L""});
    struct Case {
        const char* name;
        IktoArrayPtr found;
        bool recorded;
    } const cases[] = {
        {"the whole pair", array(L"DEMO001", {{1, L"SN-A"}, {2, L"SN-B"}}), true},
        {"one of its two controllers", array(L"DEMO001", {{1, L"SN-A"}}, 2), false},
        {"no primary", array(L"DEMO001", {{1, L"SN-A"}, {2, L"SN-B"}}, 0, 11, 0), false},
        {"two primaries", array(L"DEMO001", {{1, L"SN-A"}, {2, L"SN-B"}}, 0, 11, 2), false},
        {"more than licensed", array(L"DEMO001", {{1, L"SN-A"}, {2, L"SN-B"}, {3, L"SN-C"}}, 2), false},
        {"a controller in conflict", conflicted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryCache cache = cacheWith({entry("DEMO001", kNow - 100)});
        cache.record({c.found}, kNs, kNow);
        ASSERT_EQ(cache.arrays().size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(cache.arrays()[0].time, kNow);
        }
    }
}

// Two arrays under one tag (product versions 9 and 11): only a version
// given picks one of the entries.
TEST(DiscoveryCache, ATagOfTwoProductVersionsIsFoundOnlyWithTheVersion) {
    DiscoveryCache cache("");
    cache.record({array(L"TWIN", {{1, L"SN-9"}}, 1, 9), array(L"TWIN", {{2, L"SN-11"}}, 1, 11)}, kNs, kNow);
    ASSERT_EQ(cache.arrays().size(), 2u);
    EXPECT_EQ(cache.find("TWIN", kNs, kNow), nullptr);
    ASSERT_NE(cache.find("TWIN", kNs, kNow, 9), nullptr);
    EXPECT_EQ(cache.find("TWIN", kNs, kNow, 9)->controllers[0].serial, "SN-9");
    EXPECT_EQ(cache.find("TWIN", kNs, kNow, 11)->controllers[0].serial, "SN-11");
}

TEST(DiscoveryCache, SavedWholeWithMode0600AndReadBack) {
    const fs::path home = kto::test::trustedScratch() / ("cache-home-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    const std::string path = (home / "ktoconfig4" / "arrays.json").string();
    DiscoveryCache cache(path);
    ASSERT_EQ(cache.load(), std::nullopt) << "no file yet: an empty cache, no complaint";
    cache.record({array(L"DEMO001", {{1, L"SN-A"}})}, kNs, kNow);
    ASSERT_EQ(cache.save(), std::nullopt);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((home / "ktoconfig4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const auto& e : fs::directory_iterator(home / "ktoconfig4"))
        EXPECT_EQ(e.path().filename(), "arrays.json") << "no temporary file left behind";
    DiscoveryCache again(path);
    ASSERT_EQ(again.load(), std::nullopt);
    EXPECT_EQ(again.arrays(), cache.arrays());
    fs::remove_all(home);
}

std::string passwordHome() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(DiscoveryCache, DefaultPathFollowsXdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string path;
    };
    const Case cases[] = {
        {"/x/cache/", "/home/u", "/x/cache/ktoconfig4/arrays.json"},
        {"relative/ignored", "/home/u", "/home/u/.cache/ktoconfig4/arrays.json"},
        {nullptr, "/home/u", "/home/u/.cache/ktoconfig4/arrays.json"},
        // No HOME: the password database's home.
        {nullptr, nullptr, passwordHome() + "/.cache/ktoconfig4/arrays.json"},
    };
    const char* oldXdg = std::getenv("XDG_CACHE_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";
    for (const Case& c : cases) {
        if (c.xdg) ::setenv("XDG_CACHE_HOME", c.xdg, 1);
        else ::unsetenv("XDG_CACHE_HOME");
        if (c.home) ::setenv("HOME", c.home, 1);
        else ::unsetenv("HOME");
        EXPECT_EQ(DiscoveryCache::defaultPath(), c.path) << (c.xdg ? c.xdg : "-");
    }
    if (oldXdg) ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    else ::unsetenv("HOME");
}

// What another user could plant, or what a crash or an editor could leave:
// each is ignored with its reason, and nothing is written through it.
TEST(DiscoveryCache, PlantedOrBrokenFilesAreNeverTrusted) {
    const bool root = ::geteuid() == 0;
    const std::string good = DiscoveryCache::toText({entry("DEMO001", kNow)});
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const fs::path& base, const fs::path& folder)> plant;
        std::string reason;  // what load says (a part of it)
        bool saves;          // whether save may replace the file
    };
    const Case cases[] = {
        {"broken JSON", false, [](const fs::path&, const fs::path& f) { std::ofstream(f / "arrays.json") << "{\"ver"; },
         "not a JSON object", true},
        {"another document", false,
         [](const fs::path&, const fs::path& f) { std::ofstream(f / "arrays.json") << "{\"version\":9}"; },
         "not a version 1 cache", true},
        {"a bad MAC address", false,
         [&](const fs::path&, const fs::path& f) {
             std::string t = good;
             t.replace(t.find("02:4B:54:00:20:01"), 17, "02:4B:54:00:20:0Z");
             std::ofstream(f / "arrays.json") << t;
         },
         "bad MAC address", true},
        {"a link to another file", false,
         [&](const fs::path& base, const fs::path& f) {
             std::ofstream(base / "elsewhere.json") << good;
             fs::create_symlink(base / "elsewhere.json", f / "arrays.json");
         },
         "it is a link", false},
        {"a FIFO (a read would hang)", false,
         [](const fs::path&, const fs::path& f) { ASSERT_EQ(::mkfifo((f / "arrays.json").c_str(), 0600), 0); },
         "not a regular file", false},
        {"the cache folder is a link", false,
         [&](const fs::path& base, const fs::path& f) {
             fs::remove_all(f);
             fs::create_directories(base / "real");
             fs::permissions(base / "real", fs::perms::owner_all);
             std::ofstream(base / "real" / "arrays.json") << good;
             fs::create_symlink(base / "real", f);
         },
         "is a link or not a folder", false},
        {"the cache folder may be written by others", false,
         [&](const fs::path&, const fs::path& f) {
             std::ofstream(f / "arrays.json") << good;
             fs::permissions(f, fs::perms::all);
         },
         "other users may write it", false},
        {"the folder above may be written by others", false,
         [&](const fs::path& base, const fs::path& f) {
             std::ofstream(f / "arrays.json") << good;
             fs::permissions(base, fs::perms::all | fs::perms::sticky_bit);
         },
         "it is writable by everyone", false},
        {"a file of another user", true,
         [&](const fs::path&, const fs::path& f) {
             std::ofstream(f / "arrays.json") << good;
             ASSERT_EQ(::chown((f / "arrays.json").c_str(), 65534, 65534), 0);
         },
         "belongs to another user", false},
        {"a folder of another user", true,
         [&](const fs::path&, const fs::path& f) {
             std::ofstream(f / "arrays.json") << good;
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         "belongs to user 65534", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) continue;  // chown needs root; the rest runs as anyone
        const fs::path base = kto::test::trustedScratch() / ("cache-plant-" + std::to_string(::getpid()));
        std::error_code ignored;
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace, ignored);
        fs::remove_all(base);
        fs::create_directories(base / "ktoconfig4");
        fs::permissions(base, fs::perms::owner_all);
        fs::permissions(base / "ktoconfig4", fs::perms::owner_all);
        c.plant(base, base / "ktoconfig4");
        DiscoveryCache cache((base / "ktoconfig4" / "arrays.json").string());
        const std::optional<std::string> why = cache.load();
        ASSERT_TRUE(why.has_value());
        EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
        EXPECT_TRUE(cache.arrays().empty()) << "nothing of it is believed";
        cache.record({array(L"NEW", {{1, L"SN-N"}})}, kNs, kNow);
        const std::optional<std::string> saved = cache.save();
        if (c.saves) {
            EXPECT_EQ(saved, std::nullopt);
            DiscoveryCache again(cache.path());
            EXPECT_EQ(again.load(), std::nullopt) << "a broken file of ours is replaced whole";
        } else {
            // Whatever the plant pointed at keeps its text.
            for (const fs::path& p : {base / "elsewhere.json", base / "real" / "arrays.json"}) {
                if (!fs::exists(p)) continue;
                std::ifstream in(p);
                std::stringstream text;
                text << in.rdbuf();
                EXPECT_EQ(text.str(), good) << p;
            }
        }
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
        fs::remove_all(base);
    }
}

// A namespace made after another one is gone is told apart from it (the
// kernel hands a freed namespace inode number to a later namespace), so an
// entry found from a namespace that no longer exists is never believed.
TEST(DiscoveryCache, NamespacesMadeOneAfterAnotherAreToldApart) {
    const std::string here = DiscoveryCache::currentNetns();
    ASSERT_NE(here, "");
    std::vector<std::string> seen{here};
    for (int round = 0; round < 6; ++round) {
        std::string inside;
        int error = 0;
        // unshare moves only this thread; the namespace goes with it.
        std::thread([&] {
            if (::unshare(CLONE_NEWNET) != 0) error = errno;
            else inside = DiscoveryCache::currentNetns();
        }).join();
        if (error == EPERM) GTEST_SKIP() << "making a network namespace needs CAP_SYS_ADMIN";
        ASSERT_EQ(error, 0) << std::strerror(error);
        ASSERT_NE(inside, "");
        EXPECT_EQ(std::count(seen.begin(), seen.end(), inside), 0) << inside << " given twice";
        seen.push_back(inside);
    }
    EXPECT_EQ(DiscoveryCache::currentNetns(), here);
}

}  // namespace
}  // namespace kto::cli
