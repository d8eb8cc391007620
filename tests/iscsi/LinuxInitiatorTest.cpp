// The Linux initiator against a real tgtd on loopback: discovery, target
// information, CHAP, unknown targets, closed ports, names a portal should
// never send, and persistence in open-iscsi's node database (in a private
// mount namespace). iscsiadm's kernel logins are scripted where the kernel
// has no iSCSI transport, and the real ones skip.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "PrivateIscsiDb.h"
#include "SendTargetsResponder.h"
#include "Tgtd.h"
#include "platform/Clock.h"
#include "platform/Command.h"
#include "platform/Iscsi.h"
#include "tests/platform/ChapOptions.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxIscsi.h"
#include "platform/linux/OpenIscsiDb.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;
using namespace iscsi;
using test::Tgtd;

const std::string kInitiator = "iqn.1993-08.org.test.kto:host";
const std::string kTarget = "iqn.2024-01.test.kto:disk1";
// Widening one char at a time is enough because the name is plain ASCII.
const std::wstring kTargetW(kTarget.begin(), kTarget.end());
const std::string kUser = "host-user";
const std::string kSecret = "Chap-Secret-4711";
const std::string kWrongSecret = "Not-The-Secret";
const std::string kOtherUser = "someone";

CommandRequest command(std::string program, std::vector<std::string> args) {
    CommandRequest r;
    r.program = std::move(program);
    r.args = std::move(args);
    return r;
}

// Splits a list of NUL-terminated strings that ends with an empty one: "a\0b\0\0" gives a and b.
// The step uses the string just stored, its length plus one for the terminator. The buffer must
// hold at least the final NUL, as the loop reads the first character before anything else.
std::vector<std::wstring> names(const std::vector<wchar_t>& buf) {
    std::vector<std::wstring> v;
    for (const wchar_t* p = buf.data(); *p; p += v.back().size() + 1) v.emplace_back(p);
    return v;
}

// A file that cannot be opened reads as an empty string, so a check that text is present fails,
// but a check that text is absent passes. Callers of the second kind need another proof that the
// file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every iscsiadm call runs for real inside the private namespace and is
// recorded; calls a test scripts (kernel logins, session lists) are answered
// by the script instead.
class LinuxInitiator : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = Tgtd::skipReason(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = test::enterPrivateIscsiDb(kInitiator); !why.empty()) GTEST_SKIP() << why;
        tgtd = std::make_unique<Tgtd>();
        tgtd->addTarget(1, kTarget);
        // Returning nullopt leaves the call to the scripted answers; everything else goes to the
        // real runner. Whole arguments are compared, so "-m node" calls that create or change
        // records still run for real, and only logins and session listings need a script.
        rec.setHandler([this](const CommandRequest& r) -> std::optional<CommandResult> {
            for (const auto& a : r.args)
                if (a == "--login" || a == "session") return std::nullopt;
            return real->run(r);
        });
        installed = std::make_unique<ScopedBackend<CommandRunner>>(rec, &setCommands);
        fs::create_directories(scratch);
        LinuxIscsiConfig c;
        // Only the scratch directory is created, not this one below it, so the initiator sees a
        // host without kernel transport, whatever the machine really has.
        c.transportDir = (scratch / "no-transport").string();
        c.discoveryLimit = c.loginLimit = std::chrono::milliseconds(5000);
        initiator = std::make_unique<LinuxIscsi>(c);
    }
    void TearDown() override {
        // Ends the installation while the recorder it refers to still exists. The member order
        // below gives the same guarantee on destruction, as members go in reverse: the initiator
        // first, then the installation, then the recorder and the real runner.
        installed.reset();
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    uint32_t addPortal(uint16_t port, const IscsiLoginOptions* options = nullptr) {
        return initiator->addSendTargetPortal(kAnyInitiatorPort, {L"", L"127.0.0.1", port}, options);
    }
    // Asks twice, first with no buffer to learn the size and then to fill it. Only the first call
    // passes force on: a second discovery between sizing and filling could change the list, and
    // the size would no longer fit.
    std::vector<std::wstring> targets(bool force) {
        uint32_t size = 0;
        EXPECT_EQ(initiator->reportTargets(force, size, nullptr), kInsufficientBuffer);
        std::vector<wchar_t> buf(size);
        EXPECT_EQ(initiator->reportTargets(false, size, buf.data()), kSuccess) << lastIscsiError();
        return names(buf);
    }
    // Finds the record file of kTarget at tgtd's port, portal group 1, for one iface. An empty
    // result means there is no such record, which some tests require and others rule out.
    std::string recordFile(const std::string& iface = "default") {
        for (const auto& f : open_iscsi::nodeRecordFiles("/etc/iscsi", kTarget, "127.0.0.1", tgtd->port(), 1))
            if (f.iface == iface) return f.path;
        return {};
    }
    // Looks for kSecret in the arguments of every command recorded so far, since a command line
    // can be read by other processes, and in the last error text. It does not look for
    // kWrongSecret.
    void expectSecretNowhere() {
        for (const auto& argv : rec.argvs())
            for (const auto& a : argv) EXPECT_EQ(a.find(kSecret), std::string::npos) << describeCommand(rec.calls()[0]);
        EXPECT_EQ(lastIscsiError().find(kSecret), std::string::npos) << lastIscsiError();
    }

    std::unique_ptr<Tgtd> tgtd;
    std::unique_ptr<CommandRunner> real = makeLinuxCommandRunner();
    RecordingCommandRunner rec;
    std::unique_ptr<ScopedBackend<CommandRunner>> installed;
    fs::path scratch = fs::temp_directory_path() / ("kto-iscsi-linux-" + std::to_string(::getpid()));
    std::unique_ptr<LinuxIscsi> initiator;
};

