// The host API functions on the simulated host: each function's code and
// message for its arguments and for what the host answers, the exception
// codes when the host component cannot be had, the iSCSI precondition of the
// adapter and HBA listings, the administrator check, the restart, and the
// traces (the password never among them).
#include "tests/host/HostApiFixture.h"
#include "platform/SimIscsi.h"

namespace {

using namespace kto::test;
using nlohmann::json;
namespace fs = std::filesystem;

// Two conventions of code share this table. The yes/no questions give 1 for yes and 0 for no,
// while the install and configure calls give 0 for success and 1 for failure, so a 1 means
// opposite things in the "mpio installed" and "install mpio fails" rows. In the failing rows that
// check a text, the provider's own error reaches the caller's message. The refused arguments give
// codes from 10000 up.
TEST_F(HostApi, AnswersAndCodesFollowTheHost) {
    struct Case {
        const char* name;
        // What the host component answers in this row. A bare value is the answer alone, and an
        // object with "answer" and "error" adds the text of a refusal. An empty object leaves the
        // defaults: the "reachable" row gives no ping answer and still expects 1.
        json provider;
        Call fn;
        int32_t code;
        const wchar_t* message;  // null: not checked
    } cases[] = {
        {"reachable", json::object(), call([](auto& m) { return _IsPingable(L"10.50.0.20", m); }), 1, L""},
        {"unreachable", {{"ping", {{"*", false}}}}, call([](auto& m) { return _IsPingable(L"10.50.0.99", m); }), 0,
         L"Request timed out."},
        {"admin yes", {{"adminRights", true}}, call(_IsAdminRightsAvailable), 1, L""},
        {"admin no", {{"adminRights", {{"answer", false}, {"error", "not root"}}}}, call(_IsAdminRightsAvailable), 0,
         L"not root"},
        {"iscsi running", {{"iscsiRunning", true}}, call(_IsISCSIConfigured), 1, L""},
        {"iscsi stopped", {{"iscsiRunning", {{"answer", false}, {"error", "iscsid is not running"}}}},
         call(_IsISCSIConfigured), 0, L"iscsid is not running"},
        {"install iscsi", {{"installIscsi", true}, {"iscsiRunning", true}}, call(_InstalliSCSI), 0, L""},
        {"install iscsi fails", {{"installIscsi", {{"answer", false}, {"error", "no systemd"}}}}, call(_InstalliSCSI),
         1, L"no systemd"},
        {"mpio installed", {{"mpioInstalled", true}}, call(_IsMSMPIOInstalled), 1, L""},
        {"mpio missing", {{"mpioInstalled", false}}, call(_IsMSMPIOInstalled), 0, nullptr},
        {"mpio installable", json::object(), call(_SupportsInstallingMPIO), 1, L""},
        {"install mpio", {{"installMpio", true}}, call(_InstallMPIO), 0, L""},
        {"install mpio fails", {{"installMpio", {{"answer", false}, {"error", "no package manager"}}}},
         call(_InstallMPIO), 1, L"no package manager"},
        {"configure mpio", {{"configureMpio", true}},
         call([](auto& m) { return _ConfigureMPIO(L"iqn.2026-12.test.array:t0", 2, m); }), 0, L""},
        {"setup supported", {{"setupSupported", true}}, call(_IsSetupSupported), 1, L""},
        {"setup unsupported", {{"setupSupported", false}}, call(_IsSetupSupported), 0, L""},
        {"empty portal (quick)", json::object(), call([](auto& m) { return _QuickConnectTarget(L"", m); }), 10004,
         L"iSCSI Target Portal Address cannot be empty."},
        {"empty portal (connect)", json::object(),
         call([](auto& m) {
             // The portal address is refused even with no adapters in the list, so the empty list
             // does not change the code.
             HostAdapterList none;
             return _ConnectTarget(none, L"", m);
         }),
         10004, L"iSCSI Target Portal Address cannot be empty."},
        {"empty target name", json::object(), call([](auto& m) { return _LoginTarget(L"", L"10.50.0.20", L"", L"", m); }),
         10002, L"iSCSI Target Name cannot be empty."},
        {"empty host info", json::object(), call([](auto& m) { return _GetHostInfo(nullptr, m); }), 10010,
         L"Exception occurred while fetching the HostInfo."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The named local keeps this row's answers in place until the call has run, and it goes at
        // the end of the iteration, before the next row sets up its own.
        auto guard = provider(c.provider);
        const Outcome o = c.fn();
        EXPECT_EQ(o.code, c.code);
        // The "mpio missing" row has a null message, so there the code alone is checked. An empty
        // string is different: it demands that no text came back.
        if (c.message) {
            EXPECT_EQ(o.message, c.message);
        }
    }
}

TEST_F(HostApi, EveryFunctionGivesItsExceptionCodeWithoutTheComponent) {
    // An empty entry under the provider's ProgID leaves nothing to create for the length of this
    // test. Each function has a code of its own for that failure, which tells the caller which
    // operation failed.
    kto::com::ScopedClassEntry gone(kto::com::kHostProviderProgId, {});
    struct Case {
        const char* name;
        Call fn;
        int32_t code;
    } cases[] = {
        {"_IsPingable", call([](auto& m) { return _IsPingable(L"10.50.0.20", m); }), 10018},
        {"_IsPingableFrom",
         call([](auto& m) {
             // The adapter is IPv4 (family 2) because IPv6 ones are not asked, and this row needs
             // something to ask the component about.
             HostAdapterList a{adapter(L"10.50.0.11", 2)};
             return _IsPingableFrom(a, L"10.50.0.20", m);
         }),
         10018},
        {"_IsAdminRightsAvailable", call(_IsAdminRightsAvailable), 10007},
        {"_GetHostInfo", call([](auto& m) { return _GetHostInfo(std::make_shared<CKTOHostInfo>(), m); }), 10010},
        {"_IsISCSIConfigured", call(_IsISCSIConfigured), 10011},
        {"_InstalliSCSI", call(_InstalliSCSI), 10012},
        {"_SupportsInstallingMPIO", call(_SupportsInstallingMPIO), 10013},
        {"_IsMSMPIOInstalled", call(_IsMSMPIOInstalled), 10014},
        {"_InstallMPIO", call(_InstallMPIO), 10015},
        {"_ConfigureMPIO", call([](auto& m) { return _ConfigureMPIO(L"t", 1, m); }), 10016},
        {"_Is32BitOs", call(_Is32BitOs), 10027},
        {"_IsSetupSupported", call(_IsSetupSupported), 10029},
        {"_GetHotFixes",
         call([](auto& m) {
             HostHotFixList l;
             return _GetHotFixes(l, L"", m);
         }),
         10008},
        {"_GetBlackListedDrivers",
         call([](auto& m) {
             HostDriverList l;
             return _GetBlackListedDrivers(l, L"", m);
         }),
         10009},
        {"_GetBestPracticeRunResults",
         call([](auto& m) {
             BestPracticeList l;
             return _GetBestPracticeRunResults(l, L"", m, true);
         }),
         10023},
        {"_ApplyHostBestPractices",
         call([](auto& m) {
             BestPracticeList l;
             return _ApplyHostBestPractices(l, m, true);
         }),
         10024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kto::test::TraceCapture traces;
        const Outcome o = c.fn();
        EXPECT_EQ(o.code, c.code);
        // The expected text is looked up from the code, so the row fails if a function pairs its
        // code with another function's text.
        EXPECT_EQ(o.message, hostErrorText(c.code));
        EXPECT_TRUE(traces.contains(hostErrorText(c.code), 1));
    }
}

// Apart from the one empty argument, each call gets usable values, so the code can come from that
// argument alone. The exact list of traces then shows that no later step wrote a line, and that
// the password passed to the login is in neither of its lines.
TEST_F(HostApi, ArgumentChecksComeBeforeAnyWorker) {
    auto guard = provider(json::object());
    kto::test::TraceCapture traces;
    std::wstring m;
    HostAdapterList adapters{adapter(L"10.50.0.11", 2)};
    EXPECT_EQ(_ConnectTarget(adapters, L"", m), 10004);
    EXPECT_EQ(_LoginTarget(L"", L"10.50.0.20", L"u1", L"S3cret-Pass-99", m), 10002);
    // The entry line and the refusal only: nothing was asked of the initiator.
    EXPECT_EQ(traces.messages(), (std::vector<std::wstring>{
                                     L"Attempting connect to the TargetPortal: ",
                                     L"iSCSI Target Portal Address cannot be empty.",
                                     L"Attempting to login to the Target: , Address: 10.50.0.20, UserName: u1",
                                     L"iSCSI Target Name cannot be empty.",
                                 }));
    // A ping answered with yes sets this flag, so false here means that the refused connect did
    // not mark the adapter reachable.
    EXPECT_FALSE(adapters[0]->isPingable());
}

// The listing asks whether the service runs, tries to start it on a no, and reads the adapters
// only once that has worked. In "started" the answers are used in turn: the first check gets
// false, the start succeeds, and the next question gets true, so both adapters are listed with
// code 0. In "cannot start" the listing ends with the installer's code, 10012, and no adapters.
TEST_F(HostApi, AdapterListingStartsTheIscsiServiceFirst) {
    struct Case {
        const char* name;
        json provider;
        int32_t code;
        size_t adapters;
        // Lines that must be among the traces. An empty list asserts nothing, so the "running" row
        // does not show that the start line is absent.
        std::vector<std::wstring> traced;
    } cases[] = {
        {"running", {{"iscsiRunning", true}}, 0, 2, {}},
        {"started", {{"iscsiRunning", {{"answers", json::array({false, true})}}}, {"installIscsi", true}}, 0, 2,
         {L"iSCSI service not started. Start it."}},
        {"cannot start",
         {{"iscsiRunning", false}, {"installIscsi", {{"answer", false}, {"error", "no systemd here"}}}},
         10012,
         0,
         {L"iSCSI service not started. Start it.", L"Failed to start iSCSI service: no systemd here"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto guard = provider(c.provider);
        kto::test::TraceCapture traces;
        HostAdapterList adapters;
        std::wstring m;
        EXPECT_EQ(_GetHostAdapters(adapters, m), c.code);
        EXPECT_EQ(adapters.size(), c.adapters);
        // The caller gets the fixed text for 10012. The reason, "no systemd here", goes to the
        // trace, which the loop below checks.
        if (c.code == 10012) {
            EXPECT_EQ(m, L"Exception occurred while installing iSCSI.");
        }
        for (const auto& line : c.traced) EXPECT_TRUE(traces.contains(line)) << std::string(line.begin(), line.end());
    }
}

TEST_F(HostApi, AdapterListingFailureOfTheInitiatorIsItsException) {
    // The process keeps the initiator it chose first, so this case installs its own.
    kto::platform::SimIscsi failing;
    // One scripted failure for the call that the listing uses to read the adapters.
    failing.script("reportInitiatorPortals", {0x80004005u});
    // Declared after the simulated initiator, so it is destroyed first and the backend is switched
    // back while that object still exists.
    kto::platform::ScopedBackend<kto::platform::Iscsi> initiator(failing, kto::platform::setIscsiInitiator);
    // The service counts as running, so the listing gets past its precondition and reaches the
    // failing initiator.
    auto guard = provider({{"iscsiRunning", true}});
    kto::test::TraceCapture traces;
    HostAdapterList adapters;
    std::wstring m;
    // The initiator's own status is not passed on: the caller sees the listing's exception code
    // and its fixed text.
    EXPECT_EQ(_GetHostAdapters(adapters, m), 10025);
    EXPECT_EQ(m, L"Exception occurred while retrieving host adapters.");
    EXPECT_TRUE(traces.contains(L"Exception occurred while fetching the host adapters", 1));
}

// Three adapters go in and two come out. Just one of the two iSCSI spellings is dropped, so the
// type is compared with regard to case: "ISCSI" is the initiator itself and "iscsi" stays in the
// list.
TEST_F(HostApi, HbaListingSkipsTheIscsiInitiatorItself) {
    auto guard = provider({{"iscsiRunning", true},
                           {"hbas", {{"items", json::array({json::array({"FC", "host3", "FC HBA"}),
                                                            json::array({"ISCSI", "host4", "iSCSI"}),
                                                            json::array({"iscsi", "host5", "lower case"})})}}}});
    HostHbaList hbas;
    std::wstring m;
    // The listing must succeed before the count means anything, hence the assertion that ends the
    // test and prints the message.
    ASSERT_EQ(_GetHostHBAs(hbas, m), 0) << std::string(m.begin(), m.end());
    ASSERT_EQ(hbas.size(), 2u);
}

TEST_F(HostApi, PingFromAsksEachIpv4AdapterAndSkipsEmptyOnes) {
    // Each key is the adapter's address, a space and the target's address, so the two IPv4
    // adapters can get different answers for the same target.
    auto guard = provider({{"pingFrom", {{"10.50.0.11 10.50.0.20", true}, {"10.50.0.12 10.50.0.20", false}}}});
    // The positions matter to the checks below: 0 is answered yes, 1 is IPv6 (family 23), 2 is
    // empty and 3 is answered no.
    HostAdapterList adapters{adapter(L"10.50.0.11", 2), adapter(L"fd00:50::11", 23), nullptr,
                             adapter(L"10.50.0.12", 2)};
    kto::test::TraceCapture traces;
    std::wstring m;
    // The code says that the round was completed, not that the target was reached: it is 0
    // although one adapter got a no. The results are in each adapter's flag.
    EXPECT_EQ(_IsPingableFrom(adapters, L"10.50.0.20", m), 0);
    EXPECT_TRUE(adapters[0]->isPingable());
    // False here means not asked, while for adapter 3 it means asked and answered no. The flag
    // does not tell the two apart.
    EXPECT_FALSE(adapters[1]->isPingable());
    EXPECT_FALSE(adapters[3]->isPingable());
    EXPECT_TRUE(traces.contains(L"NULL HostAdapter found", 1));

    // IPv6 adapters alone: nothing asked, nothing changed.
    HostAdapterList v6{adapter(L"fd00:50::11", 23)};
    EXPECT_EQ(_IsPingableFrom(v6, L"10.50.0.20", m), 0);
    EXPECT_FALSE(v6[0]->isPingable());
}

TEST_F(HostApi, MultipathConnectSkipsEmptyAdapters) {
    auto guard = provider(json::object());
    // Empty entries stand on both sides of the real one, so the loop has to go on after a skip and
    // also cope with one at the end.
    HostAdapterList adapters{nullptr, adapter(L"10.50.0.11", 2), nullptr};
    kto::test::TraceCapture traces;
    std::wstring m;
    // The profile's target wants CHAP, which a quick connect never sends.
    EXPECT_EQ(_ConnectTarget(adapters, L"10.50.0.20", m), static_cast<int32_t>(0xEFFF0009u))
        << std::string(m.begin(), m.end());
    size_t skipped = 0;
    // Each match adds 1. Counting instead of searching shows that each of the two empty entries is
    // reported once, not again in a later pass.
    for (const auto& line : traces.messages(1)) skipped += line == L"NULL HostAdapter found";
    EXPECT_EQ(skipped, 2u);
    EXPECT_EQ(adapters.size(), 3u);  // the caller's list is left as it was
}

TEST_F(HostApi, LoginNeverTracesThePassword) {
    auto guard = provider(json::object());
    // The trace level is shared by the process, so it is kept here and put back straight after the
    // two logins, before any check is made.
    const uint32_t level = arvTrace().level;
    arvTrace().level = 3;  // detail lines too
    kto::test::TraceCapture traces;
    std::wstring m;
    // The first password is accepted and the second is refused, so both the success path and the
    // error path write their traces before the search.
    const int32_t ok = _LoginTarget(L"iqn.2026-12.test.array:t0", L"10.50.0.20", L"u1", L"S3cret-Pass-99", m);
    const int32_t refused = _LoginTarget(L"iqn.2026-12.test.array:t0", L"10.50.0.20", L"u1", L"Wrong-Pass-42", m);
    arvTrace().level = level;
    EXPECT_EQ(ok, 0) << std::string(m.begin(), m.end());
    EXPECT_NE(refused, 0);
    // Without this line the search below could pass on an empty capture. It shows that the login
    // was traced, user name included.
    EXPECT_TRUE(traces.contains(L"Attempting to login to the Target: iqn.2026-12.test.array:t0, Address: 10.50.0.20, "
                                L"UserName: u1",
                                2));
    for (const auto& line : traces.messages()) {
        EXPECT_EQ(line.find(L"S3cret-Pass-99"), std::wstring::npos) << std::string(line.begin(), line.end());
        EXPECT_EQ(line.find(L"Wrong-Pass-42"), std::wstring::npos) << std::string(line.begin(), line.end());
    }
}

// The caller makes the object and the function fills that same one. An empty domain is a valid
// answer and does not turn the call into a failure.
TEST_F(HostApi, HostInfoFillsTheObjectInPlace) {
    auto guard = provider({{"hostName", "api-host"}, {"domain", ""}});
    auto info = std::make_shared<CKTOHostInfo>();
    std::wstring m;
    ASSERT_EQ(_GetHostInfo(info, m), 0) << std::string(m.begin(), m.end());
    EXPECT_EQ(info->getHostName(), L"api-host");
    EXPECT_EQ(info->getHostDomain(), L"");
    EXPECT_EQ(info->getOsFamily(), L"Linux");
    // The provider answers above hold no initiator name, so this value comes from the fixture's
    // setup.
    EXPECT_EQ(info->getInitiatorName(), L"iqn.2026-12.test.host:api");
}

TEST_F(HostApi, BitnessComesFromTheMachine) {
    auto guard = provider(json::object());
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    const std::string machine = u.machine;
    // The expected value is worked out from the running machine, so the test holds on different
    // hosts. "i686" has four characters, starts with 'i' and ends in "86", which gives 1; "x86_64"
    // has six and gives 0.
    const bool x86 = machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86";
    std::wstring m;
    EXPECT_EQ(_Is32BitOs(m), x86 ? 1 : 0);
}

TEST_F(HostApi, RestartGoesToTheRecorderWithTheSystemsTexts) {
    struct Case {
        // JSON for the simulated power layer, wrapped below into the profile, for example
        // {"power": {"rightError": 1}}.
        const char* power;
        int32_t code;
        const wchar_t* message;
        // The prefix of the traced line names the step that failed. The returned code and message
        // carry the system error alone, so the trace is where the two steps can be told apart.
        const wchar_t* traced;
    } cases[] = {
        {R"({})", 0, L"", nullptr},
        {R"({"rightError": 1})", 1, L"Operation not permitted",
         L"AdjustTokenPrivileges: ErrorCode: 1, ErrorMsg: Operation not permitted"},
        {R"({"restartError": 16})", 16, L"Device or resource busy",
         L"ExitWindowsEx: ErrorCode: 16, ErrorMsg: Device or resource busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power);
        writeProfile(std::string(R"({"power": )") + c.power + "}");
        kto::test::TraceCapture traces;
        std::wstring m;
        EXPECT_EQ(_RestartHost(m), c.code);
        EXPECT_EQ(m, c.message);
        // The entry line is expected in the failing rows too, since it is written before either
        // step is tried.
        EXPECT_TRUE(traces.contains(L"Restarting the host.", 2));
        if (c.traced) {
            EXPECT_TRUE(traces.contains(c.traced, 1));
        }
    }
}

// Initialisation belongs to a thread, so a fresh one is used: the state seen there can only come
// from the call itself.
TEST_F(HostApi, DummyLeavesTheThreadInitialised) {
    bool initialised = false;
    int32_t code = -1;
    std::thread t([&] {
        code = _Dummy();
        initialised = kto::com::initializedOnThisThread();
        // Balances the initialisation that the call leaves behind, and has to run on the same
        // thread. The state is read one line earlier for that reason.
        kto::com::uninitialize();
    });
    // The join orders the thread's writes before the reads below, so the two plain variables need
    // no lock.
    t.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(initialised);
}

}  // namespace

namespace {

// This machine as the Linux provider sees it: without systemd nothing can
// start iscsid, so the adapter listing refuses with 10012 — the true answer.
TEST(HostApiOnThisMachine, AdapterListingWithoutAnIscsiServiceIs10012) {
    ::unsetenv("KTO_HOST_PROFILE");
    // The profile has to be read again after the variable is gone, or the answers would still be
    // those of the simulated host.
    kto::platform::reloadHostProfile();
    // The expected code depends on the machine. Where systemd could start the service, or iscsid
    // already runs, the listing may rightly succeed, so the test is skipped instead of failed.
    if (fs::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here: the service could be started";
    if (fs::exists("/run/iscsid.pid") || fs::exists("/run/iscsid.sock")) GTEST_SKIP() << "iscsid runs here";
    kto::test::TraceCapture traces;
    HostAdapterList adapters;
    std::wstring m;
    EXPECT_EQ(_GetHostAdapters(adapters, m), 10012);
    EXPECT_EQ(m, L"Exception occurred while installing iSCSI.");
    EXPECT_TRUE(adapters.empty());
    EXPECT_TRUE(traces.contains(L"iSCSI service not started. Start it.", 2));
}

}  // namespace
