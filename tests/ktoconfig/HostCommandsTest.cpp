// ktoconfig host and ktoconfig iscsi, run as the administrator runs them: on
// a simulated host (a host profile) and on this machine; the portal address
// syntax on its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bestpractices/DocumentFiles.h"
#include "tests/ktoconfig/RunKtoconfig.h"
#include "tools/ktoconfig/input/PortalAddress.h"

namespace {

namespace fs = std::filesystem;
using kto::test::ktoconfig;
using kto::test::Outcome;
using kto::test::slurp;
using nlohmann::json;

// Each row either gives the address and port the parser must return, or has a null address and a
// piece of the error text it must raise. A port left out becomes 3260. In the unbracketed IPv6 row
// the last group, 20, stays part of the address and the port is still 3260, so an IPv6 address
// needs brackets before a port can follow it.
TEST(PortalAddress, FormsAndFaults) {
    struct Case {
        const char* text;
        const char* address;  // null: refused
        uint16_t port;
        // Matched as a part of the message, so the wording around it may change freely. It is read
        // in refused rows only, just as the port is compared in accepted rows only.
        const char* fault;
    } cases[] = {
        {"10.1.1.20", "10.1.1.20", 3260, ""},
        {"10.1.1.20:3261", "10.1.1.20", 3261, ""},
        {"array.lab.example", "array.lab.example", 3260, ""},
        {"fd00::20", "fd00::20", 3260, ""},
        {"[fd00::20]:3262", "fd00::20", 3262, ""},
        {"[fd00::20]", "fd00::20", 3260, ""},
        {"10.1.1.20:70000", nullptr, 0, "the port must be a number from 1 to 65535"},
        {"10.1.1.20:0", nullptr, 0, "the port must be a number from 1 to 65535"},
        {"10.1.1.20:", nullptr, 0, "the port must be a number from 1 to 65535"},
        {"10.1.1.20:32a", nullptr, 0, "the port must be a number from 1 to 65535"},
        {"[fd00::20", nullptr, 0, "is never closed"},
        {"[fd00::20]x", nullptr, 0, "only \":PORT\" may follow"},
        {":3260", nullptr, 0, "the portal address is empty"},
        {"", nullptr, 0, "the portal address is empty"},
        // Digits and dots are meant as an IPv4 address, a ':' as IPv6.
        {"300.1.1.1", nullptr, 0, "\"300.1.1.1\" is not an IPv4 address"},
        {"10.1.1", nullptr, 0, "is not an IPv4 address"},
        {"[fd00::2g]:3260", nullptr, 0, "\"fd00::2g\" is not an IPv6 address"},
        {"fd00:::20", nullptr, 0, "is not an IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.address) {
            const auto p = kto::cli::parsePortalAddress(c.text);
            EXPECT_EQ(p.address, c.address);
            EXPECT_EQ(p.port, c.port);
        } else {
            // The failure line is reached only if the parser returns. An exception of another type
            // is not caught here and fails the test through the framework, so the type of the
            // error is checked along with its text.
            try {
                kto::cli::parsePortalAddress(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const kto::cli::PortalAddressError& e) {
                EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
            }
        }
    }
}

class HostCommands : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = kto::test::trustedScratch() / ("kto-hostcmd-" + std::to_string(::getpid()));
        fs::create_directories(work_ / "data" / "Corvantis" / "TaviClient");
        fs::create_directories(work_ / "registry");
        std::ofstream(work_ / "profile.json") << R"({
          "provider": {"hostName": "cli-host", "domain": "lab.example", "iscsiRunning": false, "architecture": "AMD64",
                       "ipv4Addresses": "198.51.100.10, 203.0.113.10",
                       "installIscsi": {"throw": "the report must not install anything"},
                       "mpioInstalled": {"answer": false, "error": "multipath-tools is not installed"},
                       "hbas": {"items": [["FC", "host3", "FC HBA"]]}},
          "initiator": {
            "nodeName": "iqn.2026-12.test.host:cli",
            "sendTargetPortals": [{"address": "10.70.0.20", "port": 3260}],
            "targets": [{"name": "iqn.2026-12.test.array:t0", "portal": "10.70.0.20", "port": 3260,
                         "chap": {"user": "u1", "secret": "Cli-Secret-77"}},
                        {"name": "iqn.2026-12.test.array:t1", "portal": "10.70.0.30", "port": 3260}],
            "initiatorPortals": [{"instance": "eth0", "port": 2, "type": 1, "address": "10.70.0.11"}]
          },
          "adapters": [{"name": "eth0", "mac": "52:54:00:70:00:11", "description": "cli NIC",
                        "addresses": ["10.70.0.11"]}],
          "power": {}
        })";
        fs::copy_file(fs::path(KTO_TEST_SOURCE_DIR) / "bestpractices/examples/linux-iscsi-host.xml", work_ / "bp.xml");
        std::ofstream(work_ / "secret") << "Cli-Secret-77\n";
        fs::permissions(work_ / "secret", fs::perms::owner_read | fs::perms::owner_write);
    }
    void TearDown() override { fs::remove_all(work_); }

    // Returned by value, so a test can append further variables, such as the state file, without
    // changing what other tests get.
    std::vector<std::string> simEnv() const {
        return {"KTO_HOST_PROFILE=" + (work_ / "profile.json").string(), "XDG_DATA_HOME=" + (work_ / "data").string(),
                "KTO_REGISTRY_ROOT=" + (work_ / "registry").string()};
    }
    // Passes no profile path, so the report describes the real machine, while the data and
    // registry paths still lead into the scratch directory.
    std::vector<std::string> realEnv() const {
        return {"KTO_HOST_PROFILE", "XDG_DATA_HOME=" + (work_ / "data").string(),
                "KTO_REGISTRY_ROOT=" + (work_ / "registry").string()};
    }

    // Set in SetUp. Both environment functions build their paths from it when they are called, so
    // they are of use only after that.
    fs::path work_;
};

