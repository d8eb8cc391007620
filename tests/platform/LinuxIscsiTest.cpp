// The Linux initiator's pieces that need no target: the status mapping table,
// iscsiadm's listings, record files and their lock, and iscsiadm's answers on
// a host without the kernel transport or iscsid, through the recorder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/Clock.h"
#include "platform/Command.h"
#include "platform/Iscsi.h"
#include "platform/Platform.h"
#include "platform/Utf8.h"
#include "platform/linux/IscsiArgs.h"
#include "platform/linux/IscsiStatusMap.h"
#include "platform/linux/Libiscsi.h"
#include "platform/linux/LinuxIscsi.h"
#include "platform/linux/OpenIscsiDb.h"
#include "tests/platform/AsAnotherUser.h"
#include "tests/platform/ChapOptions.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;
using namespace iscsi;

// The statuses the host's login loops retry.
const std::set<uint32_t> kRetried = {0xEFFF0008, 0xEFFF0009, 0xEFFF000A, 0xEFFF0013, 0xEFFF0029,
                                     0xEFFF004A, 0xEFFF004B, 0xEFFF004D, 0x80040200};

// The mapping is many to one: exits 4, 8, 11 and 32 all become kConnectionFailed, and 12, 18 and
// 20 all become kServiceNotActive. Exit 99, far above the run from 0 to 32, shows that an unlisted
// code falls back to kNonSpecificError.
TEST(IscsiStatusMap, IscsiadmExitCodes) {
    const std::pair<int, uint32_t> cases[] = {
        {0, kSuccess},                {1, kNonSpecificError},       {2, kInvalidSessionId},
        {3, kOutOfMemory},            {4, kConnectionFailed},       {5, kLoginFailed},
        {6, kNonSpecificError},       {7, kInvalidArgument},        {8, kConnectionFailed},
        {9, kInitiatorError},         {10, kNonSpecificError},      {11, kConnectionFailed},
        {12, kServiceNotActive},      {13, kAccessDenied},          {14, kNonSpecificError},
        {15, kTargetAlreadyLoggedIn}, {16, kNonSpecificError},      {17, kNonSpecificError},
        {18, kServiceNotActive},      {19, kLoginFailed},           {20, kServiceNotActive},
        {21, kTargetNotFound},        {22, kNonSpecificError},      {23, kNonSpecificError},
        {24, kAuthenticationFailure}, {25, kNonSpecificError},      {26, kNonSpecificError},
        {27, kNonSpecificError},      {28, kServiceUnavailable},    {29, kServiceUnavailable},
        {30, kInvalidArgument},       {31, kNonSpecificError},      {32, kConnectionFailed},
        {99, kNonSpecificError},
    };
    for (const auto& [code, status] : cases) {
        const auto m = iscsi_map::fromIscsiadmExit(code);
        EXPECT_EQ(m.status, status) << "exit " << code;
        // The meaning must be filled in for success and for the unlisted code too, while a status
        // text is asked for only when the status is not zero.
        EXPECT_STRNE(m.meaning, "") << "exit " << code;
        if (status) {
            EXPECT_NE(iscsiStatusText(status), L"") << "exit " << code;
        }
    }
    // A host that cannot log in at all must not cost five retries per login.
    for (int missing : {12, 18, 20}) EXPECT_EQ(kRetried.count(iscsi_map::fromIscsiadmExit(missing).status), 0u);
}

// The high byte of a login status is its class and the low byte the detail. An unlisted detail
// falls back to its class: 0x01FF reads as moved temporarily, 0x02FF as an initiator error and
// 0x03FF as a target error. An unlisted class, as in 0x0700, gives kLoginFailed.
TEST(IscsiStatusMap, LoginStatusClasses) {
    const std::pair<int, uint32_t> cases[] = {
        {0x0000, kSuccess},               {0x0101, kTargetMovedTemporarily}, {0x0102, kTargetMovedPermanently},
        {0x0200, kInitiatorError},        {0x0201, kAuthenticationFailure},  {0x0202, kAuthorizationFailure},
        {0x0203, kTargetNotFound},        {0x0204, kTargetNotFound},         {0x0205, kLoginFailed},
        {0x0206, kTooManyConnections},    {0x0207, kLoginFailed},            {0x020A, kInvalidSessionId},
        {0x0300, kTargetError},           {0x0301, kServiceUnavailable},     {0x0302, kOutOfResources},
        {0x01FF, kTargetMovedTemporarily}, {0x02FF, kInitiatorError},        {0x03FF, kTargetError},
        {0x0700, kLoginFailed},
    };
    for (const auto& [code, status] : cases) {
        EXPECT_EQ(iscsi_map::fromLoginStatus(code).status, status) << std::hex << code;
        if (status) {
            EXPECT_NE(iscsiStatusText(status), L"") << std::hex << code;
        }
    }
}