TEST_F(LinuxInitiator, AddedPortalListsItsTargetsAndTheirPortals) {
    ASSERT_EQ(addPortal(tgtd->port()), kSuccess) << lastIscsiError();
    uint32_t count = 0;
    ASSERT_EQ(initiator->reportSendTargetPortals(count, nullptr), kInsufficientBuffer);
    std::vector<IscsiTargetPortalInfo> portals(count);
    ASSERT_EQ(initiator->reportSendTargetPortals(count, portals.data()), kSuccess);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(portals[0].address, L"127.0.0.1");
    EXPECT_EQ(portals[0].socket, tgtd->port());

    // The second target appears only after the portal was discovered. The plain listing therefore
    // still shows one target, and the forced one asks the portal again and shows both.
    tgtd->addTarget(2, "iqn.2024-01.test.kto:disk2");
    EXPECT_EQ(targets(false), std::vector<std::wstring>{kTargetW});
    EXPECT_EQ(targets(true), (std::vector<std::wstring>{kTargetW, L"iqn.2024-01.test.kto:disk2"}));

    uint32_t size = 0;
    ASSERT_EQ(initiator->getTargetDiscoveryMechanisms(kTargetW, size, nullptr), kInsufficientBuffer);
    std::vector<wchar_t> mech(size);
    ASSERT_EQ(initiator->getTargetDiscoveryMechanisms(kTargetW, size, mech.data()), kSuccess);
    const std::wstring mechanism = L"SendTargets:127.0.0.1:" + std::to_wstring(tgtd->port());
    EXPECT_EQ(names(mech), std::vector<std::wstring>{mechanism});
    count = 0;
    ASSERT_EQ(initiator->getTargetPortalGroups(kTargetW, mechanism, count, nullptr), kInsufficientBuffer);
    std::vector<IscsiTargetPortalGroup> groups(count);
    ASSERT_EQ(initiator->getTargetPortalGroups(kTargetW, mechanism, count, groups.data()), kSuccess);
    ASSERT_EQ(groups.at(0).portals.size(), 1u);
    EXPECT_EQ(groups[0].portals[0].address, L"127.0.0.1");
    EXPECT_EQ(groups[0].portals[0].socket, tgtd->port());
    // The buffer and count are valid here, so the status can only come from the unknown target
    // name.
    EXPECT_EQ(initiator->getTargetPortalGroups(L"iqn.2024-01.test.kto:none", L"", count, groups.data()), kTargetNotFound);
}

