// ktoconfig iscsi as the administrator runs it on this machine, against a
// real tgtd on loopback, with open-iscsi's databases in a private mount
// namespace the program inherits. This host has no kernel transport where
// it runs in CI, so every login fails, at once and with the reason.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "PrivateIscsiDb.h"
#include "Tgtd.h"
#include "tests/TrustedScratch.h"
#include "tests/ktoconfig/RunKtoconfig.h"

namespace {

namespace fs = std::filesystem;
using kto::test::ktoconfig;
using kto::test::Outcome;
using kto::test::Tgtd;
using nlohmann::json;

const std::string kTarget1 = "iqn.2024-01.test.kto:cli1";
const std::string kTarget2 = "iqn.2024-01.test.kto:cli2";

// Each search starts one character past the last match, so overlapping matches count too;
// count("a\nb\n", "\n") is 2, which is how a test proves that a message is exactly one or two
// lines long.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class KtoconfigIscsi : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp before tgtd exists. GoogleTest then leaves out the test body but
        // still runs TearDown, which therefore must not touch tgtd.
        if (std::string(KTO_KTOCONFIG_PATH).empty()) GTEST_SKIP() << "this build has no ktoconfig program";
        if (auto why = Tgtd::skipReason(); !why.empty()) GTEST_SKIP() << why;
        if (fs::exists("/sys/class/iscsi_transport")) GTEST_SKIP() << "this host's kernel could really log in";
        // Comes after the other checks because it changes the process for good. Every test enters
        // a namespace again and mounts empty directories over the earlier ones, so records of one
        // test don't show up in the next.
        if (auto why = kto::test::enterPrivateIscsiDb("iqn.1993-08.org.test.kto:cli-host"); !why.empty())
            GTEST_SKIP() << why;
        fs::create_directories(work / "data");
        fs::create_directories(work / "registry");
        tgtd = std::make_unique<Tgtd>();
        tgtd->addTarget(1, kTarget1);
        tgtd->addTarget(2, kTarget2);
    }
    void TearDown() override {
        // The error_code overload keeps cleanup from throwing, also after a skip, when the
        // directory may never have been made.
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    // Both storage roots point into the scratch directory, so what a run keeps there goes away
    // with it in TearDown.
    Outcome run(const std::vector<std::string>& args) {
        return ktoconfig(args,
                         {"KTO_HOST_PROFILE", "XDG_DATA_HOME=" + (work / "data").string(),
                          "KTO_REGISTRY_ROOT=" + (work / "registry").string()},
                         work);
    }

    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the path, and rely on TearDown to have emptied it.
    fs::path work = kto::test::trustedScratch() / ("kto-cli-iscsi-" + std::to_string(::getpid()));
    std::unique_ptr<Tgtd> tgtd;
};

// Without an initiator service, what needs it fails with the library's
// message and what reads the databases answers or fails the same way, never
// anything else; the databases are the test's own.
TEST_F(KtoconfigIscsi, WithoutAnInitiatorEveryCommandFailsInOneLine) {
    // The private namespace covers only /etc/iscsi and /run/lock, so the machine's own service
    // would still be visible here and could let the commands succeed.
    if (fs::exists("/run/iscsid.pid")) GTEST_SKIP() << "this machine runs an iSCSI initiator service";
    struct Case {
        std::vector<std::string> args;
        // True for the commands that only read the databases: these may exit with 0 or fail in the
        // required form, while the others have to fail.
        bool mayAnswer;
    } cases[] = {
        {{"iscsi", "portals"}, true},
        {{"iscsi", "targets"}, true},
        {{"iscsi", "add-portal", "127.0.0.1"}, false},
        {{"iscsi", "quick-connect", "127.0.0.1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Outcome r = run(c.args);
        if (c.mayAnswer && r.status == 0) continue;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: any output ahead of the error breaks it.
        EXPECT_EQ(r.err.rfind("ktoconfig: error: ", 0), 0u) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
    }
}

TEST_F(KtoconfigIscsi, QuickConnectListsEveryTargetAndFailsUnlessEachLoggedIn) {
    const std::string portal = "127.0.0.1:" + std::to_string(tgtd->port());
    const Outcome r = run({"iscsi", "quick-connect", portal});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string& t : {kTarget1, kTarget2})
        EXPECT_NE(r.out.find(t + "  failed: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Connected"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("ktoconfig: error: No target of portal " + portal + " could be logged in to"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;

    const Outcome j = run({"iscsi", "quick-connect", portal, "--json"});
    EXPECT_EQ(j.status, 1) << j.err;
    const json doc = json::parse(j.out);
    EXPECT_EQ(doc["error"]["hex"], "0x80070426");
    EXPECT_EQ(doc["error"]["code"], static_cast<int32_t>(0x80070426u));
    EXPECT_FALSE(doc.contains("resultCode")) << "said once, in the error";
    EXPECT_EQ(doc["allLoggedIn"], false);
    ASSERT_EQ(doc["targets"].size(), 2u) << j.out;
    for (const auto& t : doc["targets"]) {
        EXPECT_EQ(t["loggedIn"], false);
        EXPECT_EQ(t["error"]["hex"], "0x80070426");
        EXPECT_NE(t["error"]["message"].get<std::string>().find("no iSCSI kernel transport"), std::string::npos) << t;
    }
}

TEST_F(KtoconfigIscsi, AClosedPortIsAConnectionRefusedWithTheStatusOnce) {
    // Relies on nothing listening on the port by the time the program connects; otherwise the
    // connection would not be refused.
    const std::string portal = "127.0.0.1:" + std::to_string(Tgtd::freePort());
    const Outcome r = run({"iscsi", "add-portal", portal});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("connection refused by " + portal), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("iscsi_"), std::string::npos) << "libiscsi's own wording: " << r.err;
    // The search is case-sensitive, so both spellings are counted and added: the sum is 1 only if
    // the status appears once, in either spelling.
    EXPECT_EQ(count(r.err, "0xEFFF0003") + count(r.err, "0xefff0003"), 1u) << r.err;

    // Quick connect keeps the port, and the reason.
    const Outcome q = run({"iscsi", "quick-connect", portal});
    EXPECT_EQ(q.status, 1) << q.out << q.err;
    EXPECT_NE(q.err.find("Failed to add the Target Portal " + portal + ": "), std::string::npos) << q.err;
    EXPECT_NE(q.err.find("connection refused by " + portal), std::string::npos) << q.err;
}

}  // namespace