// A finished run that failed is explained as the meaning of its exit code, then in brackets the
// command line, the exit code and what it wrote to stderr without the final newline. With an empty
// stderr, as for exit 21, the brackets end after the code.
TEST(IscsiStatusMap, WholeRunsNameTheCommandAndWhatIsMissing) {
    CommandRequest r;
    r.program = "/usr/sbin/iscsiadm";
    r.args = {"-m", "node", "--login"};
    struct Case {
        CommandResult result;
        uint32_t status;
        std::string why;
    };
    CommandResult notStarted;
    // A program that never started has no exit code worth mapping, so its error text is passed on
    // behind a fixed opening and the status is kServiceNotActive.
    notStarted.error = "/usr/sbin/iscsiadm: No such file or directory";
    CommandResult timedOut = RecordingCommandRunner::exited(137);
    // The timeout flag outranks the exit code: 137 appears nowhere in the expected text, and the
    // status is kConnectionFailed instead of the fallback for an unlisted code.
    timedOut.timedOut = true;
    timedOut.error = "/usr/sbin/iscsiadm -m node --login did not finish within 30000 ms";
    const Case cases[] = {
        {RecordingCommandRunner::exited(0), kSuccess, ""},
        {RecordingCommandRunner::exited(12, "", "iscsiadm: Could not insert module tcp. Kmod error -2\n"), kServiceNotActive,
         "the kernel has no iSCSI transport (iscsi_tcp is not loaded) (/usr/sbin/iscsiadm -m node --login: exit 12, "
         "iscsiadm: Could not insert module tcp. Kmod error -2)"},
        {RecordingCommandRunner::exited(20, "", "iscsiadm: can not connect to iSCSI daemon (111)!\n"), kServiceNotActive,
         "iscsid is not running (/usr/sbin/iscsiadm -m node --login: exit 20, iscsiadm: can not connect to iSCSI daemon (111)!)"},
        {RecordingCommandRunner::exited(21), kTargetNotFound,
         "no such node, portal or session record (/usr/sbin/iscsiadm -m node --login: exit 21)"},
        {notStarted, kServiceNotActive, "open-iscsi's iscsiadm cannot run: /usr/sbin/iscsiadm: No such file or directory"},
        {timedOut, kConnectionFailed, "/usr/sbin/iscsiadm -m node --login did not finish within 30000 ms"},
    };
    for (const auto& c : cases) {
        // Declared afresh for each case, so the empty text expected after a good run cannot be
        // hidden or faked by an earlier case.
        std::string why;
        EXPECT_EQ(iscsi_map::fromIscsiadmRun(r, c.result, why), c.status);
        EXPECT_EQ(why, c.why);
    }
}