TEST_F(LinuxInitiator, ChapIsTheTargetsAnswerAndPersistsPrivately) {
    // CHAP is required before the portal is added, yet adding it without credentials succeeds:
    // this target guards its login, not the discovery.
    tgtd->requireChap(1, kUser, kSecret);
    ASSERT_EQ(addPortal(tgtd->port()), kSuccess) << lastIscsiError();
    IscsiLoginOptions none;
    none.informationSpecified = 0x87;
    struct Case {
        const char* what;
        IscsiLoginOptions options;
        uint32_t status;
        std::string errorHolds;
    };
    const Case cases[] = {
        // None were sent, so none were refused: the target wants some.
        {"no credentials", none, kAuthenticationFailure, "the target requires CHAP authentication and no CHAP credentials were given"},
        {"wrong secret", chapOptions(kUser, kWrongSecret), kAuthenticationFailure, "refused the CHAP credentials"},
        {"wrong user", chapOptions(kOtherUser, kSecret), kAuthenticationFailure, "refused the CHAP credentials"},
        // The target takes them; the kernel is what cannot log in here.
        {"right credentials", chapOptions(kUser, kSecret), kServiceNotActive, "no iSCSI kernel transport"},
    };
    // The cases run in order against one target, and after each one the secret must be absent from
    // commands and error text. The first three end with the target's refusal; the last gets past
    // the target and stops at the missing kernel transport, which shows that the credentials were
    // tried against the target itself.
    for (const auto& c : cases) {
        IscsiSessionId s;
        IscsiConnectionId k;
        EXPECT_EQ(initiator->loginTarget(kTargetW, false, kAnyInitiatorPort, nullptr, &c.options, false, s, k), c.status)
            << c.what << ": " << lastIscsiError();
        EXPECT_NE(lastIscsiError().find(c.errorHolds), std::string::npos) << c.what << ": " << lastIscsiError();
        expectSecretNowhere();
    }

    const IscsiLoginOptions right = chapOptions(kUser, kSecret);
    IscsiSessionId s;
    IscsiConnectionId k;
    // The sixth argument is now true and asks for a persistent login. That succeeds without kernel
    // transport, where the same credentials gave kServiceNotActive above, because the result is a
    // node record for later use.
    ASSERT_EQ(initiator->loginTarget(kTargetW, false, kAnyInitiatorPort, nullptr, &right, true, s, k), kSuccess)
        << lastIscsiError();
    const std::string file = recordFile();
    ASSERT_FALSE(file.empty());
    const std::string record = readFile(file);
    // The newline is part of each expected text, so a longer value that merely begins the same way
    // doesn't match.
    for (const char* line : {"node.startup = automatic\n", "node.conn[0].startup = automatic\n",
                             "node.session.auth.authmethod = CHAP\n", "node.session.auth.username = host-user\n",
                             "node.session.auth.password = Chap-Secret-4711\n"})
        EXPECT_NE(record.find(line), std::string::npos) << line << " not in\n" << record;
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masks the permission bits of group and others: 0600 & 077 is 0 and passes, while 0644 & 077
    // is 044 and fails. The record holds the CHAP secret in plain text, so only its owner may read
    // it.
    EXPECT_EQ(st.st_mode & 077, 0u) << "record readable by others";
    // iscsiadm still reads the record we wrote.
    const auto shown = real->run(command("/usr/sbin/iscsiadm", {"-m", "node", "-T", kTarget}));
    EXPECT_TRUE(shown.succeeded()) << shown.err;
    EXPECT_NE(shown.out.find("node.startup = automatic"), std::string::npos);
    // Persisted through one adapter: the record is that adapter's iface's.
    const uint32_t lo = ::if_nametoindex("lo");
    // The initiator port number is the network interface index, here that of lo. The login through
    // it gets an iface of its own, kto-lo, which has to name the interface it is bound to.
    ASSERT_EQ(initiator->loginTarget(kTargetW, false, lo, nullptr, &right, true, s, k), kSuccess) << lastIscsiError();
    const std::string bound = readFile(recordFile("kto-lo"));
    EXPECT_NE(bound.find("node.startup = automatic\n"), std::string::npos) << bound;
    EXPECT_NE(bound.find("node.session.auth.authmethod = CHAP\n"), std::string::npos) << bound;
    EXPECT_NE(readFile("/etc/iscsi/ifaces/kto-lo").find("iface.net_ifacename = lo\n"), std::string::npos);
    expectSecretNowhere();
    // A lock file left behind would block later iscsiadm calls. /run/lock is private to the test,
    // so a leftover could come only from the commands and code run here.
    EXPECT_FALSE(fs::exists("/run/lock/iscsi/lock.write"));
}

