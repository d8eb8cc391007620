// Each controller is pinned to the key and MAC address it first answered
// with: first contact is recorded and said, a changed key or MAC refuses
// every array command before anything is sent, `known forget` takes a
// replaced controller back, and `configure --key-fingerprint` pins a first
// contact to the key its console shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/integration/KtoconfigProgram.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kSettings = std::string(KTO_TEST_SOURCE_DIR) + "/tools/ktoconfig/examples/demo-array.json";

struct CliRun {
    int status;
    std::string out, err;
};

struct KnownLab {
    NetnsLab lab{1};
    fs::path store = lab.knownControllersPath();
    fs::path data = fs::path(lab.workDir()) / "data";
    std::string passwordFile = lab.workDir() + "/admin.pw";

    KnownLab() {
        lab.startSim(NetnsLab::profile("demo.json"));
        fs::create_directories(data / "Corvantis" / "TaviClient");
        std::ofstream(passwordFile) << "Known-Passw0rd\n";
        fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    }
    CliRun ktoconfig(std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "XDG_DATA_HOME=" + data.string(), kKtoconfig});
        CliRun r;
        r.status = lab.runInHost(args, &r.out, &r.err);
        return r;
    }
    json known() const {
        std::ifstream in(store);
        return json::parse(in, nullptr, false);
    }
    // The controllers' fingerprints as discover shows them.
    std::map<std::string, std::string> fingerprints() {
        const CliRun r = ktoconfig({"discover", "--json", "--timeout", "3", "--no-cache"});
        std::map<std::string, std::string> out;
        for (const json& a : json::parse(r.out))
            for (const json& c : a["controllers"]) out[c["serialNumber"]] = c["keyFingerprint"];
        return out;
    }
    // Controller A of DEMO001 now answers with a key of its own.
    void replaceKeyOfA() {
        std::ifstream in(NetnsLab::profile("demo.json"));
        json doc = json::parse(in);
        for (json& c : doc["controllers"])
            if (c["serial"] == "SN-DEMO001-A") c["keyPath"] = lab.workDir() + "/other-a.pem";
        lab.restartSim(doc.dump());
    }
};

// `key`: the store file's name for the serial, or the listing's.
const json* entryOf(const json& doc, const std::string& serial, const std::string& key = "serial") {
    for (const json& c : doc["controllers"])
        if (c[key] == serial) return &c;
    return nullptr;
}

}  // namespace