// Feeds the three listing parsers fixed text. Lines that do not fit, such as "garbage" and "bad
// line", are skipped without spoiling the lines around them, and IPv6 addresses lose their
// brackets.
TEST(OpenIscsiListings, ParseWhatIscsiadmPrints) {
    const auto portals = open_iscsi::parseDiscoveryList("127.0.0.1:3260 via sendtargets\n[fe80::1]:3261 via sendtargets\ngarbage\n");
    // The count must hold before the elements are indexed; the garbage line would make it three if
    // it were taken.
    ASSERT_EQ(portals.size(), 2u);
    EXPECT_EQ(portals[1].address, "fe80::1");
    EXPECT_EQ(portals[1].port, 3261);

    const auto nodes = open_iscsi::parseNodeList(
        "127.0.0.1:3260,1 iqn.2024-01.test:t1\n10.0.0.2:3260,4294967295 iqn.2024-01.test:t2\n[::1]:860,2 iqn.2024-01.test:t3\nbad line\n");
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].target, "iqn.2024-01.test:t1");
    // 4294967295 is 2^32 - 1, which is -1 when its 32 bits are read as signed. The node listing
    // prints it so, and the parser turns it back into -1.
    EXPECT_EQ(nodes[1].tpgt, -1);
    EXPECT_EQ(nodes[2].address, "::1");
    EXPECT_EQ(nodes[2].port, 860);
    EXPECT_EQ(nodes[2].tpgt, 2);

    // Each "Target:" line begins a new session and the indented lines below it fill in that
    // session. The second block has no persistent portal, transport or session state line, so a
    // session must be listed without them.
    const auto sessions = open_iscsi::parseSessionList(
        "Target: iqn.2024-01.test:t1 (non-flash)\n"
        "\tCurrent Portal: 127.0.0.1:3260,1\n\tPersistent Portal: 127.0.0.1:3260,1\n"
        "\t\t**********\n\t\tInterface:\n\t\t**********\n"
        "\t\tIface Name: kto-eth0\n\t\tIface Transport: tcp\n\t\tSID: 7\n"
        "\t\tiSCSI Connection State: LOGGED IN\n\t\tiSCSI Session State: LOGGED_IN\n"
        "Target: iqn.2024-01.test:t2 (non-flash)\n"
        "\tCurrent Portal: 10.0.0.2:3260,1\n\t\tIface Name: default\n\t\tSID: 8\n"
        "\t\tiSCSI Connection State: TRANSPORT WAIT\n");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].target, "iqn.2024-01.test:t1");
    EXPECT_EQ(sessions[0].iface, "kto-eth0");
    EXPECT_EQ(sessions[0].sid, 7u);
    EXPECT_TRUE(sessions[0].connected);
    EXPECT_EQ(sessions[1].address, "10.0.0.2");
    // A session waiting for its transport stays in the list but does not count as connected, so
    // callers can tell a known session from a usable one.
    EXPECT_FALSE(sessions[1].connected);

    struct AddressCase {
        std::string text;
        bool good;
        std::string host;
        uint16_t port;
        int tpgt;
    };
    // A bare address gets port 3260 and group 1. Port 70000 does not fit 16 bits, "32a" is not
    // wholly a number, and an opening bracket needs its closing one. The group has its edge at
    // 65535, which is taken, while 65536 is refused.
    const AddressCase addresses[] = {
        {"127.0.0.1:3260,1", true, "127.0.0.1", 3260, 1}, {"[fe80::1]:3261,2", true, "fe80::1", 3261, 2},
        {"10.1.1.1", true, "10.1.1.1", 3260, 1},          {"10.1.1.1:70000,1", false, "", 0, 0},
        {"10.1.1.1:32a,1", false, "", 0, 0},              {"[fe80::1:3260,1", false, "", 0, 0},
        {"10.1.1.1:3260,65535", true, "10.1.1.1", 3260, 65535}, {"10.1.1.1:3260,65536", false, "", 0, 0},
        {"10.1.1.1:3260,99999", false, "", 0, 0},
    };
    for (const auto& c : addresses) {
        libiscsi::TargetAddress a;
        // A wrong verdict ends the test here; after a refusal the loop moves on, since the output
        // fields are checked only for addresses that parsed.
        ASSERT_EQ(libiscsi::parseTargetAddress(c.text, a), c.good) << c.text;
        if (!c.good) continue;
        EXPECT_EQ(a.address, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.tpgt, c.tpgt);
    }
}

