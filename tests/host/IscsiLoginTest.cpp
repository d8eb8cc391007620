// Logins on the sim initiator: retries and their waits, the discovery
// fall-back, sessions that already exist, persistence and credentials.
#include <gtest/gtest.h>

#include <optional>

#include "host/IscsiMgr.h"
#include "platform/Adapters.h"
#include "platform/ErrorText.h"
#include "platform/SimIscsi.h"
#include "tests/host/HostTestSupport.h"
#include "tests/model/TraceCapture.h"

namespace {

using namespace std::chrono_literals;
using kto::platform::SimIscsi;
namespace ops = kto::platform::sim_iscsi;

const std::wstring kTarget = L"iqn.2002-03.test.array:demo001.a0";
constexpr uint32_t kAuthFail = 0xEFFF0009;
using Script = std::vector<std::optional<uint32_t>>;

// A sim initiator that knows kTarget (reported from the start).
struct Lab {
    // Declaration order matters: mgr is initialised from sim, so sim must be built first, and it
    // is also destroyed last. The clock is installed before mgr exists and put back only after mgr
    // is gone.
    SimIscsi sim;
    kto::test::WaitRecorder clock;
    kto::test::TraceCapture traces;
    CIscsiMgr mgr{sim};

    explicit Lab(bool known = true) {
        // Without this target the sim refuses the login as not found, and discovery has nothing to
        // report either. The two empty optionals are the user name and secret the target demands,
        // so by default it takes a login without credentials.
        if (known) sim.addTarget({kTarget, L"192.0.2.50", 3260, true, std::nullopt, std::nullopt});
    }
    // Persistent logins are a separate sim operation and are not counted here, which is why a
    // first-try success that also persists still gives 1.
    size_t logins() const { return sim.callCount(ops::kLogin); }
};

// Drives the whole path: attempt, fall-back within the attempt, wait, next attempt, then the
// persistent login. Logins and waits are counted apart because they tell the two kinds of repeat
// from each other: a retry adds a login and a wait, while the login repeated after discovery adds
// only a login.
TEST(IscsiLogin, DoISCSILogin) {
    struct Case {
        const char* name;
        // Used up in order. Once the script is empty the sim answers from its own state, so
        // {kAuthFail} means one failure followed by a real login.
        Script login;               // answers of the non-persistent logins
        // Zero connections differs from no value: the first adds a session that has no connection,
        // the second adds no session at all.
        std::optional<size_t> session;  // a session to the target with this many connections
        bool known;                 // the target is reported
        uint32_t status;
        size_t logins;
        size_t waits;
        bool persisted;
        std::vector<std::wstring> traced;  // lines that must be there
        std::wstring said = L"";           // the initiator's word on the failure
    };
    // The rows pin the retry rule. A retryable failure waits after every attempt, the last
    // included, so five failures give five waits, and attempts are traced from 0 to 4. A bare code
    // gets the top bit set and keeps its low part: 5 becomes 0x80000005. An "already exists"
    // answer is settled by the connection count of the session found: one is success, none is busy
    // and retried, two is refused at once with 0x80000490, which is 1168 with the top bit set.
    const Case cases[] = {
        {"first try", {}, std::nullopt, true, 0, 1, 0, true,
         {L"LoginIScsiTarget logged into \"" + kTarget + L"\"", L"Persistent login requested.", L"login succeeded",
          L"status 0x00000000"}},
        {"on a retry", {kAuthFail}, std::nullopt, true, 0, 2, 1, true,
         {L"Login failed with error 0xefff0009 on attempt 0, retrying."}},
        {"after all five", Script(5, kAuthFail), std::nullopt, true, kAuthFail, 5, 5, false,
         {L"Login failed with error 0xefff0009 on attempt 4, retrying.", L"status 0xefff0009"},
         L"scripted status for login"},
        {"not retryable stops at once", {0xEFFF0002}, std::nullopt, true, 0xEFFF0002, 1, 0, false,
         {L"Login failed with error 0xefff0002 on attempt 0, retrying. Not retrying now."},
         L"scripted status for login"},
        {"bare code normalised, not retried", {5}, std::nullopt, true, 0x80000005, 1, 0, false, {},
         L"scripted status for login"},
        {"session exists with one connection", {0xEFFF0016}, 1, true, 0, 1, 0, true,
         {L"LoginIScsiTarget logged into \"" + kTarget + L"\" (ISDSC_SESSION_ALREADY_EXISTS)",
          L"GetIScsiSessionList.Bugcatcher check: m_Status 0x0 m_Size " +
              std::to_wstring(sizeof(kto::platform::IscsiSessionInfo)) + L" m_Count 1"}},
        // The sim answers 0xEFFF003F for every later login: busy each time.
        {"session without connections is busy and retried", {0xEFFF0016}, 0, true, 0x80040200, 5, 5, false,
         {L"Session has no connections, indicate session is busy so caller will retry",
          L"Login failed with error 0x80040200 on attempt 1, retrying."}},
        {"session with two connections is not the one", {0xEFFF0016}, 2, true, 0x80000490, 1, 0, false,
         {L"Error: Found session to " + kTarget + L" with 2 connections"}},
        {"not found: discovered, retried once", {0xEFFF0029}, std::nullopt, true, 0, 2, 0, true,
         {L"LoginIScsiTarget login to \"" + kTarget + L"\" returned ISDSC_TARGET_NOT_FOUND -- attempting discovery",
          L"LoginIScsiTarget (retry) logged into \"" + kTarget + L"\""}},
        {"service unavailable: discovered, retried once", {0xEFFF0013}, std::nullopt, true, 0, 2, 0, true,
         {L"LoginIScsiTarget login to \"" + kTarget +
          L"\" returned ISDSC_SERVICE_UNAVAILABLE -- attempting discovery"}},
        // Not discoverable: no extra login within an attempt, so one login per attempt.
        {"not found and not discoverable", {}, std::nullopt, false, 0xEFFF0029, 5, 5, false,
         {L"LoginIScsiTarget (retry) failed to login to \"" + kTarget + L"\": status efff0029"},
         L"target " + kTarget + L" is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Lab for each row, so call counts, waits, traces and persisted targets start from
        // nothing.
        Lab lab(c.known);
        lab.sim.script(ops::kLogin, c.login);
        if (c.session) lab.sim.addSession(kTarget, *c.session);
        std::wstring message;
        EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, L"", L"", message), c.status);
        EXPECT_EQ(lab.logins(), c.logins);
        // Comparing whole vectors checks both the number of waits and that each one lasted three
        // seconds.
        EXPECT_EQ(lab.clock.waits, std::vector<std::chrono::milliseconds>(c.waits, 3000ms));
        EXPECT_EQ(lab.sim.persistentTargets().size(), c.persisted ? 1u : 0u);
        if (c.status == 0) {
            EXPECT_EQ(message, L"");
        } else {
            // The status, then what the initiator said of it, when it said anything.
            wchar_t expected[64];
            // The code is printed without padding. Each failing status in the table has its top
            // bit set, so eight digits come out anyway.
            std::swprintf(expected, 64, L"Login target failed: (0x%x)", c.status);
            // For the bare code 5 the full message is "Login target failed: (0x80000005)", a
            // space, the system text for that status, then "(scripted status for login)". Rows
            // with an empty said end right after the code. The cast keeps the bits, since
            // hresultText is given a signed value.
            const std::wstring said = c.said.empty() ? L""
                                                     : L" " + kto::platform::hresultText(static_cast<int32_t>(c.status)) +
                                                           L" (" + c.said + L")";
            EXPECT_EQ(message, expected + said);
        }
        for (const std::wstring& line : c.traced) EXPECT_TRUE(lab.traces.contains(line)) << line;
    }
}

