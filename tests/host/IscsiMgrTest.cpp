// The iSCSI manager's portal, name and target members and the multipath
// quick connect, on the sim initiator.
#include <gtest/gtest.h>

#include <optional>

#include "host/IscsiLists.h"
#include "host/IscsiMgr.h"
#include "platform/ErrorText.h"
#include "platform/SimIscsi.h"
#include "tests/host/HostTestSupport.h"
#include "tests/model/TraceCapture.h"

namespace {

using namespace std::chrono_literals;
using kto::platform::SimIscsi;
namespace ops = kto::platform::sim_iscsi;

const std::wstring kPortal = L"192.0.2.50";
const std::wstring kTarget = L"iqn.2002-03.test.array:demo001.a0";

// One sim initiator with a manager on top of it. Members are built in declaration order and
// destroyed in reverse, so sim has to stay above mgr, which is constructed from it, and the clock
// and trace capture exist before the manager does. Tables that script the sim build a new Lab for
// each row, so that calls, scripts and traces of one row cannot leak into the next.
struct Lab {
    SimIscsi sim;
    kto::test::WaitRecorder clock;
    kto::test::TraceCapture traces;
    CIscsiMgr mgr{sim};
};

TEST(IscsiMgr, GetTargetPortals) {
    struct Case {
        const char* name;
        std::vector<std::wstring> portals;  // send-targets portals known
        // Answers for successive calls of the report operation: nullopt lets the sim answer by
        // itself, a number is returned as the status instead, and calls past the end of the script
        // are answered by the sim again.
        std::vector<std::optional<uint32_t>> script;
        uint32_t status;
        std::vector<std::wstring> listed;
        std::wstring traced;
    };
    // The last row holds one portal. Its first report counts 1, then the scripted 122 makes the
    // second report ask for 2. The manager takes this for a list that grew in between, returns 122
    // and lists nothing.
    const Case cases[] = {
        {"two portals in order", {L"192.0.2.50", L"192.0.2.60"}, {}, 0, {L"192.0.2.50", L"192.0.2.60"}, L""},
        {"none", {}, {}, 0, {}, L""},
        // A failed report is the caller's failure, not an empty list.
        {"report fails", {L"192.0.2.50"}, {0xEFFF0001}, 0xEFFF0001, {},
         L"ReportIScsiSendTargetPortals returned count 0 status 0xefff0001"},
        {"list grows between the calls", {L"192.0.2.50"}, {std::nullopt, 122}, 122, {},
         L"ReportIScsiSendTargetPortals first reported 1 portals, now reports 2 portals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        for (const auto& p : c.portals) {
            kto::platform::IscsiTargetPortal add;
            add.address = p;
            // Deliberately not 3260, the port the other tests use: the socket read back below has
            // to come from the portal's own record and not from a constant. The initiator port 7
            // in the next call serves the same purpose.
            add.socket = 3261;
            ASSERT_EQ(lab.sim.addSendTargetPortal(7, add, nullptr), 0u);
        }
        lab.sim.script(ops::kReportSendTargetPortals, c.script);
        IktoHostTargetPortalList out;
        // A marker text: success has to leave the caller's message as it was, not clear it, while
        // a failure has to overwrite it.
        std::wstring message = L"untouched";
        EXPECT_EQ(lab.mgr.GetTargetPortals(out, message), c.status);
        // Has to stop the test on a mismatch, because the loop below indexes c.listed by the size
        // of out.
        ASSERT_EQ(out.size(), c.listed.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]->getAddress(), c.listed[i]);
            EXPECT_EQ(out[i]->getSocket(), 3261);
            EXPECT_EQ(out[i]->getInitiatorPortNumber(), 7u);
        }
        if (c.status == 0) {
            EXPECT_EQ(message, L"untouched");
        } else {
            // The cast keeps the bits and changes the type: 0xEFFF0001 becomes a negative int32_t,
            // as hresultText wants it. Only the start is compared, so the manager may add its own
            // details after the status text.
            EXPECT_TRUE(message.starts_with(kto::platform::hresultText(static_cast<int32_t>(c.status)))) << message;
        }
        // An empty expectation means that the trace is not checked, not that nothing may be
        // traced.
        if (!c.traced.empty()) {
            EXPECT_TRUE(lab.traces.contains(c.traced)) << c.traced;
        }
    }
}