struct TempDir {
    // The process id and the running test's name keep parallel runs and neighbouring tests apart.
    // The name comes from the current test, so a TempDir may only be made while a test is running,
    // as a local or as a fixture member.
    fs::path path = fs::temp_directory_path() / ("kto-oiscsi-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// One SendTargets answer brings at most so many targets and addresses, and
// says what it left out.
TEST(SendTargetsAnswer, CapsWhatOneAnswerBringsAndNamesTheCap) {
    // Builds a target with the given number of addresses. The last octet is i % 250 + 1, so it
    // stays within 1 to 250, and the 65 addresses of the largest case are all different.
    const auto target = [](size_t addresses) {
        libiscsi::AnsweredTarget t{"iqn.2024-01.test:t", {}};
        for (size_t i = 0; i < addresses; ++i) t.addresses.push_back("203.0.113." + std::to_string(i % 250 + 1) + ":3260,1");
        return t;
    };
    struct Case {
        const char* what;
        std::vector<libiscsi::AnsweredTarget> answer;
        size_t targets, firstAddresses;
        std::string noteHolds;  // empty: nothing left out
    };
    // Each cap is tried at its edge: 1024 targets with 64 addresses each pass without a note, then
    // 1025 targets and 65 addresses go one over. In the last case the note counts one target,
    // because the second has only two addresses.
    const Case cases[] = {
        {"within the caps", std::vector<libiscsi::AnsweredTarget>(1024, target(64)), 1024, 64, ""},
        {"one target too many", std::vector<libiscsi::AnsweredTarget>(1025, target(1)), 1024, 1,
         "more than 1024 targets: only the first 1024 are taken"},
        {"one address too many", {target(65), target(2)}, 2, 64,
         "1 target with more than 64 portal addresses: only the first 64 of each are taken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<libiscsi::Target> taken;
        const std::string note = libiscsi::takeAnswer(c.answer, taken);
        // Must hold before taken[0] is read. Targets over the cap are dropped while the first 1024
        // are kept, so an oversized answer still brings a usable list.
        ASSERT_EQ(taken.size(), c.targets);
        EXPECT_EQ(taken[0].addresses.size(), c.firstAddresses);
        if (c.noteHolds.empty()) EXPECT_EQ(note, "");
        else EXPECT_NE(note.find(c.noteHolds), std::string::npos) << note;
    }
}

// Addresses that cannot be one target's are refused wherever a portal is taken.
TEST(IscsiArgs, PortalAddressesThatNameNoTarget) {
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"0.0.0.0", "the unspecified address"},         {L"0.1.2.3", "the unspecified address"},
        {L"::", "the unspecified address"},               {L"224.0.0.1", "a multicast address"},
        {L"239.255.255.250", "a multicast address"},      {L"ff02::1", "a multicast address"},
        {L"::ffff:224.0.0.5", "a multicast address"},     {L"255.255.255.255", "the broadcast address"},
        {L"203.0.113.7", nullptr},                        {L"2001:db8::7", nullptr},
        {L"127.0.0.1", nullptr},
    };
    for (const auto& [address, kind] : cases) {
        std::string host, why;
        uint16_t port = 0;
        const uint32_t s = iscsi_args::portal(address, 3260, host, port, why);
        if (!kind) {
            EXPECT_EQ(s, kSuccess) << why;
            continue;
        }
        EXPECT_EQ(s, kInvalidArgument) << toUtf8(address);
        EXPECT_NE(why.find(std::string("is ") + kind + ", which names no target"), std::string::npos) << why;
    }
}

// Rewrites a small node record and reads it back, then takes the database lock twice. A key
// already in the record is changed on its own line, a new key goes in just before the END line,
// and the other lines keep their place.
TEST(OpenIscsiRecords, FieldsAreSetPrivatelyAndTheLockExcludes) {
    TempDir dir;
    const std::string record = (dir.path / "default").string();
    std::ofstream(record) << "# BEGIN RECORD 2.1.8\nnode.name = iqn.2024-01.test:t1\n"
                             "node.session.auth.authmethod = None\nnode.startup = manual\n# END RECORD\n";
    ::chmod(record.c_str(), 0644);
    ASSERT_EQ(open_iscsi::setRecordFields(record, {{"node.session.auth.authmethod", "CHAP"},
                                                   {"node.session.auth.password", "pw-in-file"}}),
              0);
    std::ifstream in(record);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "# BEGIN RECORD 2.1.8\nnode.name = iqn.2024-01.test:t1\nnode.session.auth.authmethod = CHAP\n"
                    "node.startup = manual\nnode.session.auth.password = pw-in-file\n# END RECORD\n");
    struct stat st{};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    // The record began as 0644, readable by everyone. Once it may hold a CHAP password, only its
    // owner may read it, so the rewrite has to tighten the mode and not carry the old one over.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A key the record does not have is left out of the result instead of being returned with an
    // empty value.
    EXPECT_EQ(open_iscsi::readRecordFields(record, {"node.startup", "node.absent"}),
              (std::map<std::string, std::string>{{"node.startup", "manual"}}));
    // The result is an errno value with 0 for success, so a caller can tell a missing record from
    // another failure.
    EXPECT_EQ(open_iscsi::setRecordFields((dir.path / "missing").string(), {{"a", "b"}}), ENOENT);

    const std::string lockDir = (dir.path / "lock").string();
    SimClock fast;  // the second taker's waits take no time
    ScopedBackend<Clock> clockInstalled(fast, &setClock);
    {
        // The folder does not exist yet, so taking the lock also has to create it. lock.write
        // stands in it for as long as this object holds the lock.
        open_iscsi::DbLock first(lockDir);
        ASSERT_TRUE(first.held()) << first.error();
        EXPECT_TRUE(fs::exists(lockDir + "/lock.write"));
        // Starts as true, so the false expected below can only have come from the second taker.
        bool secondHeld = true;
        // Joined in the same statement, so the second attempt is over before the result is read
        // and before the first lock is released.
        std::thread([&] { secondHeld = open_iscsi::DbLock(lockDir).held(); }).join();
        EXPECT_FALSE(secondHeld);
    }
    // Leaving the scope released the lock and took lock.write away; otherwise the next taker would
    // find the database still locked.
    EXPECT_FALSE(fs::exists(lockDir + "/lock.write"));
    EXPECT_TRUE(open_iscsi::DbLock(lockDir).held());
}