// Told to, the loops end at the target's own refusal, which comes back the
// same however often it is asked; a passing fault is still retried.
TEST(IscsiLogin, RefusalsEndTheLoginAtOnceWhenAsked) {
    struct Case {
        const char* name;
        Script login;
        bool known;
        uint32_t status;
        size_t logins;
        size_t waits;
    };
    const Case cases[] = {
        {"CHAP refused or required", Script(5, kAuthFail), true, kAuthFail, 1, 0},
        {"initiator not allowed", Script(5, 0xEFFF000A), true, 0xEFFF000A, 1, 0},
        {"target unknown", {}, false, 0xEFFF0029, 1, 0},
        {"a passing initiator fault", Script(5, 0xEFFF0008), true, 0xEFFF0008, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab(c.known);
        lab.mgr.setLoginRetries(LoginRetries::NotRefusals);
        lab.sim.script(ops::kLogin, c.login);
        std::wstring message;
        EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, L"", L"", message), c.status);
        EXPECT_EQ(lab.logins(), c.logins);
        EXPECT_EQ(lab.clock.waits, std::vector<std::chrono::milliseconds>(c.waits, 3000ms));
    }
    // The multipath login too: one attempt over the adapter.
    Lab lab;
    lab.mgr.setLoginRetries(LoginRetries::NotRefusals);
    lab.sim.script(ops::kLogin, Script(5, kAuthFail));
    const IktoHostAdapterList one{
        std::make_shared<CktoHostAdapter>(L"198.51.100.9", L"", 1, kto::platform::kFamilyIPv4)};
    EXPECT_EQ(lab.mgr.DoMPIOLogin(kTarget, L"192.0.2.50", one, L"", L""), kAuthFail);
    EXPECT_EQ(lab.logins(), 1u);
    EXPECT_TRUE(lab.clock.waits.empty());
}