// A login this host refuses (the target accepts the secret, but there is no
// kernel transport) or the target refuses leaves nothing written: no secret
// in a record, no iface or record made for the adapter asked for.
TEST_F(LinuxInitiator, ARefusedLoginWritesNoRecord) {
    tgtd->requireChap(1, kUser, kSecret);
    ASSERT_EQ(addPortal(tgtd->port()), kSuccess) << lastIscsiError();
    const uint32_t lo = ::if_nametoindex("lo");
    const std::pair<IscsiLoginOptions, uint32_t> cases[] = {
        {chapOptions(kUser, kSecret), kServiceNotActive},
        {chapOptions(kUser, kWrongSecret), kAuthenticationFailure},
    };
    for (const auto& [options, status] : cases) {
        // Each set of credentials is tried without a chosen adapter and through lo, because the
        // second way could also leave an iface file behind.
        for (uint32_t through : {kAnyInitiatorPort, lo}) {
            IscsiSessionId s;
            IscsiConnectionId k;
            EXPECT_EQ(initiator->loginTarget(kTargetW, false, through, nullptr, &options, false, s, k), status)
                << lastIscsiError();
        }
    }
    EXPECT_FALSE(fs::exists("/etc/iscsi/ifaces/kto-lo"));
    EXPECT_TRUE(recordFile("kto-lo").empty());
    // Walks the whole database and not just the expected record, so a secret in a file of any
    // other name would be found too. The discovery above has already written ordinary records
    // there, which are allowed to stay.
    for (const auto& e : fs::recursive_directory_iterator("/etc/iscsi")) {
        if (!e.is_regular_file()) continue;
        const std::string text = readFile(e.path().string());
        EXPECT_EQ(text.find(kSecret), std::string::npos) << e.path();
        EXPECT_EQ(text.find(kWrongSecret), std::string::npos) << e.path();
    }
}

TEST_F(LinuxInitiator, UnknownTargetsAndClosedPortsSayWhich) {
    const uint16_t closed = Tgtd::freePort();
    EXPECT_EQ(addPortal(closed), kConnectionFailed);
    // The message must name the address and port that failed, since an administrator may have
    // several portals.
    EXPECT_NE(lastIscsiError().find("127.0.0.1:" + std::to_string(closed)), std::string::npos) << lastIscsiError();

    ASSERT_EQ(addPortal(tgtd->port()), kSuccess) << lastIscsiError();
    IscsiSessionId s;
    IscsiConnectionId k;
    // No portal ever reported this name, so it has no node record to log in with.
    EXPECT_EQ(initiator->loginTarget(L"iqn.2024-01.test.kto:never", false, kAnyInitiatorPort, nullptr, nullptr, false, s, k),
              kTargetNotFound);
    // Known to the node database, gone from the portal: the target's own answer.
    const std::wstring gone = L"iqn.2024-01.test.kto:gone";
    tgtd->addTarget(2, "iqn.2024-01.test.kto:gone", false);
    // The forced discovery puts the second target into the node database before it is removed.
    // Without this step the login would fail as an unknown name, just like the one above, and the
    // portal would never be asked. The message checked below tells the two apart.
    targets(true);
    tgtd->removeTarget(2);
    EXPECT_EQ(initiator->loginTarget(gone, false, kAnyInitiatorPort, nullptr, nullptr, false, s, k), kTargetNotFound);
    EXPECT_NE(lastIscsiError().find("does not have the target"), std::string::npos) << lastIscsiError();
}

