// The iSCSI manager over the Linux initiator and a real tgtd on loopback,
// with open-iscsi's databases in a private mount namespace and no kernel
// transport: the node name, portals, targets, their portal, and logins that fail at once
// (no five retries) with the reason, CHAP refusals retried and named, the
// secret in no argument, trace or message.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "PrivateIscsiDb.h"
#include "Tgtd.h"
#include "host/HostAdapter.h"
#include "host/IscsiMgr.h"
#include "platform/Command.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxIscsi.h"
#include "tests/host/HostTestSupport.h"
#include "tests/model/TraceCapture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kto::platform::CommandRunner;
using kto::platform::RecordingCommandRunner;
using kto::platform::ScopedBackend;
using kto::test::Tgtd;

const std::wstring kTarget = L"iqn.2024-01.test.kto:mgr1";
const std::wstring kTarget2 = L"iqn.2024-01.test.kto:mgr2";

// The initiator's "any adapter" over loopback, where the target is.
IktoHostAdapterList anyAdapter() {
    return {std::make_shared<CktoHostAdapter>(L"127.0.0.1", L"loopback", kto::platform::iscsi::kAnyInitiatorPort, 2)};
}

// A loopback port that takes no connection and refuses none: its listen
// queue is full, so further SYNs go unanswered, as from a silent address.
class SilentPort {
public:
    SilentPort() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(a.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), len) != 0) throw std::runtime_error("no filler");
    }
    ~SilentPort() {
        ::close(filler_);
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1, filler_ = -1;
    uint16_t port_ = 0;
};
const std::wstring kSecret = L"Mgr-Chap-Secret-0815";

class IscsiMgrOnLinux : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = Tgtd::skipReason(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = kto::test::enterPrivateIscsiDb("iqn.1993-08.org.test.kto:mgr-host"); !why.empty())
            GTEST_SKIP() << why;
        tgtd = std::make_unique<Tgtd>();
        tgtd->addTarget(1, std::string(kTarget.begin(), kTarget.end()));
        // Every iscsiadm call runs for real and is recorded.
        rec.setHandler([this](const kto::platform::CommandRequest& r) { return real->run(r); });
        installed = std::make_unique<ScopedBackend<CommandRunner>>(rec, &kto::platform::setCommands);
        kto::platform::LinuxIscsiConfig c;
        c.transportDir = (scratch / "no-transport").string();  // this host cannot log in, whatever it has
        c.discoveryLimit = c.loginLimit = 5000ms;
        initiator = std::make_unique<kto::platform::LinuxIscsi>(c);
        mgr = std::make_unique<CIscsiMgr>(*initiator);
    }
    void TearDown() override {
        installed.reset();
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    std::unique_ptr<Tgtd> tgtd;
    std::unique_ptr<CommandRunner> real = kto::platform::makeLinuxCommandRunner();
    RecordingCommandRunner rec;
    std::unique_ptr<ScopedBackend<CommandRunner>> installed;
    fs::path scratch = fs::temp_directory_path() / ("kto-iscsi-mgr-" + std::to_string(::getpid()));
    std::unique_ptr<kto::platform::LinuxIscsi> initiator;
    std::unique_ptr<CIscsiMgr> mgr;
    kto::test::WaitRecorder clock;
    kto::test::TraceCapture traces;
};

TEST_F(IscsiMgrOnLinux, PortalTargetsAndTheirPortal) {
    std::wstring message;
    ASSERT_EQ(mgr->AddTargetPortal(L"127.0.0.1", tgtd->port(), message), 0u) << message;
    IktoHostTargetPortalList portals;
    ASSERT_EQ(mgr->GetTargetPortals(portals, message), 0u) << message;
    ASSERT_EQ(portals.size(), 1u);
    EXPECT_EQ(portals[0]->getAddress(), L"127.0.0.1");
    EXPECT_EQ(portals[0]->getSocket(), tgtd->port());

    ASSERT_EQ(mgr->RefreshTargets(), 0u);
    EXPECT_EQ(mgr->targets(), std::vector<std::wstring>{kTarget});
    std::wstring address;
    mgr->GetTargetPortalAddress(kTarget, address);
    EXPECT_EQ(address, L"127.0.0.1");

    // A closed port is refused with the portal named.
    const uint16_t closed = Tgtd::freePort();
    EXPECT_EQ(mgr->AddTargetPortal(L"127.0.0.1", closed, message), 0xEFFF0003u);
    EXPECT_NE(message.find(L"(connection refused by 127.0.0.1:" + std::to_wstring(closed) + L")"), std::wstring::npos)
        << message;
}