TEST_F(HostCommands, HostReportOnTheSimulatedHostChangesNothing) {
    const Outcome r = ktoconfig({"host", "--json", "--document", (work_ / "bp.xml").string()}, simEnv(), work_);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["host"]["hostName"], "cli-host");
    EXPECT_EQ(j["host"]["osFamily"], "Linux");
    EXPECT_EQ(j["host"]["architecture"], "x86_64");  // the library's AMD64 as uname names it
    EXPECT_EQ(j["host"]["ipv4Addresses"], json::array({"198.51.100.10", "203.0.113.10"}));
    // Read from the initiator itself: a report that went through the host
    // information call would have tried to start the stopped service first
    // and, failing, left the name out.
    EXPECT_EQ(j["host"]["initiatorName"], "iqn.2026-12.test.host:cli");
    EXPECT_EQ(j["iscsiService"]["answer"], false);
    EXPECT_EQ(j["multipath"]["detail"], "multipath-tools is not installed");
    ASSERT_EQ(j["iscsiAdapters"]["adapters"].size(), 1u) << r.out;
    EXPECT_EQ(j["iscsiAdapters"]["adapters"][0]["address"], "10.70.0.11");
    EXPECT_EQ(j["iscsiAdapters"]["adapters"][0]["initiatorPort"], 2) << "a number, not its text";
    EXPECT_EQ(j["hbas"]["hbas"].size(), 1u);
    ASSERT_EQ(j["sendTargetPortals"]["portals"].size(), 1u);
    EXPECT_EQ(j["sendTargetPortals"]["portals"][0]["address"], "10.70.0.20");
    EXPECT_FALSE(j["bestPractices"]["entries"].empty()) << r.out;
    // Read, not analysed: the document is as it was.
    EXPECT_EQ(slurp(work_ / "bp.xml"), slurp(fs::path(KTO_TEST_SOURCE_DIR) / "bestpractices/examples/linux-iscsi-host.xml"));

    const Outcome table = ktoconfig({"host"}, simEnv(), work_);
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("cli-host"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("IPv4           198.51.100.10, 203.0.113.10\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("no (multipath-tools is not installed)"), std::string::npos) << table.out;

    // A portal any initiator port may carry leaves the number out; the table says "any".
    const Outcome portals = ktoconfig({"iscsi", "portals", "--json"}, simEnv(), work_);
    ASSERT_EQ(portals.status, 0) << portals.err;
    EXPECT_FALSE(json::parse(portals.out)["portals"].at(0).contains("initiatorPort")) << portals.out;
    const Outcome portalTable = ktoconfig({"iscsi", "portals"}, simEnv(), work_);
    EXPECT_NE(portalTable.out.find("  any\n"), std::string::npos) << portalTable.out;
}

TEST_F(HostCommands, HostReportOnThisMachine) {
    const Outcome r = ktoconfig({"host", "--json"}, realEnv(), work_);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_FALSE(j["host"]["hostName"].get<std::string>().empty()) << r.out;
    EXPECT_EQ(j["host"]["osFamily"], "Linux");
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_EQ(j["host"]["architecture"], u.machine);
    // No document given: the part says why in an error object, the table in words.
    EXPECT_EQ(j["bestPractices"]["error"]["message"], "no document given (--document FILE)") << r.out;
    EXPECT_EQ(j["bestPractices"]["error"]["hex"], "0x00000001") << r.out;
    const Outcome table = ktoconfig({"host"}, realEnv(), work_);
    EXPECT_NE(table.out.find("cannot be read: no document given (--document FILE)"), std::string::npos) << table.out;
}

TEST_F(HostCommands, IscsiOnTheSimulatedInitiator) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char* outHas;
        const char* errHas;
    } cases[] = {
        {{"iscsi", "portals"}, "", 0, "10.70.0.20", ""},
        {{"iscsi", "targets", "--json"}, "", 0, "iqn.2026-12.test.array:t0", ""},
        {{"iscsi", "add-portal", "10.70.0.21:3261"}, "", 0, "Added send-targets portal 10.70.0.21:3261.", ""},
        {{"iscsi", "add-portal", "10.70.0.21:70000"}, "", 2, "", "the port must be a number from 1 to 65535"},
        {{"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--user", "u1", "--secret-file",
          (work_ / "secret").string()},
         "", 0, "Logged in", ""},
        {{"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--user", "u1"}, "Cli-Secret-77\n", 0,
         "Logged in", ""},
        {{"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--secret-file", (work_ / "secret").string()}, "",
         2, "", "--secret-file needs --user"},
        {{"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--user", "u1", "--secret", "Cli-Secret-77"}, "",
         2, "", "never taken from the command line"},
        {{"iscsi", "quick-connect", "10.70.0.30", "--json"}, "", 0, "\"allLoggedIn\": true", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome r = ktoconfig(c.args, simEnv(), work_, c.input);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Cli-Secret-77"), std::string::npos);
        EXPECT_EQ(r.out.find("Cli-Secret-77"), std::string::npos);
    }
    EXPECT_EQ(slurp(work_ / "data" / "Corvantis" / "TaviClient" / "KTTraceLog.log").find("Cli-Secret-77"),
              std::string::npos);
}