TEST_F(LinuxInitiator, NamesAPortalShouldNeverSendAreRefused) {
    using namespace std::string_literals;
    test::SendTargetsResponder responder("TargetName=iqn.2024-01.test.kto:good\0TargetAddress=127.0.0.1:3260,1\0"s
                                         "TargetName=iqn.2024-01.test.kto:bad/../../name\0TargetAddress=127.0.0.1:3260,1\0"s
                                         "TargetName=iqn.2024-01.test.kto:opt\0TargetAddress=-oops:3260,1\0"s);
    initiator->limitTargetAddresses({{L"", L"127.0.0.1", 3260}});  // the array's portal the answers name
    ASSERT_EQ(addPortal(responder.port()), kSuccess) << lastIscsiError();
    EXPECT_EQ(targets(false), std::vector<std::wstring>{L"iqn.2024-01.test.kto:good"});
    auto notices = initiator->takeNotices();
    ASSERT_EQ(notices.size(), 2u);
    std::sort(notices.begin(), notices.end());
    EXPECT_NE(notices[1].find("address for iqn.2024-01.test.kto:opt that was refused: portal address \"-oops\" starts with '-'"),
              std::string::npos) << notices[1];
    EXPECT_NE(notices[0].find("target name that was refused: iSCSI name \"iqn.2024-01.test.kto:bad/../../name\" holds a '/'"),
              std::string::npos) << notices[0];
    EXPECT_FALSE(fs::exists("/etc/iscsi/nodes/iqn.2024-01.test.kto:bad"));
    EXPECT_FALSE(fs::exists("/etc/name"));
    for (const auto& argv : rec.argvs())
        for (const auto& a : argv) EXPECT_EQ(a.find("bad/"), std::string::npos);
}

TEST_F(LinuxInitiator, AnswersThatNameNoOneTargetAreRefused) {
    using namespace std::string_literals;
    // A name shown reversed from U+202E on, and addresses no one target has.
    test::SendTargetsResponder responder("TargetName=iqn.2024-01.test.kto:rtl\xE2\x80\xAEgpj.exe\0"s
                                         "TargetAddress=127.0.0.1:3260,1\0"s
                                         "TargetName=iqn.2024-01.test.kto:good\0"s
                                         "TargetAddress=0.0.0.0:3260,1\0TargetAddress=224.0.0.1:3260,1\0"s
                                         "TargetAddress=255.255.255.255:3260,1\0TargetAddress=[ff02::1]:3260,1\0"s
                                         "TargetAddress=127.0.0.1:3260,65536\0TargetAddress=127.0.0.1:3260,7\0"s);
    initiator->limitTargetAddresses({{L"", L"127.0.0.1", 3260}});
    ASSERT_EQ(addPortal(responder.port()), kSuccess) << lastIscsiError();
    EXPECT_EQ(targets(false), std::vector<std::wstring>{L"iqn.2024-01.test.kto:good"});
    std::string notices;
    for (const auto& n : initiator->takeNotices()) notices += n + "\n";
    for (const char* refused : {"(U+202E)", "\"0.0.0.0\" is the unspecified address", "\"224.0.0.1\" is a multicast address",
                                "\"255.255.255.255\" is the broadcast address", "\"ff02::1\" is a multicast address"})
        EXPECT_NE(notices.find(refused), std::string::npos) << refused << " in " << notices;
    // Only the one good address became a record; the TPGT beyond 16 bits none.
    EXPECT_EQ(fs::directory_iterator("/etc/iscsi/nodes/iqn.2024-01.test.kto:good")->path().filename(), "127.0.0.1,3260,7");
    EXPECT_EQ(std::distance(fs::directory_iterator("/etc/iscsi/nodes"), fs::directory_iterator{}), 1);
}