TEST_F(IscsiMgrOnLinux, ASilentPortalIsNoAnswerWithinTheLimit) {
    kto::platform::LinuxIscsiConfig c;
    c.transportDir = (scratch / "no-transport").string();
    c.discoveryLimit = 1000ms;
    kto::platform::LinuxIscsi quick(c);
    CIscsiMgr impatient(quick);
    SilentPort silent;
    std::wstring message;
    EXPECT_EQ(impatient.AddTargetPortal(L"127.0.0.1", silent.port(), message), 0xEFFF0003u);
    EXPECT_NE(message.find(L"(no answer from 127.0.0.1:" + std::to_wstring(silent.port()) + L" within 1 s)"),
              std::wstring::npos)
        << message;
}

// Every target of the portal fails to log in (this host has no kernel
// transport): the quick connect fails with that status and says how each
// target fared.
TEST_F(IscsiMgrOnLinux, QuickConnectWhereNoTargetLogsInFails) {
    tgtd->addTarget(2, std::string(kTarget2.begin(), kTarget2.end()));
    std::wstring message;
    EXPECT_EQ(mgr->QuickConnectTarget2(L"127.0.0.1", tgtd->port(), anyAdapter(), message), 0x80070426u);
    EXPECT_TRUE(message.starts_with(L"No target of portal 127.0.0.1:" + std::to_wstring(tgtd->port()) +
                                    L" could be logged in to: "))
        << message;
    const auto& outcomes = mgr->quickConnectOutcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& o : outcomes) {
        EXPECT_EQ(o.status, 0x80070426u) << o.target;
        EXPECT_NE(o.message.find(L"no iSCSI kernel transport"), std::wstring::npos) << o.message;
    }
    EXPECT_EQ(outcomes[0].target == kTarget ? outcomes[1].target : outcomes[0].target, kTarget2);
}

// Only another port of the address is known: the asked port is still added
// (here it refuses, which is the answer to report).
TEST_F(IscsiMgrOnLinux, QuickConnectAddsThePortalOfTheAskedPort) {
    std::wstring message;
    ASSERT_EQ(mgr->AddTargetPortal(L"127.0.0.1", tgtd->port(), message), 0u) << message;
    const uint16_t closed = Tgtd::freePort();
    EXPECT_EQ(mgr->QuickConnectTarget2(L"127.0.0.1", closed, anyAdapter(), message), 1u);
    EXPECT_EQ(message, L"Failed to add the Target Portal 127.0.0.1:" + std::to_wstring(closed) +
                           L": Connection failed. (connection refused by 127.0.0.1:" + std::to_wstring(closed) + L")");
    EXPECT_TRUE(mgr->quickConnectOutcomes().empty());
}