TEST(KtoconfigKnownControllers, FirstContactIsRecordedAndAChangedKeyRefusesEveryArrayCommand) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    KnownLab l;
    const auto keys = l.fingerprints();
    ASSERT_EQ(keys.size(), 5u);
    for (const auto& [serial, key] : keys) EXPECT_EQ(key.rfind("SHA256:", 0), 0u) << serial << " " << key;
    EXPECT_FALSE(fs::exists(l.store)) << "discover only shows; it pins nothing";

    // First contact: both controllers recorded, and said so with their keys.
    CliRun r = l.ktoconfig({"status", "--array", "DEMO001", "--timeout", "3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* serial : {"SN-DEMO001-A", "SN-DEMO001-B"})
        EXPECT_NE(r.err.find(std::string("First contact with ") + serial), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(02:4B:54:00:20:01), key " + keys.at("SN-DEMO001-A") + ": recorded in " + l.store.string()),
              std::string::npos)
        << r.err;
    struct stat st{};
    ASSERT_EQ(::stat(l.store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const json doc = l.known();
    ASSERT_TRUE(doc.is_object()) << doc;
    const json* a = entryOf(doc, "SN-DEMO001-A");
    ASSERT_NE(a, nullptr) << doc;
    EXPECT_EQ((*a)["keyFingerprint"], keys.at("SN-DEMO001-A"));
    EXPECT_EQ((*a)["mac"], "02:4B:54:00:20:01");
    EXPECT_EQ((*a)["serviceTag"], "DEMO001");
    EXPECT_EQ(entryOf(doc, "SN-DEMO002-A"), nullptr) << "only the array acted on is recorded";

    // Known and unchanged: not said again.
    r = l.ktoconfig({"status", "--array", "DEMO001", "--timeout", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("First contact"), std::string::npos) << r.err;

    // The same serial with another key: every array command refuses, with
    // the same line, and nothing reaches the controllers.
    l.replaceKeyOfA();
    const std::string changedKey = l.fingerprints().at("SN-DEMO001-A");
    ASSERT_NE(changedKey, keys.at("SN-DEMO001-A"));
    const std::string refusal = "ktoconfig: error: the key of SN-DEMO001-A changed (known " + keys.at("SN-DEMO001-A") +
                                ", now " + changedKey +
                                "); if the controller was replaced: ktoconfig known forget SN-DEMO001-A\n";
    const std::vector<std::vector<std::string>> commands = {
        {"blink", "--array", "DEMO001", "--code", "1"},
        {"disks", "--array", "DEMO001"},
        {"status", "--array", "DEMO001"},
        {"configure", "--array", "DEMO001", "--settings", kSettings, "--password-file", l.passwordFile},
        {"connect", "--array", "DEMO001", "--dry-run"},
    };
    for (std::vector<std::string> args : commands) {
        args.insert(args.end(), {"--timeout", "3"});
        r = l.ktoconfig(args);
        EXPECT_EQ(r.status, 1) << args[0] << r.out << r.err;
        EXPECT_NE(r.err.find(refusal), std::string::npos) << args[0] << ": " << r.err;
    }
    for (const json& rec : l.lab.records())
        EXPECT_TRUE(rec.value("op", "") == "hello") << "sent to a controller with a changed key: " << rec;
    const json pinned = l.known();
    ASSERT_NE(entryOf(pinned, "SN-DEMO001-A"), nullptr);
    EXPECT_EQ((*entryOf(pinned, "SN-DEMO001-A"))["keyFingerprint"], keys.at("SN-DEMO001-A")) << "the pin stays";

    // A replaced controller, forgotten on purpose, is a first contact again.
    r = l.ktoconfig({"known", "forget", "SN-DEMO001-A"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = l.ktoconfig({"known", "forget", "SN-DEMO001-A"});
    EXPECT_EQ(r.status, 1) << "nothing left to forget";
    r = l.ktoconfig({"blink", "--array", "DEMO001", "--code", "1", "--timeout", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("First contact with SN-DEMO001-A (02:4B:54:00:20:01), key " + changedKey), std::string::npos)
        << r.err;
    r = l.ktoconfig({"known", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json listed = json::parse(r.out);
    const json* listedA = entryOf(listed, "SN-DEMO001-A", "serialNumber");
    ASSERT_NE(listedA, nullptr) << r.out;
    EXPECT_EQ((*listedA)["keyFingerprint"], changedKey);
    EXPECT_EQ((*listedA)["macAddress"], "02:4B:54:00:20:01");

    // A store another account could have written is never believed.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(l.store.c_str(), 65534, 65534), 0);
        r = l.ktoconfig({"blink", "--array", "DEMO001", "--code", "1", "--timeout", "3"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the known-controllers store " + l.store.string() + " cannot be used: "),
                  std::string::npos)
            << r.err;
    }
}

TEST(KtoconfigKnownControllers, KeyFingerprintPinsTheFirstContactOfConfigure) {
    KTO_REQUIRE_NETNS_LAB();
    if (!kKtoconfig) GTEST_SKIP() << "ktoconfig is not built";
    KnownLab l;
    const std::string keyA = l.fingerprints().at("SN-DEMO001-A");
    const std::vector<std::string> configure = {"configure", "--array", "DEMO001", "--settings", kSettings,
                                                "--password-file", l.passwordFile, "--timeout", "3"};

    // Another key than the console shows: refused, nothing sent, nothing pinned.
    const std::string other = "SHA256:" + std::string(43, 'A');
    std::vector<std::string> args = configure;
    args.insert(args.end(), {"--key-fingerprint", other});
    CliRun r = l.ktoconfig(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("ktoconfig: error: the key of SN-DEMO001-A is " + keyA + ", not the " + other +
                         " given with --key-fingerprint; nothing was sent"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(l.lab.records("setup").empty());
    const json before = l.known();
    EXPECT_FALSE(before.is_object() && entryOf(before, "SN-DEMO001-A")) << before;

    args = configure;
    args.insert(args.end(), {"--key-fingerprint", "not-a-fingerprint"});
    EXPECT_EQ(l.ktoconfig(args).status, 2);

    // The right one: sent, the key named, and what was sent recorded.
    args = configure;
    args.insert(args.end(), {"--key-fingerprint", keyA});
    r = l.ktoconfig(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("The password was encrypted to the key " + keyA + " of SN-DEMO001-A."), std::string::npos)
        << r.out;
    EXPECT_EQ(l.lab.waitRecords(1, std::chrono::seconds(5),
                                [](const json& j) { return j.value("op", "") == "setup"; })
                  .size(),
              1u);
    const json doc = l.known();
    const json* a = entryOf(doc, "SN-DEMO001-A");
    ASSERT_NE(a, nullptr);
    const json& portals = (*a)["portals"];
    EXPECT_EQ(portals["origin"], "configure") << *a;
    EXPECT_EQ(portals["managementIp"], "198.51.100.10");
    EXPECT_EQ(portals["eth0Ip"], "198.51.100.11");
    ASSERT_EQ(portals["faultDomains"].size(), 2u) << portals;
    EXPECT_EQ(portals["faultDomains"][0]["ports"][0]["address"], "203.0.113.11") << portals;
    ASSERT_NE(entryOf(doc, "SN-DEMO001-B"), nullptr);
    EXPECT_EQ((*entryOf(doc, "SN-DEMO001-B"))["portals"]["eth0Ip"], "198.51.100.12");

    // The listing says them in the names the other documents use.
    r = l.ktoconfig({"known", "list", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json listing = json::parse(r.out);
    const json* listed = entryOf(listing, "SN-DEMO001-A", "serialNumber");
    ASSERT_NE(listed, nullptr) << r.out;
    EXPECT_EQ((*listed)["portals"]["managementAddress"], "198.51.100.10") << r.out;
    EXPECT_EQ((*listed)["portals"]["eth0"]["address"], "198.51.100.11") << r.out;
    EXPECT_EQ((*listed)["portals"]["faultDomains"], portals["faultDomains"]);
}