// The first login answers "service unavailable", which starts discovery, and discovery itself then
// fails. That failure is traced but does not replace the result: the second login is still made,
// and it decides the status.
TEST(IscsiLogin, RefreshFailureStillRetriesTheLogin) {
    Lab lab;
    lab.sim.script(ops::kLogin, {0xEFFF0013});
    lab.sim.script(ops::kReportTargets, {0xEFFF0001});
    std::wstring message;
    EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, L"", L"", message), 0u);
    EXPECT_EQ(lab.logins(), 2u);
    EXPECT_TRUE(lab.traces.contains(L"ReportIScsiTargets returned 0xefff0001", 1));
}

TEST(IscsiLogin, ArvPersistIScsiTarget) {
    struct Case {
        std::optional<uint32_t> answer;
        uint32_t status;
    };
    // Both "session already exists" and 0xEFFF003F count as persisted. Other failures come back as
    // they are, except that a bare code is normalised: 1168 is 0x490 and returns as 0x80000490.
    const Case cases[] = {
        {std::nullopt, 0}, {0xEFFF0016, 0}, {0xEFFF003F, 0}, {0xEFFF0002, 0xEFFF0002}, {1168, 0x80000490},
    };
    for (const Case& c : cases) {
        Lab lab;
        lab.sim.script(ops::kPersistentLogin, {c.answer});
        IscsiLoginSettings settings(L"", L"");
        EXPECT_EQ(lab.mgr.ArvPersistIScsiTarget(kTarget, 7, settings.options()), c.status) << std::hex << c.status;
        const auto calls = lab.sim.calls();
        // Exactly one call, so this method does not retry by itself. The assertion also guards the
        // indexing below.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(calls[0].persistent);
        EXPECT_EQ(calls[0].initiatorPort, 7u);
        EXPECT_EQ(lab.traces.contains(L"LoginIScsiTarget persisted login to \"" + kTarget + L"\"", 2), c.status == 0);
        if (c.status != 0) {
            wchar_t line[160];
            // The trace carries the raw answer, not the normalised status: 1168 shows as 00000490.
            // Reading the optional is valid here because the row without an answer expects status
            // 0.
            std::swprintf(line, 160, L"LoginIScsiTarget failed to persist login to \"%ls\": status %8.8x", kTarget.c_str(),
                          *c.answer);
            EXPECT_TRUE(lab.traces.contains(line, 1)) << line;
        }
    }
}