TEST_F(LinuxInitiator, NodeRecordsOfOneAnswerStopAtTheirTimeBudget) {
    using namespace std::string_literals;
    test::SendTargetsResponder responder("TargetName=iqn.2024-01.test.kto:a\0TargetAddress=127.0.0.1:3260,1\0"s
                                         "TargetName=iqn.2024-01.test.kto:b\0TargetAddress=127.0.0.1:3260,1\0"s
                                         "TargetName=iqn.2024-01.test.kto:c\0TargetAddress=127.0.0.1:3260,1\0"s);
    SimClock slow;  // each record takes a minute of it
    ScopedBackend<Clock> clockInstalled(slow, &setClock);
    rec.setHandler([this, &slow](const CommandRequest& r) -> std::optional<CommandResult> {
        if (std::find(r.args.begin(), r.args.end(), "new") != r.args.end()) slow.advance(std::chrono::minutes(1));
        return real->run(r);
    });
    LinuxIscsiConfig c;
    c.transportDir = (scratch / "no-transport").string();
    c.recordsLimit = std::chrono::seconds(150);
    initiator = std::make_unique<LinuxIscsi>(c);
    initiator->limitTargetAddresses({{L"", L"127.0.0.1", 3260}});
    EXPECT_EQ(addPortal(responder.port()), kOutOfResources);
    EXPECT_NE(lastIscsiError().find("stopped after 2 of 3: writing them took longer than 150 s"), std::string::npos)
        << lastIscsiError();
    EXPECT_EQ(std::distance(fs::directory_iterator("/etc/iscsi/nodes"), fs::directory_iterator{}), 2);
}

// An answer may point node records only at the array's own portals: the
// portal asked and the other send-targets portals, or the limit a caller
// set. Anything else (a local service, another host) gets no record.
TEST_F(LinuxInitiator, AnswersNamingAnOutsideAddressMakeNoRecordForIt) {
    using namespace std::string_literals;
    test::SendTargetsResponder probe("TargetName=iqn.2024-01.test.kto:probe\0"s);
    const std::string own = "127.0.0.1:" + std::to_string(probe.port());
    test::SendTargetsResponder responder("TargetName=iqn.2024-01.test.kto:good\0TargetAddress=127.0.0.1:"s +
                                         std::to_string(probe.port()) + ",1\0"s +
                                         "TargetName=iqn.2024-01.test.kto:ssh\0TargetAddress=127.0.0.2:22,1\0"s +
                                         "TargetName=iqn.2024-01.test.kto:far\0TargetAddress=198.51.100.77:3260,1\0"s);
    // The limit names the probe's portal and the responder's own.
    initiator->limitTargetAddresses({{L"", L"127.0.0.1", probe.port()}, {L"", L"127.0.0.1", responder.port()}});
    ASSERT_EQ(addPortal(responder.port()), kSuccess) << lastIscsiError();
    EXPECT_EQ(targets(false), std::vector<std::wstring>{L"iqn.2024-01.test.kto:good"});
    std::string notices;
    for (const auto& n : initiator->takeNotices()) notices += n + "\n";
    for (const char* refused : {"named 127.0.0.2:22 for iqn.2024-01.test.kto:ssh, which is not one of the array's portals",
                                "named 198.51.100.77:3260 for iqn.2024-01.test.kto:far"})
        EXPECT_NE(notices.find(refused), std::string::npos) << refused << " in " << notices;
    EXPECT_FALSE(fs::exists("/etc/iscsi/nodes/iqn.2024-01.test.kto:ssh"));
    EXPECT_FALSE(fs::exists("/etc/iscsi/nodes/iqn.2024-01.test.kto:far"));
    EXPECT_TRUE(fs::exists("/etc/iscsi/nodes/iqn.2024-01.test.kto:good/" + own.substr(0, own.find(':')) + "," +
                           std::to_string(probe.port()) + ",1"));

    // Without a limit only the initiator's send-targets portals count: the
    // answer's own portal, here.
    initiator->limitTargetAddresses({});
    test::SendTargetsResponder plain("TargetName=iqn.2024-01.test.kto:other\0TargetAddress=127.0.0.2:22,1\0"s);
    ASSERT_EQ(addPortal(plain.port()), kSuccess) << lastIscsiError();
    EXPECT_FALSE(fs::exists("/etc/iscsi/nodes/iqn.2024-01.test.kto:other"));
}