TEST(IscsiMgr, AddTargetPortal) {
    struct Case {
        const char* name;
        std::wstring address;
        // Wider than the 16 bits of a port, so that a value past them can be passed at all: 65536
        // + 3260 is 68796, which cut to 16 bits would turn into the valid port 3260. The manager
        // has to refuse it before that can happen.
        uint32_t port;
        std::optional<uint32_t> answer;
        uint32_t status;
        // False for bad arguments: the manager answers 0x80070057 by itself and the sim sees no
        // call. The address limit lies between the rows of 256 and 257 characters.
        bool reachesInitiator;
    };
    const Case cases[] = {
        {"added", L"192.0.2.50", 3260, std::nullopt, 0, true},
        {"longest address field", std::wstring(256, L'a'), 3260, std::nullopt, 0, true},
        {"address longer than its field", std::wstring(257, L'a'), 3260, std::nullopt, 0x80070057, false},
        {"port past 16 bits", L"192.0.2.50", 65536 + 3260, std::nullopt, 0x80070057, false},
        {"port 0", L"192.0.2.50", 0, std::nullopt, 0x80070057, false},
        {"address read as an option", L"-oops", 3260, std::nullopt, 0x80070057, false},
        {"empty address", L"", 3260, std::nullopt, 0x80070057, false},
        {"initiator refuses", L"192.0.2.50", 3260, 0xEFFF0003, 0xEFFF0003, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        if (c.answer) lab.sim.script(ops::kAddSendTargetPortal, {c.answer});
        std::wstring message;
        EXPECT_EQ(lab.mgr.AddTargetPortal(c.address, c.port, message), c.status);
        const auto calls = lab.sim.calls();
        // Counts the calls before calls[0] is read. For refused arguments the count of 0 is the
        // actual proof that the check comes ahead of the initiator.
        ASSERT_EQ(calls.size(), c.reachesInitiator ? 1u : 0u);
        if (c.reachesInitiator) {
            // AddTargetPortal takes no initiator port from its caller; it passes this fixed value
            // along, and no login options.
            EXPECT_EQ(calls[0].initiatorPort, 0xFFFFFFFFu);
            EXPECT_EQ(calls[0].portalAddress, c.address);
            EXPECT_EQ(calls[0].portalSocket, c.port);
            EXPECT_FALSE(calls[0].hadOptions);
        }
        if (c.status == 0) {
            EXPECT_EQ(message, L"");
            ASSERT_EQ(lab.sim.sendTargetPortals().size(), 1u);
        } else {
            // Every failure carries its text, and its trace line.
            EXPECT_TRUE(message.starts_with(kto::platform::hresultText(static_cast<int32_t>(c.status)))) << message;
            // The message has to be longer than the bare status text, so a failure reports more
            // than its code in words.
            EXPECT_GT(message.size(), kto::platform::hresultText(static_cast<int32_t>(c.status)).size());
            EXPECT_TRUE(lab.traces.contains(L"Failed to add target portal: " + message, 1));
        }
    }
}

TEST(IscsiMgr, GetInitiatorName) {
    {
        Lab lab;
        lab.sim.setNodeName(L"iqn.1994-05.test.host:h1");
        std::wstring name, message;
        EXPECT_EQ(lab.mgr.GetInitiatorName(name, message), 0u);
        EXPECT_EQ(name, L"iqn.1994-05.test.host:h1");
        EXPECT_EQ(message, L"");
    }
    // Both statuses have to come back unchanged, with the name left empty, so a caller can tell a
    // failure from an initiator that has a name.
    for (uint32_t failure : {0xEFFF0001u, 0x80070426u}) {
        Lab lab;
        lab.sim.script(ops::kGetInitiatorNodeName, {failure});
        std::wstring name, message;
        EXPECT_EQ(lab.mgr.GetInitiatorName(name, message), failure);
        EXPECT_EQ(name, L"");
        EXPECT_TRUE(message.starts_with(kto::platform::hresultText(static_cast<int32_t>(failure))));
        EXPECT_TRUE(lab.traces.contains(L"Failed to get initiator name: " + message, 1));
    }
}

// The manager's target list grows with each refresh and is not cleared or freed of duplicates: two
// targets refreshed twice give four entries in the order t1, t2, t1, t2. Callers that need a list
// without repeats have to see to that themselves.
TEST(IscsiMgr, RefreshTargetsAppendsEveryTime) {
    Lab lab;
    lab.sim.addTarget({L"iqn.2002-03.test.array:t1", kPortal, 3260, true, std::nullopt, std::nullopt});
    lab.sim.addTarget({L"iqn.2002-03.test.array:t2", kPortal, 3260, true, std::nullopt, std::nullopt});
    EXPECT_EQ(lab.mgr.RefreshTargets(), 0u);
    EXPECT_EQ(lab.mgr.RefreshTargets(), 0u);
    EXPECT_EQ(lab.mgr.targets(), (std::vector<std::wstring>{L"iqn.2002-03.test.array:t1", L"iqn.2002-03.test.array:t2",
                                                            L"iqn.2002-03.test.array:t1", L"iqn.2002-03.test.array:t2"}));
    const auto calls = lab.sim.calls();
    // Each refresh makes two calls, one to learn the needed size and one to fetch the names, so
    // two refreshes give four. Only the first of a pair forces an update; a second forced one
    // could change the list after it was measured.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].forceUpdate);
    EXPECT_FALSE(calls[1].forceUpdate);

    // The measuring call succeeds and the fetch answers 122. The first size, 0x35, is 53: two
    // names of 25 characters, each with its terminator, make 52, and the closing empty name adds
    // 1. The scripted 122 comes with one more, 0x36.
    lab.sim.script(ops::kReportTargets, {std::nullopt, 122});
    EXPECT_EQ(lab.mgr.RefreshTargets(), 122u);
    EXPECT_TRUE(lab.traces.contains(L"ReportIScsiTargets first required 0x35 bytes, now requires 0x36 bytes", 2));
    lab.sim.script(ops::kReportTargets, {0xEFFF0001});
    EXPECT_EQ(lab.mgr.RefreshTargets(), 0xEFFF0001u);
    // Neither of the two failed refreshes appended or removed anything; the four names of the
    // successful ones are still there.
    EXPECT_EQ(lab.mgr.targets().size(), 4u);
}

// walkNames hands over each terminated name and returns true only when it meets the empty name
// that closes the list. A buffer that runs out first gives false, and a last name without its
// terminator is not handed over.
TEST(IscsiMgr, NameBuffersAreReadWithinTheirSize) {
    struct Case {
        std::wstring buffer;  // as the initiator wrote it
        std::vector<std::wstring> names;
        bool ended;
    };
    // The lengths are spelled out because a wstring built from a bare literal stops at the first
    // null. In the first row 7 counts the six characters written plus the literal's own
    // terminator; 4 and 5 leave that terminator out, so that the buffer really ends early.
    const Case cases[] = {
        {std::wstring(L"a\0bb\0\0", 7), {L"a", L"bb"}, true},
        {std::wstring(L"\0", 1), {}, true},
        {std::wstring(L"a\0bb", 4), {L"a"}, false},       // last name unterminated
        {std::wstring(L"a\0bb\0", 5), {L"a", L"bb"}, false},  // no empty name at the end
        {L"", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::wstring> seen;
        // Returning true from the callback lets the walk go on to the next name.
        const bool ended = walkNames(c.buffer.data(), static_cast<uint32_t>(c.buffer.size()), [&](const std::wstring& n) {
            seen.push_back(n);
            return true;
        });
        EXPECT_EQ(seen, c.names);
        EXPECT_EQ(ended, c.ended);
    }
}

// The requested name matches when it begins with a discovered name, not the other way round:
// t1.lun0 begins with t1 and passes, while the shorter t is a beginning of t1 and fails.
TEST(IscsiMgr, IsTargetDiscoverable) {
    struct Case {
        std::wstring requested;
        bool discoverable;
    };
    const Case cases[] = {
        {L"iqn.2002-03.test.array:t1", true},
        {L"iqn.2002-03.test.array:t1.lun0", true},  // starts with a discovered name
        {L"iqn.2002-03.test.array:t", false},       // shorter than every discovered name
        {L"IQN.2002-03.test.array:t1", false},      // letter case counts
        {L"iqn.2002-03.test.array:t3", false},
    };
    Lab lab;
    lab.sim.addTarget({L"iqn.2002-03.test.array:t1", kPortal, 3260, true, std::nullopt, std::nullopt});
    lab.sim.addTarget({L"iqn.2002-03.test.array:t2", kPortal, 3260, true, std::nullopt, std::nullopt});
    IscsiTargetList list(lab.sim);
    // Asked before the first refresh, the list holds nothing yet: the answer is false even though
    // the sim has the target, and the trace says why. RefreshTargets has to come first.
    EXPECT_FALSE(list.IsTargetDiscoverable(L"iqn.2002-03.test.array:t1"));
    EXPECT_TRUE(lab.traces.contains(L"NULL target list", 1));
    ASSERT_EQ(list.RefreshTargets(), 0u);
    for (const Case& c : cases) EXPECT_EQ(list.IsTargetDiscoverable(c.requested), c.discoverable) << c.requested;
}

TEST(IscsiMgr, GetTargetPortalAddress) {
    Lab lab;
    lab.sim.addTarget({kTarget, kPortal, 3260, true, std::nullopt, std::nullopt});
    std::wstring address = L"before";
    lab.mgr.GetTargetPortalAddress(kTarget, address);
    EXPECT_EQ(address, kPortal);
    // Reset so that an unknown target shows its effect: the address stays as the caller had it,
    // with no status to tell. It is still "before" when the last lookup starts, which proves that
    // the retried call wrote it.
    address = L"before";
    lab.mgr.GetTargetPortalAddress(L"iqn.2002-03.test.array:unknown", address);
    EXPECT_EQ(address, L"before");
    // A group list that needs a larger buffer is asked for again.
    lab.sim.script(ops::kGetTargetPortalGroups, {122});
    lab.mgr.GetTargetPortalAddress(kTarget, address);
    EXPECT_EQ(address, kPortal);
}

// Family 2 is IPv4 and 23 is IPv6, the Windows values of AF_INET and AF_INET6. The tests pass 23
// for adapters that the login has to skip.
IktoHostAdapterPtr adapter(const wchar_t* address, uint32_t port, int32_t family = 2) {
    return std::make_shared<CktoHostAdapter>(address, L"test adapter", port, family);
}

// The first adapter that logs in opens the session and gets a persistent login; later IPv4
// adapters add connections to it. As long as no login succeeds, the next adapter tries a login of
// its own.
TEST(IscsiMgr, DoMPIOLogin) {
    struct Step {
        std::string operation;
        uint32_t port;
    };
    struct Case {
        const char* name;
        std::vector<std::optional<uint32_t>> login, connection;
        std::optional<size_t> session;  // already open
        uint32_t status;
        std::vector<Step> steps;
        // Number of 3000 ms waits. In the retry row five attempts, numbered 0 to 4 in the trace,
        // give five waits: the last failed attempt is followed by a wait too, before the next
        // adapter is tried.
        size_t waits;
        std::wstring traced;
    };
    // The status decides what follows a failure: 0xEFFF0009 on a login and 0xEFFF0013 on a
    // connection are tried again, while 0xEFFF0002 and 0xEFFF000E end the work on that adapter at
    // once. A connection that cannot be added leaves the result at 0, because the session over the
    // first adapter stands. An existing connection leads to no persistent login, and the second
    // adapter then logs in too.
    const Case cases[] = {
        {"login over the first, a connection over the second, IPv6 skipped", {}, {}, std::nullopt, 0,
         {{ops::kLogin, 11}, {ops::kPersistentLogin, 11}, {ops::kAddConnection, 12}}, 0,
         L"Adding connection to " + kTarget + L" via 192.0.2.12 port(12)"},
        {"first adapter retried until its attempts run out", std::vector<std::optional<uint32_t>>(5, 0xEFFF0009), {},
         std::nullopt, 0,
         {{ops::kLogin, 11}, {ops::kLogin, 11}, {ops::kLogin, 11}, {ops::kLogin, 11}, {ops::kLogin, 11},
          {ops::kLogin, 12}, {ops::kPersistentLogin, 12}},
         5, L"Login failed with error 0xefff0009 on attempt 4, retrying."},
        // Nothing logged in anywhere: the last failure, not success.
        {"every login refused", {0xEFFF0002, 0xEFFF0002}, {}, std::nullopt, 0xEFFF0002,
         {{ops::kLogin, 11}, {ops::kLogin, 12}}, 0,
         L"Login failed with error 0xefff0002 on attempt 0, retrying. Not retrying now."},
        {"already connected counts as logged in", {}, {}, 1, 0, {{ops::kLogin, 11}, {ops::kLogin, 12}}, 0,
         L"Connection to [Target:" + kTarget + L"] from [Source:192.0.2.11] via [Port:11] is already connected."},
        {"session full", {}, {0xEFFF000E}, std::nullopt, 0,
         {{ops::kLogin, 11}, {ops::kPersistentLogin, 11}, {ops::kAddConnection, 12}}, 0,
         L"Max connection count reached. Connection to [Target:" + kTarget +
             L"] from [Source:192.0.2.12] via [Port:12] could not be added."},
        {"a failed connection is retried", {}, {0xEFFF0013, std::nullopt}, std::nullopt, 0,
         {{ops::kLogin, 11}, {ops::kPersistentLogin, 11}, {ops::kAddConnection, 12}, {ops::kAddConnection, 12}}, 1,
         L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        lab.sim.addTarget({kTarget, kPortal, 3260, true, std::nullopt, std::nullopt});
        if (c.session) lab.sim.addSession(kTarget, *c.session);
        lab.sim.script(ops::kLogin, c.login);
        lab.sim.script(ops::kAddConnection, c.connection);
        // The IPv6 adapter sits between the two IPv4 ones, so skipping it must not end the loop:
        // the expected steps go from port 11 straight to 12.
        const IktoHostAdapterList adapters = {adapter(L"192.0.2.11", 11), adapter(L"2001:db8::11", 21, 23),
                                              adapter(L"192.0.2.12", 12)};
        EXPECT_EQ(lab.mgr.DoMPIOLogin(kTarget, kPortal, adapters, L"", L""), c.status);
        const auto calls = lab.sim.calls();
        ASSERT_EQ(calls.size(), c.steps.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].operation, c.steps[i].operation) << i;
            EXPECT_EQ(calls[i].initiatorPort, c.steps[i].port) << i;
            // DoMPIOLogin is given no portal port, so the 3260 has to be supplied by its own work.
            // A persistent login is checked by operation and initiator port alone.
            if (calls[i].operation != ops::kPersistentLogin) {
                EXPECT_EQ(calls[i].portalAddress, kPortal);
                EXPECT_EQ(calls[i].portalSocket, 3260);
            }
        }
        EXPECT_EQ(lab.clock.waits, std::vector<std::chrono::milliseconds>(c.waits, 3000ms));
        if (!c.traced.empty()) {
            EXPECT_TRUE(lab.traces.contains(c.traced)) << c.traced;
        }
    }
}

TEST(IscsiMgr, DoMPIOLoginWithoutAnIPv4Adapter) {
    Lab lab;
    lab.sim.addTarget({kTarget, kPortal, 3260, true, std::nullopt, std::nullopt});
    // With no usable adapter nothing is attempted, and that has to be an error: a 0 here would
    // tell the caller of a login that did not take place.
    EXPECT_NE(lab.mgr.DoMPIOLogin(kTarget, kPortal, {adapter(L"2001:db8::11", 21, 23)}, L"", L""), 0u);
    EXPECT_TRUE(lab.sim.calls().empty());
}

TEST(IscsiMgr, QuickConnectTarget2) {
    struct Case {
        const char* name;
        bool listed;  // the portal is a send-targets portal already
        // Scripts for the four operations in the order the quick connect uses them: list the
        // portals, add the missing one, refresh the targets, log in. A failed listing does not
        // stop it, a failed add or refresh returns 1, and a failed login returns the initiator's
        // own status.
        std::vector<std::optional<uint32_t>> report, add, refresh, login;
        uint32_t result;
        std::wstring message;
        // Whether the manager calls the add operation, not whether the add works: the row in which
        // the initiator refuses the portal has true as well.
        bool added;
        size_t logins;
        std::wstring traced;
    };
    const Case cases[] = {
        {"portal listed: not added again", true, {}, {}, {}, {}, 0, L"", false, 1, L""},
        {"portal new: added on port 3260", false, {}, {}, {}, {}, 0, L"", true, 1, L""},
        {"listing fails: discovery goes on", true, {0xEFFF0001}, {}, {}, {}, 0, L"", false, 1, L""},
        // The reason the initiator gave comes along.
        {"portal cannot be added", false, {}, {0xEFFF0003}, {}, {}, 1,
         L"Failed to add the Target Portal 192.0.2.50:3260: Connection failed. (scripted status", true, 0,
         L"Failed to add the Target Portal"},
        {"targets cannot be discovered", true, {}, {}, {0xEFFF0001}, {}, 1, L"Failed to discover the iSCSI Target Names",
         false, 0, L"Failed to discover the iSCSI Target Names"},
        // No target logged in: the call fails with the last login's status.
        {"login fails: traced and returned", true, {}, {}, {}, {0xEFFF0002}, 0xEFFF0002,
         L"No target of portal 192.0.2.50:3260 could be logged in to: ", false, 1,
         L"QuickConnectTarget failed to login to " + kTarget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        lab.sim.addTarget({kTarget, kPortal, 3260, false, std::nullopt, std::nullopt});
        // Known only through another portal: never logged in to here.
        lab.sim.addTarget({L"iqn.2002-03.test.array:elsewhere", L"192.0.2.99", 3260, true, std::nullopt, std::nullopt});
        if (c.listed) {
            kto::platform::IscsiTargetPortal p;
            // The socket keeps its default, which the check on the add calls below pins to 3260.
            p.address = L"192.0.2.50";
            ASSERT_EQ(lab.sim.addSendTargetPortal(0xFFFFFFFF, p, nullptr), 0u);
        }
        lab.sim.script(ops::kReportSendTargetPortals, c.report);
        lab.sim.script(ops::kAddSendTargetPortal, c.add);
        lab.sim.script(ops::kReportTargets, c.refresh);
        lab.sim.script(ops::kLogin, c.login);
        std::wstring message;
        EXPECT_EQ(lab.mgr.QuickConnectTarget2(kPortal, {adapter(L"192.0.2.11", 11)}, message), c.result);
        // Every text starts with an empty one, so the second half is needed to make an empty
        // expectation mean an empty message.
        EXPECT_TRUE(message.starts_with(c.message) && message.empty() == c.message.empty()) << message;
        // The set-up's own add is in the sim's call log too, hence the first term.
        EXPECT_EQ(lab.sim.callCount(ops::kAddSendTargetPortal), (c.listed ? 1u : 0u) + (c.added ? 1u : 0u));
        EXPECT_EQ(lab.sim.callCount(ops::kLogin), c.logins);
        for (const auto& call : lab.sim.calls()) {
            if (call.operation == ops::kAddSendTargetPortal) {
                EXPECT_EQ(call.portalSocket, 3260);
            }
            if (call.operation == ops::kLogin) {
                EXPECT_EQ(call.target, kTarget);
            }
        }
        if (!c.traced.empty()) {
            EXPECT_TRUE(lab.traces.contains(c.traced, 2)) << c.traced;
        }
    }
}

// Another port of the same address is another portal: it is added, and
// only the targets behind the asked port are logged in to.
TEST(IscsiMgr, QuickConnectTellsPortsApart) {
    Lab lab;
    lab.sim.addTarget({kTarget, kPortal, 3260, false, std::nullopt, std::nullopt});
    lab.sim.addTarget({L"iqn.2002-03.test.array:other-port", kPortal, 13260, false, std::nullopt, std::nullopt});
    kto::platform::IscsiTargetPortal p;
    p.address = kPortal;
    p.socket = 13260;
    ASSERT_EQ(lab.sim.addSendTargetPortal(0xFFFFFFFF, p, nullptr), 0u);
    std::wstring message;
    EXPECT_EQ(lab.mgr.QuickConnectTarget2(kPortal, {adapter(L"192.0.2.11", 11)}, message), 0u) << message;
    // One add from the set-up, on port 13260, and one from the manager, which did not take that
    // portal for the asked one on 3260.
    ASSERT_EQ(lab.sim.callCount(ops::kAddSendTargetPortal), 2u);
    std::vector<std::wstring> loggedIn;
    for (const auto& call : lab.sim.calls()) {
        if (call.operation == ops::kAddSendTargetPortal) {
            EXPECT_EQ(call.portalAddress, kPortal);
        }
        if (call.operation == ops::kLogin) loggedIn.push_back(call.target);
    }
    EXPECT_EQ(loggedIn, std::vector<std::wstring>{kTarget});
    ASSERT_EQ(lab.mgr.quickConnectOutcomes().size(), 1u);
    EXPECT_EQ(lab.mgr.quickConnectOutcomes()[0].status, 0u);

    // A port with no target behind it is a failure, not an empty success.
    EXPECT_EQ(lab.mgr.QuickConnectTarget2(kPortal, 23260, {adapter(L"192.0.2.11", 11)}, message), 0xEFFF0029u);
    EXPECT_EQ(message, L"No target was discovered through portal " + kPortal + L":23260");
}

// The match counts twice: against the listed portals, where a miss would add the portal again, and
// against the targets' portals, where a miss would leave nothing to log in to. Target names, in
// contrast, are compared with their letter case.
TEST(IscsiMgr, QuickConnectMatchesThePortalIgnoringCase) {
    Lab lab;
    const std::wstring portal = L"array-a.example.test";
    lab.sim.addTarget({kTarget, portal, 3260, false, std::nullopt, std::nullopt});
    kto::platform::IscsiTargetPortal p;
    p.address = portal;
    ASSERT_EQ(lab.sim.addSendTargetPortal(0xFFFFFFFF, p, nullptr), 0u);
    std::wstring message;
    EXPECT_EQ(lab.mgr.QuickConnectTarget2(L"ARRAY-A.example.test", {adapter(L"192.0.2.11", 11)}, message), 0u);
    EXPECT_EQ(lab.sim.callCount(ops::kAddSendTargetPortal), 1u);  // only the set-up one
    EXPECT_EQ(lab.sim.callCount(ops::kLogin), 1u);
}

TEST(IscsiMgr, WhatTheInitiatorSkippedIsTraced) {
    Lab lab;
    const std::string refused = "portal 192.0.2.50:3260 sent the target name \"iqn.bad/name\", which was refused";
    const std::string silent = "portal 192.0.2.60:3260 did not answer the refresh";
    std::wstring message;
    lab.sim.addNotice(refused);
    EXPECT_EQ(lab.mgr.AddTargetPortal(L"192.0.2.50", 3260, message), 0u);
    lab.sim.addNotice(silent);
    EXPECT_EQ(lab.mgr.RefreshTargets(), 0u);
    lab.sim.addNotice(silent);
    IscsiTargetList list(lab.sim);
    EXPECT_EQ(list.RefreshTargets(), 0u);
    // Widening character by character is enough because both notices are plain ASCII.
    const std::wstring r(refused.begin(), refused.end()), q(silent.begin(), silent.end());
    // Comparing the whole list proves that each notice is traced once, by the call that follows
    // it, and that the manager and IscsiTargetList both do so. The calls themselves still return
    // 0.
    EXPECT_EQ(lab.traces.messages(1), (std::vector<std::wstring>{r, q, q}));
}

}  // namespace