// The lock folder lives in a folder everyone may write (/run/lock): what
// another user put there first is refused with what to remove, before our
// own lock and before any iscsiadm run (which would open "lock" O_CREAT as
// root, or wait on "lock.write" to its limit), and nothing is made through it.
TEST(OpenIscsiRecords, LockFolderPlantedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    TempDir dir;
    const fs::path runLock = dir.path / "run-lock";
    const fs::path victim = dir.path / "victim";  // root's, as /etc is
    fs::create_directories(runLock);
    fs::create_directories(victim);
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(runLock, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(victim, fs::perms::owner_all);
    const std::string lockDir = (runLock / "iscsi").string();
    constexpr uid_t kUser = 12345;
    const auto as = [](std::function<bool()> f) { return [f] { return kto::attack::asAnotherUser(f, kUser); }; };
    const auto asRoot = [](std::function<bool()> f) { return f; };
    const auto theirFolder = [&] { return ::mkdir(lockDir.c_str(), 0777) == 0 && ::chmod(lockDir.c_str(), 0777) == 0; };
    struct Case {
        const char* what;
        std::function<bool()> plant;
        std::string error;  // after "open-iscsi's lock folder is not used: "
    };
    const Case cases[] = {
        {"folder made by another user first", as(theirFolder), "remove " + lockDir + ", it belongs to uid 12345"},
        {"their folder with lock a link into root's folder",
         as([&] { return theirFolder() && ::symlink((victim / "x").c_str(), (lockDir + "/lock").c_str()) == 0; }),
         "remove " + lockDir + ", it belongs to uid 12345"},
        {"their folder with lock.write a FIFO",
         as([&] { return theirFolder() && ::mkfifo((lockDir + "/lock.write").c_str(), 0666) == 0; }),
         "remove " + lockDir + ", it belongs to uid 12345"},
        {"link to a folder of root's", as([&] { return ::symlink(victim.c_str(), lockDir.c_str()) == 0; }),
         "remove " + lockDir + ", it is a symbolic link of uid 12345"},
        {"file in its place", as([&] { return ::close(::open(lockDir.c_str(), O_CREAT | O_WRONLY, 0644)) == 0; }),
         "remove " + lockDir + ", it is not a folder (it belongs to uid 12345)"},
        {"root's folder others may write", asRoot([&] { return ::mkdir(lockDir.c_str(), 0700) == 0 &&
                                                        ::chmod(lockDir.c_str(), 0777) == 0; }),
         "remove " + lockDir + ", others than its owner may write it"},
        {"root's folder another group may write", asRoot([&] { return ::mkdir(lockDir.c_str(), 0700) == 0 &&
                                                              ::chown(lockDir.c_str(), 0, kUser) == 0 &&
                                                              ::chmod(lockDir.c_str(), 0770) == 0; }),
         "remove " + lockDir + ", others than its owner may write it"},
        {"lock file a link", asRoot([&] { return ::mkdir(lockDir.c_str(), 0700) == 0 &&
                                          ::symlink((victim / "lock").c_str(), (lockDir + "/lock").c_str()) == 0; }),
         "remove " + lockDir + "/lock, it is a symbolic link of uid 0"},
        {"lock file a FIFO (would hang)", asRoot([&] { return ::mkdir(lockDir.c_str(), 0700) == 0 &&
                                                      ::mkfifo((lockDir + "/lock").c_str(), 0600) == 0; }),
         "remove " + lockDir + "/lock, it is not a regular file (it belongs to uid 0)"},
        {"lock.write a FIFO (would hang)", asRoot([&] { return ::mkdir(lockDir.c_str(), 0700) == 0 &&
                                                            ::mkfifo((lockDir + "/lock.write").c_str(), 0600) == 0; }),
         "remove " + lockDir + "/lock.write, it is not a regular file (it belongs to uid 0)"},
    };
    RecordingCommandRunner rec;
    ScopedBackend<CommandRunner> installed{rec, &setCommands};
    rec.setFallback(RecordingCommandRunner::exited(0));
    LinuxIscsiConfig config;
    config.configDir = (dir.path / "etc-iscsi").string();
    config.lockDir = lockDir;
    config.transportDir = (dir.path / "no-transport").string();
    LinuxIscsi initiator{config};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.plant());
        const std::string expected = "open-iscsi's lock folder is not used: " + c.error;
        {
            open_iscsi::DbLock lock(lockDir);
            EXPECT_FALSE(lock.held());
            EXPECT_EQ(lock.error(), expected);
        }
        uint32_t size = 0;
        EXPECT_EQ(initiator.reportTargets(false, size, nullptr), kNonSpecificError);
        EXPECT_EQ(lastIscsiError(), expected);
        EXPECT_TRUE(rec.calls().empty()) << "iscsiadm ran: " << describeCommand(rec.calls().front());
        EXPECT_TRUE(fs::is_empty(victim)) << "nothing made through the plant";
        std::error_code ec;
        if (fs::is_symlink(lockDir) || !fs::is_directory(lockDir)) fs::remove(lockDir, ec);
        else EXPECT_FALSE(fs::exists(lockDir + "/lock.write") && !fs::is_fifo(lockDir + "/lock.write"));
        fs::remove_all(lockDir, ec);
    }
    // The control cases: missing, it is made (0700, root's) and used; so is
    // one iscsiadm made under umask 0 (writable by root's group only).
    uint32_t size = 0;
    EXPECT_EQ(initiator.reportTargets(false, size, nullptr), kInsufficientBuffer) << lastIscsiError();
    EXPECT_EQ(rec.calls().size(), 1u);
    EXPECT_EQ(fs::status(lockDir).permissions(), fs::perms::owner_all);
    {
        open_iscsi::DbLock lock(lockDir);
        EXPECT_TRUE(lock.held()) << lock.error();
    }
    ASSERT_EQ(::chmod(lockDir.c_str(), 0770), 0);
    open_iscsi::DbLock lock(lockDir);
    EXPECT_TRUE(lock.held()) << lock.error();
}