TEST_F(LinuxInitiator, KernelLoginAnswersBecomeStatuses) {
    // As if the kernel had its transport: iscsiadm's answers are scripted.
    fs::create_directories(scratch / "transport");
    LinuxIscsiConfig c;
    // This directory exists, and that alone lets the login go on to iscsiadm instead of stopping
    // at the missing transport.
    c.transportDir = (scratch / "transport").string();
    c.loginLimit = std::chrono::milliseconds(5000);
    LinuxIscsi kernel(c);
    ASSERT_EQ(kernel.addSendTargetPortal(kAnyInitiatorPort, {L"", L"127.0.0.1", tgtd->port()}, nullptr), kSuccess);
    const std::string portal = "127.0.0.1:" + std::to_string(tgtd->port()) + ",1";
    // The exact argument list expected for a login without a chosen adapter. The scripts are keyed
    // by it, so a change in argument order, or a portal without its group tag ",1", would no
    // longer find its answer.
    const std::vector<std::string> login = {"/usr/sbin/iscsiadm", "-m", "node", "-T", kTarget, "-p", portal, "--login"};
    struct Case {
        int exit;
        uint32_t status;
        std::string errorHolds;
    };
    // Pairs iscsiadm's exit status with the status and message it must become. 12 and 20 share
    // kServiceNotActive, so only the message tells the administrator which of the two is missing.
    const Case cases[] = {
        {12, kServiceNotActive, "the kernel has no iSCSI transport (iscsi_tcp is not loaded)"},
        {20, kServiceNotActive, "iscsid is not running"},
        {15, kTargetAlreadyLoggedIn, "a session to the target exists already"},
        {24, kAuthenticationFailure, "refused the CHAP credentials"},
    };
    for (const auto& cs : cases) {
        rec.script(login, RecordingCommandRunner::exited(cs.exit));
        IscsiSessionId s;
        IscsiConnectionId k;
        EXPECT_EQ(kernel.loginTarget(kTargetW, false, kAnyInitiatorPort, nullptr, nullptr, false, s, k), cs.status);
        EXPECT_NE(lastIscsiError().find(cs.errorHolds), std::string::npos) << lastIscsiError();
    }

    // A login that works, then a further one through the loopback adapter's iface.
    rec.script(login, RecordingCommandRunner::exited(0));
    const std::string sessions1 = "Target: " + kTarget + " (non-flash)\n\tCurrent Portal: " + portal +
                                  "\n\t\tIface Name: default\n\t\tSID: 7\n\t\tiSCSI Connection State: LOGGED IN\n";
    const std::string sessions2 = sessions1 + "Target: " + kTarget + " (non-flash)\n\tCurrent Portal: " + portal +
                                  "\n\t\tIface Name: kto-lo\n\t\tSID: 8\n\t\tiSCSI Connection State: LOGGED IN\n";
    // One command is scripted three times and answered in that order: twice with session 7 alone,
    // then with session 8 added. Session 8 must not show up before the second login, so the order
    // of these scripts matters.
    rec.script({"/usr/sbin/iscsiadm", "-m", "session", "-P", "1"}, RecordingCommandRunner::exited(0, sessions1));
    rec.script({"/usr/sbin/iscsiadm", "-m", "session", "-P", "1"}, RecordingCommandRunner::exited(0, sessions1));
    rec.script({"/usr/sbin/iscsiadm", "-m", "session", "-P", "1"}, RecordingCommandRunner::exited(0, sessions2));
    IscsiSessionId s;
    IscsiConnectionId k, added;
    ASSERT_EQ(kernel.loginTarget(kTargetW, false, kAnyInitiatorPort, nullptr, nullptr, false, s, k), kSuccess)
        << lastIscsiError();
    // The identifier is built from the SID in the scripted listing, 7, with 0 as its second half.
    EXPECT_EQ(s, (IscsiSessionId{7, 0}));
    const uint32_t lo = ::if_nametoindex("lo");
    rec.script({"/usr/sbin/iscsiadm", "-m", "node", "-T", kTarget, "-p", portal, "-I", "kto-lo", "--login"},
               RecordingCommandRunner::exited(0));
    ASSERT_EQ(kernel.addConnection(s, lo, nullptr, nullptr, added), kSuccess) << lastIscsiError();
    // The added connection comes back as SID 8 because it is a session of its own on the iface
    // kto-lo. This is why the list below holds two sessions with one connection each, and not one
    // session with two.
    EXPECT_EQ(added, (IscsiConnectionId{8, 1}));
    EXPECT_NE(readFile("/etc/iscsi/ifaces/kto-lo").find("iface.net_ifacename = lo\n"), std::string::npos);
    EXPECT_FALSE(recordFile("kto-lo").empty());

    uint32_t size = 0, count = 0;
    ASSERT_EQ(kernel.getSessionList(size, count, nullptr), kInsufficientBuffer);
    // The size comes back in bytes and the count in sessions, so the size is divided to get the
    // number of elements.
    std::vector<IscsiSessionInfo> list(size / sizeof(IscsiSessionInfo));
    ASSERT_EQ(kernel.getSessionList(size, count, list.data()), kSuccess);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[1].targetName, kTargetW);
    EXPECT_EQ(list[1].connections.size(), 1u);
}