// What the administrator typed is checked before anything runs, and what
// the initiator did is said once per target and failure, with the status once.
TEST_F(HostCommands, IscsiInputIsCheckedAndEveryOutcomeSaid) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* outHas;
        const char* errHas;
    } cases[] = {
        {{"iscsi", "add-portal", "300.1.1.1"}, 2, "", "\"300.1.1.1\" is not an IPv4 address"},
        {{"iscsi", "add-portal", "no-such-host.invalid"}, 2, "", "nor a host name that resolves"},
        {{"iscsi", "quick-connect", "300.1.1.1"}, 2, "", "is not an IPv4 address"},
        {{"iscsi", "add-portal", "[fd00::20]:3262"}, 0, "Added send-targets portal [fd00::20]:3262.", ""},
        // Refused at once: no wait for retries.
        {{"iscsi", "login", "--target", "not-an-iqn"}, 2, "", "--target: iSCSI name \"not-an-iqn\" does not start"},
        // The target wants CHAP and none was given: say so, and how.
        {{"iscsi", "login", "--target", "iqn.2026-12.test.array:t0"}, 1, "",
         "requires CHAP authentication and no CHAP credentials were given; give the CHAP user name with --user NAME"},
        {{"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--portal", "10.70.0.99"}, 2, "",
         "has no record through portal 10.70.0.99:3260"},
        {{"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--portal", "10.70.0.20:3260", "--user", "u1",
          "--secret-file", (work_ / "secret").string()},
         0, "Logged in", ""},
        // Every target with its outcome; none logged in is a failure.
        {{"iscsi", "quick-connect", "10.70.0.20"}, 1, "iqn.2026-12.test.array:t0  failed: ",
         "No target of portal 10.70.0.20:3260 could be logged in to"},
        {{"iscsi", "quick-connect", "10.70.0.30:3260"}, 0, "iqn.2026-12.test.array:t1  logged in", ""},
        {{"iscsi", "quick-connect", "[fd00::20]:3262"}, 1, "",
         "No target was discovered through portal [fd00::20]:3262 (0xEFFF0029)\n"},
    };
    // The sim clock: a refused login's retries wait in no time.
    std::vector<std::string> env = simEnv();
    env.push_back("KTO_PLATFORM=sim");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const Outcome r = ktoconfig(c.args, env, work_, "");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        if (c.args.back() == "not-an-iqn") {
            EXPECT_EQ(r.err.find("waiting"), std::string::npos) << r.err;
        }
        // The status at most once on the error line.
        std::string lower = r.err;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t said = 0;
        for (size_t at = lower.find("0xefff"); at != std::string::npos; at = lower.find("0xefff", at + 1)) ++said;
        EXPECT_LE(said, 1u) << r.err;
    }

    // JSON says the status once, in the error object: as a number and as
    // unsigned hexadecimal text.
    const Outcome j = ktoconfig({"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--json"}, env, work_);
    EXPECT_EQ(j.status, 1);
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["error"]["code"], static_cast<int32_t>(0xEFFF0009u));
    EXPECT_EQ(doc["error"]["hex"], "0xEFFF0009");
    for (const char* repeated : {"resultCode", "hex", "message"}) EXPECT_FALSE(doc.contains(repeated)) << repeated;
}