// A lock another iscsiadm holds: before iscsiadm waits on it, the user
// hears who holds it and since when.
TEST(OpenIscsiRecords, AHeldLockIsNamedBeforeIscsiadmWaits) {
    TempDir dir;
    SimClock fast;
    ScopedBackend<Clock> clockInstalled(fast, &setClock);
    RecordingCommandRunner rec;
    ScopedBackend<CommandRunner> installed{rec, &setCommands};
    rec.setFallback(RecordingCommandRunner::exited(0));
    LinuxIscsiConfig config;
    config.configDir = (dir.path / "etc-iscsi").string();
    config.lockDir = (dir.path / "lock").string();
    config.transportDir = (dir.path / "no-transport").string();
    LinuxIscsi initiator{config};
    open_iscsi::DbLock held(config.lockDir);
    ASSERT_TRUE(held.held()) << held.error();
    uint32_t size = 0;
    initiator.reportTargets(false, size, nullptr);
    EXPECT_EQ(rec.calls().size(), 1u);
    const std::vector<std::string> notices = initiator.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("open-iscsi's node database is locked: " + config.lockDir + "/lock.write is there since ", 0),
              0u)
        << notices[0];
    EXPECT_NE(notices[0].find("iscsiadm waits for it"), std::string::npos) << notices[0];
    // When iscsiadm then gives up, its failure names the holder too.
    rec.setFallback(RecordingCommandRunner::exited(15, "", "iscsiadm: could not lock the database\n"));
    EXPECT_NE(initiator.reportTargets(false, size, nullptr), kSuccess);
    EXPECT_NE(lastIscsiError().find("(open-iscsi's node database is locked: " + config.lockDir + "/lock.write is there since "),
              std::string::npos)
        << lastIscsiError();
}

// iscsiadm as a host without the kernel transport and iscsid answers it.
class LinuxIscsiAnswers : public ::testing::Test {
protected:
    TempDir dir;
    RecordingCommandRunner rec;
    // Declared after rec and before initiator: the recorder must exist before it is installed, and
    // members are destroyed in reverse order, so it also outlives the installation.
    ScopedBackend<CommandRunner> installed{rec, &setCommands};
    // Built from a lambda run on the spot, because the paths depend on dir, which is declared
    // earlier and so already exists. Records and lock stay inside the test's folder, and
    // no-transport is never created, which gives a host without the kernel transport.
    LinuxIscsi initiator{[this] {
        LinuxIscsiConfig c;
        c.configDir = dir.path.string();
        c.lockDir = (dir.path / "lock").string();
        c.transportDir = (dir.path / "no-transport").string();
        return c;
    }()};
    const std::string adm = "/usr/sbin/iscsiadm";
};