// A login through a named portal uses that portal's record, and a portal
// the target has no record for is refused without making one.
TEST_F(IscsiMgrOnLinux, LoginThroughANamedPortal) {
    std::wstring message;
    ASSERT_EQ(mgr->AddTargetPortal(L"127.0.0.1", tgtd->port(), message), 0u) << message;
    const auto records = [] {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator("/etc/iscsi/nodes")) n += e.is_regular_file();
        return n;
    };
    const size_t before = records();
    kto::platform::IscsiTargetPortal elsewhere{L"", L"127.0.0.1", Tgtd::freePort()};
    EXPECT_EQ(mgr->DoISCSILogin(kTarget, elsewhere, L"", L"", message), 0xEFFF0029u);
    EXPECT_EQ(message, L"Login target failed: (0xefff0029) target " + kTarget + L" has no record through portal 127.0.0.1:" +
                           std::to_wstring(elsewhere.socket));
    EXPECT_EQ(records(), before);
    EXPECT_TRUE(clock.waits.empty());

    kto::platform::IscsiTargetPortal through{L"", L"127.0.0.1", tgtd->port()};
    EXPECT_EQ(mgr->DoISCSILogin(kTarget, through, L"", L"", message), 0x80070426u) << message;
    EXPECT_EQ(records(), before);
}

TEST_F(IscsiMgrOnLinux, InitiatorNameAndWhyItCannotBeRead) {
    std::wstring name, message;
    EXPECT_EQ(mgr->GetInitiatorName(name, message), 0u) << message;
    EXPECT_EQ(name, L"iqn.1993-08.org.test.kto:mgr-host");
    fs::remove("/etc/iscsi/initiatorname.iscsi");  // the private namespace's copy
    name.clear();
    EXPECT_EQ(mgr->GetInitiatorName(name, message), 0x80070426u);
    EXPECT_EQ(name, L"");
    EXPECT_NE(message.find(L"/etc/iscsi/initiatorname.iscsi"), std::wstring::npos) << message;
    EXPECT_TRUE(traces.contains(L"Failed to get initiator name: " + message, 1));
}

TEST_F(IscsiMgrOnLinux, LoginWithoutTheKernelTransportFailsAtOnceSayingWhy) {
    std::wstring message;
    ASSERT_EQ(mgr->AddTargetPortal(L"127.0.0.1", tgtd->port(), message), 0u) << message;
    EXPECT_EQ(mgr->DoISCSILogin(kTarget, L"", L"", message), 0x80070426u);
    EXPECT_TRUE(clock.waits.empty()) << "a host that cannot log in is not worth five tries";
    EXPECT_TRUE(message.starts_with(L"Login target failed: (0x80070426) ")) << message;
    EXPECT_NE(message.find(L"transport"), std::wstring::npos) << message;
}

TEST_F(IscsiMgrOnLinux, ChapRefusalIsRetriedAndNamedAndTheSecretStaysPrivate) {
    tgtd->requireChap(1, "mgr-user", std::string(kSecret.begin(), kSecret.end()));
    std::wstring message;
    ASSERT_EQ(mgr->AddTargetPortal(L"127.0.0.1", tgtd->port(), message), 0u) << message;

    // No credentials sent: none were refused, the target wants some.
    EXPECT_EQ(mgr->DoISCSILogin(kTarget, L"", L"", message), 0xEFFF0009u);
    EXPECT_NE(message.find(L"the target requires CHAP authentication and no CHAP credentials were given"),
              std::wstring::npos)
        << message;
    EXPECT_EQ(message.find(L"refused"), std::wstring::npos) << message;
    clock.waits.clear();

    EXPECT_EQ(mgr->DoISCSILogin(kTarget, L"mgr-user", L"Not-The-Secret-1", message), 0xEFFF0009u);
    EXPECT_EQ(clock.waits, std::vector<std::chrono::milliseconds>(5, 3000ms));
    EXPECT_NE(message.find(L"refused the CHAP credentials"), std::wstring::npos) << message;

    // The right secret passes the target; this host's kernel is what stops it.
    EXPECT_EQ(mgr->DoISCSILogin(kTarget, L"mgr-user", kSecret, message), 0x80070426u);
    const std::string secret(kSecret.begin(), kSecret.end());
    for (const auto& call : rec.calls())
        for (const auto& arg : kto::platform::argvOf(call)) EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    for (const auto& line : traces.messages()) EXPECT_EQ(line.find(kSecret), std::wstring::npos) << line;
    EXPECT_EQ(message.find(kSecret), std::wstring::npos) << message;
}

}  // namespace