// Logged in already: the session list decides, and the session found is the one handed back.
TEST(IscsiLogin, AnExistingSessionIsLookedUp) {
    struct Case {
        const char* name;
        std::optional<uint32_t> list;  // the session list's answer
        uint32_t status;
        std::wstring traced;
    };
    // The trace shows the code as the initiator gave it, while the returned status is normalised,
    // hence 0x00000005 against 0x80000005 in the first row.
    const Case cases[] = {
        {"list fails with a bare code", 5, 0x80000005,
         L"GetIScsiSessionList(" + kTarget + L", ...) returned 0x00000005"},
        {"list fails", 0xEFFF0001, 0xEFFF0001, L"GetIScsiSessionList(" + kTarget + L", ...) returned 0xefff0001"},
        {"one session of one connection", std::nullopt, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        // Added ahead of the target's own session, so a lookup that took the first entry without
        // comparing names would hand back the wrong ids.
        lab.sim.addSession(L"iqn.2002-03.test.array:other", 1);
        lab.sim.addSession(kTarget, 1);
        lab.sim.script(ops::kLogin, {0xEFFF0016});
        lab.sim.script(ops::kGetSessionList, {c.list});
        IscsiLoginSettings settings(L"", L"");
        kto::platform::IscsiSessionId session;
        kto::platform::IscsiConnectionId connection;
        EXPECT_EQ(lab.mgr.ArvLoginIScsiTarget(kTarget, settings.options(), session, connection), c.status)
            << std::hex << c.status;
        if (c.status == 0) {
            const auto open = lab.sim.sessions();
            // Still two sessions: the lookup opened none. The target's session was added second
            // and is therefore open[1].
            ASSERT_EQ(open.size(), 2u);
            EXPECT_EQ(session, open[1].sessionId);
            EXPECT_EQ(connection, open[1].connections.front().connectionId);
        } else {
            EXPECT_TRUE(lab.traces.contains(c.traced, 1)) << c.traced;
        }
    }
}

TEST(IscsiLogin, PersistentLoginAlreadyLoggedInCountsAsSuccess) {
    Lab lab;
    lab.sim.script(ops::kPersistentLogin, {0xEFFF003F});
    std::wstring message;
    EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, L"", L"", message), 0u);
    EXPECT_TRUE(lab.traces.contains(L"login succeeded", 2));
}

// The login itself succeeds here, and only the persistent one is refused. The caller gets the
// status of the persistent login, with the same message form as for a failed login.
TEST(IscsiLogin, FailedPersistenceFailsTheLogin) {
    Lab lab;
    lab.sim.script(ops::kPersistentLogin, {0xEFFF0002});
    std::wstring message;
    EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, L"", L"", message), 0xEFFF0002u);
    EXPECT_TRUE(message.starts_with(L"Login target failed: (0xefff0002) Login failed.")) << message;
}

TEST(IscsiLogin, LoginOptions) {
    struct Case {
        std::wstring user, secret;
        uint32_t info, auth;
        std::string sentUser;
        size_t secretLength;
    };
    // Giving credentials adds 0x60 to the information flags, 0x87 becoming 0xE7, and sets the
    // authentication type to 1. Lengths count UTF-8 bytes, not characters: the last secret has 11
    // characters, five of them taking two bytes, which makes 16.
    const Case cases[] = {
        {L"", L"", 0x87, 0, "", 0},
        {L"host1", L"sim-secret-12", 0xE7, 1, "host1", 13},
        {L"h\u00F6st", L"s\u00E9cret-\u00E9\u00E9\u00E9\u00E9", 0xE7, 1, "h\xC3\xB6st", 16},
    };
    for (const Case& c : cases) {
        IscsiLoginSettings s(c.user, c.secret);
        ASSERT_TRUE(s.usable());
        const auto& o = s.options();
        EXPECT_EQ(o.version, 0u);
        EXPECT_EQ(o.informationSpecified, c.info);
        EXPECT_EQ(o.loginFlags, 0u);
        EXPECT_EQ(o.authType, c.auth);
        EXPECT_EQ(o.headerDigest, 0u);
        EXPECT_EQ(o.dataDigest, 0u);
        EXPECT_EQ(o.maximumConnections, 4u);
        // Built from pointer and length, so a wrong length shows up as a different string. The
        // empty literal stands in when there is no user name, as a null pointer must not reach the
        // string constructor.
        EXPECT_EQ(std::string(o.username ? o.username : "", o.usernameLength), c.sentUser);
        EXPECT_EQ(o.passwordLength, c.secretLength);
        EXPECT_EQ(o.password == nullptr, c.secretLength == 0);
    }
}