// For a listing, exit 21 means that there is nothing to list and is reported as success with no
// entries. The same code from a run on one node means that the node was not found.
TEST_F(LinuxIscsiAnswers, EmptyDatabasesAreEmptyListsAndMissingDaemonsNamed) {
    rec.script({adm, "-m", "discoverydb"}, RecordingCommandRunner::exited(21, "", "iscsiadm: No records found\n"));
    rec.script({adm, "-m", "node"}, RecordingCommandRunner::exited(21, "", "iscsiadm: No records found\n"));
    rec.script({adm, "-m", "session", "-P", "1"}, RecordingCommandRunner::exited(21, "", "iscsiadm: No active sessions.\n"));
    // The count goes in as the room available and comes out as the number filled in, so a start of
    // 5 shows that it really is set to 0.
    uint32_t count = 5;
    IscsiTargetPortalInfo portal;
    EXPECT_EQ(initiator.reportSendTargetPortals(count, &portal), kSuccess);
    EXPECT_EQ(count, 0u);
    uint32_t size = 0;
    // The usual pair of calls: the first, with no room, reports the size needed, and the second
    // fills a buffer of that size. Even an empty list needs room for its terminator, so size is
    // above zero and names[0] may be read.
    EXPECT_EQ(initiator.reportTargets(false, size, nullptr), kInsufficientBuffer);
    std::vector<wchar_t> names(size);
    EXPECT_EQ(initiator.reportTargets(false, size, names.data()), kSuccess);
    EXPECT_EQ(names[0], L'\0');
    uint32_t bytes = 0;
    // With no sessions there is nothing to copy, so zero bytes and a null buffer succeed at once
    // instead of asking for a larger buffer.
    EXPECT_EQ(initiator.getSessionList(bytes, count, nullptr), kSuccess);
    EXPECT_EQ(count, 0u);
    IscsiSessionId s;
    IscsiConnectionId c;
    EXPECT_EQ(initiator.loginTarget(L"iqn.2024-01.test:t1", false, kAnyInitiatorPort, nullptr, nullptr, false, s, c),
              kTargetNotFound);
    EXPECT_EQ(lastIscsiError(), "no node record for target iqn.2024-01.test:t1");

    RecordingCommandRunner down;
    ScopedBackend<CommandRunner> daemonless(down, &setCommands);
    // Answers every command not scripted on this runner, so whichever way the initiator asks for
    // sessions it hears that the daemon is not there. Unlike exit 21, this must not be passed off
    // as an empty list.
    down.setFallback(RecordingCommandRunner::exited(20, "", "iscsiadm: can not connect to iSCSI daemon (111)!\n"));
    EXPECT_EQ(initiator.getSessionList(bytes, count, nullptr), kServiceNotActive);
    EXPECT_NE(lastIscsiError().find("iscsid is not running"), std::string::npos) << lastIscsiError();
    // Has neither scripts nor a fallback, so the recorder reports that the command could not be
    // run. That takes the same path as an iscsiadm that is not installed, and the recorder's own
    // text ends up in the error.
    RecordingCommandRunner absent;
    ScopedBackend<CommandRunner> uninstalled(absent, &setCommands);
    EXPECT_EQ(initiator.reportSendTargetPortals(count, nullptr), kServiceNotActive);
    EXPECT_EQ(lastIscsiError(), "open-iscsi's iscsiadm cannot run: no answer scripted for /usr/sbin/iscsiadm -m discoverydb");
}