// Uses no fixture, so no recorder is installed and each command reaches the real iscsiadm and
// kernel.
TEST(LinuxInitiatorKernel, LogsInThroughTheKernel) {
    if (::access("/sys/class/iscsi_transport", F_OK) != 0)
        GTEST_SKIP() << "no iSCSI kernel transport (/sys/class/iscsi_transport is missing) and no iscsid: "
                        "kernel logins and sessions cannot run on this machine";
    const auto sessions = makeLinuxCommandRunner()->run(command("/usr/sbin/iscsiadm", {"-m", "session"}));
    // Exit status 20 is the same one that the scripted test above turns into "iscsid is not
    // running".
    if (sessions.exitStatus == 20) GTEST_SKIP() << "iscsid is not running: kernel logins cannot run on this machine";
    if (auto why = Tgtd::skipReason(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = test::enterPrivateIscsiDb(kInitiator); !why.empty()) GTEST_SKIP() << why;
    Tgtd tgtd;
    tgtd.addTarget(1, kTarget);
    LinuxIscsi initiator{LinuxIscsiConfig{}};
    ASSERT_EQ(initiator.addSendTargetPortal(kAnyInitiatorPort, {L"", L"127.0.0.1", tgtd.port()}, nullptr), kSuccess);
    IscsiSessionId s;
    IscsiConnectionId k;
    ASSERT_EQ(initiator.loginTarget(kTargetW, false, kAnyInitiatorPort, nullptr, nullptr, false, s, k), kSuccess)
        << lastIscsiError();
    uint32_t size = 0, count = 0;
    // Only the count is wanted, so the call passes no buffer and its status is ignored. The check
    // is for at least one session, as the machine may have others of its own.
    initiator.getSessionList(size, count, nullptr);
    EXPECT_GE(count, 1u);
    // Logs out while tgtd still runs and the private record still exists; otherwise the session
    // would stay in the kernel after the test.
    makeLinuxCommandRunner()->run(command("/usr/sbin/iscsiadm", {"-m", "node", "-T", kTarget, "--logout"}));
}

}  // namespace
}  // namespace kto::platform