TEST(IscsiLogin, ChapReachesTheTarget) {
    // Starts without the default target, so that the only entry under this name is the one that
    // demands credentials.
    Lab lab(false);
    lab.sim.addTarget({kTarget, L"192.0.2.50", 3260, true, std::string("host1"), std::string("sim-secret-12")});
    std::wstring message;
    EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, L"host1", L"sim-secret-12", message), 0u);
    EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, L"host1", L"wrong-secret", message), kAuthFail);
    // Covers the traces of both logins, so neither the accepted secret nor the refused one may
    // appear in any line.
    for (const auto& line : lab.traces.messages()) {
        EXPECT_EQ(line.find(L"sim-secret-12"), std::wstring::npos) << line;
        EXPECT_EQ(line.find(L"wrong-secret"), std::wstring::npos) << line;
    }
}

// Credentials that cannot be passed as given fail the login: it is never
// made without the authentication the caller asked for.
TEST(IscsiLogin, UnusableCredentialsRefuseTheLogin) {
    struct Case {
        const char* name;
        std::wstring user, secret;
        const wchar_t* names;  // the field the message names
    };
    const std::wstring longSecret(256, L's');
    // The limit applies to the encoded bytes: 128 characters of two bytes each make 256, one too
    // many. A lone surrogate has no UTF-8 form. The secret with the NUL is given its length of 12,
    // as the constructor would otherwise stop after "sec".
    const Case cases[] = {
        {"secret over 255 bytes", L"host1", longSecret, L"the CHAP secret"},
        {"secret over 255 bytes once encoded", L"host1", std::wstring(128, L'\u00E9'), L"the CHAP secret"},
        {"user name over 255 bytes", std::wstring(300, L'u'), L"secret-1234", L"the CHAP user name"},
        {"user name with a lone surrogate", std::wstring(L"ab") + wchar_t(0xD800), L"secret-1234", L"the CHAP user name"},
        {"secret with a NUL", L"host1", std::wstring(L"sec\0ret-1234", 12), L"the CHAP secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lab lab;
        std::wstring message;
        EXPECT_EQ(lab.mgr.DoISCSILogin(kTarget, c.user, c.secret, message), 0x80070057u);
        // The refusal comes before the initiator is called at all, so there is neither a login nor
        // a retry.
        EXPECT_TRUE(lab.sim.calls().empty());
        // Unlike other failures, the message names the field first and has the code at its end.
        EXPECT_TRUE(message.starts_with(std::wstring(L"Login target failed: ") + c.names)) << message;
        EXPECT_TRUE(message.ends_with(L"(0x80070057)")) << message;
        // The message may name the field but must not quote the secret. These are the secret of
        // the user name rows and the 256-character one.
        EXPECT_EQ(message.find(L"secret-1234"), std::wstring::npos);
        EXPECT_EQ(message.find(longSecret), std::wstring::npos);
    }
    // 255 bytes is the most that fits.
    IscsiLoginSettings fits(L"host1", std::wstring(255, L's'));
    // The accepted side of the limit, next to the 256 bytes refused above.
    EXPECT_TRUE(fits.usable());
    EXPECT_EQ(fits.options().passwordLength, 255u);
}

}  // namespace