TEST_F(LinuxIscsiAnswers, NodeNameComesFromTheInitiatorFile) {
    struct Case {
        const char* file;  // nullptr: no file
        uint32_t status;
        std::wstring name;
        std::string error;
    };
    const std::string path = (dir.path / "initiatorname.iscsi").string();
    // Comment lines are passed over, also when they hold the key, and blanks and a carriage return
    // around the entry are dropped. A name holding '/' is an error that quotes the name; a missing
    // file gives a different status from a file that names nothing.
    const Case cases[] = {
        {"## generated\nInitiatorName=iqn.1993-08.org.test:01:abc\n", kSuccess, L"iqn.1993-08.org.test:01:abc", ""},
        {"  InitiatorName=iqn.1993-08.org.test:01:sp  \r\n", kSuccess, L"iqn.1993-08.org.test:01:sp", ""},
        {"#InitiatorName=iqn.1993-08.org.test:01:off\n", kNonSpecificError, L"", path + " names no InitiatorName"},
        {"InitiatorName=host/1\n", kNonSpecificError, L"",
         path + ": iSCSI name \"host/1\" holds a '/'"},
        {nullptr, kServiceNotActive, L"", "cannot read " + path + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        // Clears away the previous case's file; without this the null case would read the old name
        // and not fail.
        fs::remove(path);
        if (c.file) std::ofstream(path) << c.file;
        // Begins with 'x', so the cases that fail show that the buffer is emptied on error and not
        // merely left alone. The extra element is for the terminator.
        wchar_t buf[kMaxNameLength + 1] = {L'x'};
        EXPECT_EQ(initiator.getInitiatorNodeName(buf), c.status);
        EXPECT_EQ(std::wstring(buf), c.name);
        // The error text is compared on success too, where it must be empty, so a good call has to
        // clear what an earlier failure left.
        EXPECT_EQ(lastIscsiError(), c.error);
    }
}

// open-iscsi's records drop blanks at a value's ends and read "<empty>" as
// nothing: such credentials would log in (or discover) with another secret.
TEST_F(LinuxIscsiAnswers, CredentialsTheRecordsWouldChangeAreRefused) {
    struct Case {
        std::string user, secret, field;
    };
    // Blanks are tried at both ends of the secret and at the end of the user name, and a tab
    // counts as a blank. "<empty>" has none, yet it is refused with the same message.
    const Case cases[] = {
        {"host-user", "Chap-Secret-4711 ", "secret"}, {"host-user", " Chap-Secret-4711", "secret"},
        {"host-user", "Chap-Secret\t", "secret"},    {"host-user ", "Chap-Secret-4711", "user name"},
        {"host-user", "<empty>", "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + "|" + c.secret);
        const IscsiLoginOptions o = chapOptions(c.user, c.secret);
        IscsiSessionId s;
        IscsiConnectionId k;
        EXPECT_EQ(initiator.loginTarget(L"iqn.2024-01.test:t1", false, kAnyInitiatorPort, nullptr, &o, false, s, k),
                  kInvalidArgument);
        EXPECT_NE(lastIscsiError().find("CHAP " + c.field + " begins or ends with a space or tab"), std::string::npos)
            << lastIscsiError();
        // Discovery takes the same options as login, so it must refuse the same credentials.
        EXPECT_EQ(initiator.addSendTargetPortal(kAnyInitiatorPort, {L"", L"127.0.0.1", 3260}, &o), kInvalidArgument);
        // The error may name the field at fault but must not repeat the secret, since error texts
        // are passed on to callers.
        EXPECT_EQ(lastIscsiError().find(c.secret), std::string::npos) << lastIscsiError();
    }
    // The refusal has to come before any command is run; an error reported after iscsiadm had been
    // started would fail here.
    EXPECT_TRUE(rec.calls().empty());
}

TEST_F(LinuxIscsiAnswers, OutsideTextNeverReachesAnArgv) {
    struct Case {
        std::wstring address;
        uint32_t port;
    };
    // 65536 + 3260 is 68796, which becomes 3260 again when cut to 16 bits. Such a port would look
    // quite ordinary after narrowing, so it can only be caught while it is still 32 bits wide.
    const Case portals[] = {{L"-oProxyCommand=x", 3260}, {L"10.0.0.1", 65536 + 3260}, {std::wstring(257, L'1'), 3260},
                            {L"array.example", 3260}, {L"10.0.0.1 -o", 3260}};
    for (const auto& c : portals) {
        IscsiTargetPortal p{L"", c.address, static_cast<uint16_t>(c.port)};
        std::string why;
        // The 32-bit port is checked before it is narrowed to the record's 16 bits.
        const uint32_t checked = checkPortalAddress(c.address, c.port, why);
        // An address may be refused at either of two places: by the general check, or, if it
        // passes that, by the initiator itself. The test accepts both, but one of them must answer
        // kInvalidArgument.
        if (checked == kSuccess) {
            EXPECT_EQ(initiator.addSendTargetPortal(kAnyInitiatorPort, p, nullptr), kInvalidArgument);
        } else {
            EXPECT_EQ(checked, kInvalidArgument);
        }
    }
    IscsiSessionId s;
    IscsiConnectionId k;
    // A '/' could lead out of the folder when the name is used in a path, a leading '-' would be
    // read as an option, and a newline would break a line-based record. Login is asked for as a
    // persistent one here.
    for (const wchar_t* name : {L"iqn.2024-01.test:a/../../etc", L"-T", L"iqn.2024-01.test:a\nb"})
        EXPECT_EQ(initiator.loginTarget(name, false, kAnyInitiatorPort, nullptr, nullptr, true, s, k), kInvalidArgument);
    // Covers the portals and the names together: not one of them may have led to a command.
    EXPECT_TRUE(rec.calls().empty());
}

}  // namespace
}  // namespace kto::platform

namespace kto::platform {
namespace {

// Asks the real host, so the number of portals is not fixed. On a machine with loopback alone the
// list may be empty, and the loop then checks nothing.
TEST(LinuxIscsiPortals, OwnPortalsAreUpNonLoopbackAddressesNumberedByInterface) {
    LinuxIscsi initiator{LinuxIscsiConfig{}};
    std::vector<IscsiInitiatorPortal> portals;
    ASSERT_EQ(initiator.reportInitiatorPortals(portals), kSuccess);
    for (const auto& p : portals) {
        const std::string name(p.instanceName.begin(), p.instanceName.end());
        EXPECT_NE(name, "lo");
        // The port number of an own portal is the system's index for the interface, so a caller
        // can get from the portal back to the interface.
        EXPECT_EQ(p.port, ::if_nametoindex(name.c_str())) << name;
        // Type 1 is an IPv4 address of 4 bytes and type 2 an IPv6 address of 16. The test stops on
        // any other type, because the checks below choose their expected values by it.
        ASSERT_TRUE(p.addressType == 1 || p.addressType == 2) << name;
        EXPECT_EQ(p.address.size(), p.addressType == 1 ? 4u : 16u) << name;
        // The first byte tells enough: 127 begins an IPv4 loopback address and 0xFF an IPv6
        // multicast address.
        EXPECT_NE(p.address[0], p.addressType == 1 ? 127 : 0xFF) << name << ": loopback or multicast";
    }
}

}  // namespace
}  // namespace kto::platform