// With a state file the simulated host keeps the sessions it reported, so
// the next command sees them; a portal nothing answers at fails there too.
TEST_F(HostCommands, TheSimulatedHostKeepsItsSessions) {
    // The old profile is read and parsed completely before the stream two lines below truncates
    // the same file.
    json profile = json::parse(slurp(work_ / "profile.json"));
    profile["initiator"]["onlyTargetsAnswer"] = true;
    std::ofstream(work_ / "profile.json") << profile.dump();
    std::vector<std::string> env = simEnv();
    // The file does not exist yet, so the first command starts from the profile alone. All later
    // commands must get the same list, or they would not see the sessions.
    env.push_back("KTO_HOST_STATE=" + (work_ / "host-state.json").string());

    // No target in the profile uses this portal, so with onlyTargetsAnswer set both adding it and
    // connecting to it fail with 1. Without the setting, the earlier test adds a portal that has
    // no target and succeeds.
    const Outcome silent = ktoconfig({"iscsi", "add-portal", "10.70.0.99"}, env, work_);
    EXPECT_EQ(silent.status, 1);
    EXPECT_NE(silent.err.find("no answer from 10.70.0.99:3260"), std::string::npos) << silent.err;
    EXPECT_EQ(ktoconfig({"iscsi", "quick-connect", "10.70.0.99"}, env, work_).status, 1);

    const Outcome login = ktoconfig({"iscsi", "login", "--target", "iqn.2026-12.test.array:t0", "--user", "u1",
                                     "--secret-file", (work_ / "secret").string()},
                                    env, work_);
    // Both logins are asserted, as the session list checked below is meaningless unless each of
    // them worked.
    ASSERT_EQ(login.status, 0) << login.err;
    const Outcome quick = ktoconfig({"iscsi", "quick-connect", "10.70.0.30"}, env, work_);
    ASSERT_EQ(quick.status, 0) << quick.out << quick.err;

    const Outcome host = ktoconfig({"host", "--json"}, env, work_);
    ASSERT_EQ(host.status, 0) << host.err;
    std::vector<std::string> targets;
    const json report = json::parse(host.out);
    for (const auto& s : report["sessions"]["sessions"]) targets.push_back(s["target"]);
    // Sorted so that the order of the report does not matter. The whole lists are compared, so a
    // session recorded twice would still fail: three entries against two.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"iqn.2026-12.test.array:t0", "iqn.2026-12.test.array:t1"}));
    // The login above used the secret, so this shows that keeping a session does not write its
    // secret to the state file.
    EXPECT_EQ(slurp(work_ / "host-state.json").find("Cli-Secret-77"), std::string::npos);
    // The portal the quick connect added is remembered too.
    EXPECT_NE(ktoconfig({"iscsi", "portals"}, env, work_).out.find("10.70.0.30"), std::string::npos);
}

}  // namespace
