// What the host API functions trace: every function's entry line, at level
// 2 under its own name, before anything else it traces; and the exception
// code and text of the functions over the iSCSI initiator when the
// initiator throws something that is no standard exception; a restart that
// throws is -1 with the system's text of the error left behind.
#include <cerrno>

#include "platform/Iscsi.h"
#include "platform/Power.h"
#include "tests/host/HostApiFixture.h"

namespace {

using namespace kto::test;

// Yes to each provider question named here, so the functions get past their checks and do further
// work. That gives the entry-line test later traces to be confused by, and leaves the initiator as
// the source of failure in the test with the throwing one.
constexpr const char* kEverythingYes = R"({"adminRights": true, "iscsiRunning": true, "installIscsi": true,
  "mpioInstalled": true, "installMpio": true, "configureMpio": true, "setupSupported": true})";

TEST_F(HostApi, EveryFunctionFirstTracesItsEntry) {
    auto guard = provider(json::parse(kEverythingYes));
    struct Case {
        const wchar_t* function;
        const wchar_t* entry;
        // Returns nothing because codes and messages do not matter here: several rows fail after
        // their entry line. It also lets the _Dummy row use a plain lambda without a message
        // argument.
        std::function<void()> run;
    } cases[] = {
        {L"_IsPingable", L"Attempting to ping: 10.50.0.20", call([](auto& m) { return _IsPingable(L"10.50.0.20", m); })},
        {L"_IsPingableFrom", L"Attempting to ping: 10.50.0.21", call([](auto& m) {
             // Both ping functions use the same wording, so this row takes .21 instead of .20 and
             // the address shows which call wrote the line.
             HostAdapterList a{adapter(L"10.50.0.11", 2)};
             return _IsPingableFrom(a, L"10.50.0.21", m);
         })},
        {L"_AddIscsiTargetPortal", L"Adding iSCSI Target portal: 10.50.0.30, Port: 3261",
         call([](auto& m) { return _AddIscsiTargetPortal(L"10.50.0.30", 3261, m); })},
        {L"_GetInitiatorName", L"Fetching iSCSI InitiatorName.", call([](auto& m) {
             std::wstring name;
             return _GetInitiatorName(name, m);
         })},
        {L"_QuickConnectTarget", L"Attempting connect to the TargetPortal: 10.50.0.20",
         call([](auto& m) { return _QuickConnectTarget(L"10.50.0.20", m); })},
        {L"_ConnectTarget", L"Attempting connect to the TargetPortal: 10.50.0.20", call([](auto& m) {
             HostAdapterList a{adapter(L"10.50.0.11", 2)};
             return _ConnectTarget(a, L"10.50.0.20", m);
         })},
        {L"_LoginTarget", L"Attempting to login to the Target: iqn.2026-12.test.array:t0, Address: 10.50.0.20, UserName: u1",
         call([](auto& m) { return _LoginTarget(L"iqn.2026-12.test.array:t0", L"10.50.0.20", L"u1", L"S3cret-Pass-99", m); })},
        {L"_GetTargetPortals", L"Fetching TargetPortals for this host.", call([](auto& m) {
             HostTargetPortalList l;
             return _GetTargetPortals(l, m);
         })},
        {L"_GetHostAdapters", L"Fetching host adapter information", call([](auto& m) {
             HostAdapterList l;
             return _GetHostAdapters(l, m);
         })},
        {L"_GetHostHBAs", L"Fetching Host HBAs.", call([](auto& m) {
             HostHbaList l;
             return _GetHostHBAs(l, m);
         })},
        {L"_IsAdminRightsAvailable", L"Checking if Admin access is available.", call(_IsAdminRightsAvailable)},
        {L"_GetHotFixes", L"Fetching hot fixes.", call([](auto& m) {
             // The file does not exist, so the function has nothing to read. The entry line must
             // be there all the same, as it comes before the file is opened.
             HostHotFixList l;
             return _GetHotFixes(l, L"/nonexistent/bp.xml", m);
         })},
        {L"_GetBlackListedDrivers", L"Fetching black listed drivers from XML: /nonexistent/bp.xml", call([](auto& m) {
             HostDriverList l;
             return _GetBlackListedDrivers(l, L"/nonexistent/bp.xml", m);
         })},
        {L"_GetHostInfo", L"Fetching HostInfo",
         call([](auto& m) { return _GetHostInfo(std::make_shared<CKTOHostInfo>(), m); })},
        {L"_IsISCSIConfigured", L"Checking if iSCSI is installed.", call(_IsISCSIConfigured)},
        {L"_InstalliSCSI", L"Installing iSCSI.", call(_InstalliSCSI)},
        {L"_IsMSMPIOInstalled", L"Checking if MPIO is installed.", call(_IsMSMPIOInstalled)},
        {L"_SupportsInstallingMPIO", L"Checking if MPIO can be installed.", call(_SupportsInstallingMPIO)},
        {L"_InstallMPIO", L"Installing MPIO.", call(_InstallMPIO)},
        {L"_ConfigureMPIO", L"Attempting to configure MPIO for Target: iqn.2026-12.test.array:t0 with Policy: 4",
         call([](auto& m) { return _ConfigureMPIO(L"iqn.2026-12.test.array:t0", 4, m); })},
        {L"_GetBestPracticeRunResults", L"Running BestPractices from file: /nonexistent/bp.xml", call([](auto& m) {
             BestPracticeList l;
             return _GetBestPracticeRunResults(l, L"/nonexistent/bp.xml", m, true);
         })},
        {L"_ApplyHostBestPractices", L"Applying Host BestPractices. Count: 3", call([](auto& m) {
             // Three default entries are enough, since the entry line reports the size of the list
             // and not its contents.
             BestPracticeList l(3);
             return _ApplyHostBestPractices(l, m, false);
         })},
        {L"_RestartHost", L"Restarting the host.", call(_RestartHost)},
        {L"_Is32BitOs", L"Checking OS Bitness.", call(_Is32BitOs)},
        {L"_IsSetupSupported", L"Checking if Host Setup is supported.", call(_IsSetupSupported)},
        {L"_Dummy", L"Fetching Host HBAs.", [] {
             // The call leaves its thread initialised, so it gets one of its own and undoes that
             // there. The join comes before the traces are read, and the capture has to see lines
             // from this thread too. The text equals that of _GetHostHBAs, so the function name is
             // what tells these two rows apart.
             std::thread t([] {
                 _Dummy();
                 kto::com::uninitialize();
             });
             t.join();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function, c.function + std::wcslen(c.function)));
        // A new capture for each row, so the first line in it belongs to this call and not to the
        // one before.
        TraceCapture traces;
        c.run();
        const auto lines = traces.lines();
        // Stops the test before lines[0] is read from an empty list.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].level, 2);
        EXPECT_EQ(lines[0].function, c.function);
        EXPECT_EQ(lines[0].message, c.entry);
    }
}

// An initiator whose every operation throws a value of no standard type.
class ThrowingIscsi final : public kto::platform::Iscsi {
public:
    // An int passes by a handler for std::exception, so only a catch-all can turn it into the
    // function's code. Were that missing, the exception would leave the function and the row would
    // fail.
    uint32_t reportSendTargetPortals(uint32_t&, kto::platform::IscsiTargetPortalInfo*) override { throw 7; }
    uint32_t addSendTargetPortal(uint32_t, const kto::platform::IscsiTargetPortal&,
                                 const kto::platform::IscsiLoginOptions*) override {
        throw 7;
    }
    uint32_t getInitiatorNodeName(wchar_t*) override { throw 7; }
    uint32_t reportTargets(bool, uint32_t&, wchar_t*) override { throw 7; }
    uint32_t getTargetDiscoveryMechanisms(const std::wstring&, uint32_t&, wchar_t*) override { throw 7; }
    uint32_t getTargetPortalGroups(const std::wstring&, const std::wstring&, uint32_t&,
                                   kto::platform::IscsiTargetPortalGroup*) override {
        throw 7;
    }
    uint32_t loginTarget(const std::wstring&, bool, uint32_t, const kto::platform::IscsiTargetPortal*,
                         const kto::platform::IscsiLoginOptions*, bool, kto::platform::IscsiSessionId&,
                         kto::platform::IscsiConnectionId&) override {
        throw 7;
    }
    uint32_t getSessionList(uint32_t&, uint32_t&, kto::platform::IscsiSessionInfo*) override { throw 7; }
    uint32_t addConnection(const kto::platform::IscsiSessionId&, uint32_t, const kto::platform::IscsiTargetPortal*,
                           const kto::platform::IscsiLoginOptions*, kto::platform::IscsiConnectionId&) override {
        throw 7;
    }
    uint32_t reportInitiatorPortals(std::vector<kto::platform::IscsiInitiatorPortal>&) override { throw 7; }
};

TEST_F(HostApi, IscsiFunctionsGiveTheirExceptionCodeWhenTheInitiatorThrows) {
    // Declared before the scoped backend, so it outlives the time in which the functions can reach
    // it.
    ThrowingIscsi throwing;
    kto::platform::ScopedBackend<kto::platform::Iscsi> initiator(throwing, kto::platform::setIscsiInitiator);
    auto guard = provider(json::parse(kEverythingYes));
    struct Case {
        const char* name;
        // The arguments have to pass the functions' own checks, or an argument code would hide the
        // one wanted here. The login row therefore names a target, since an empty name gives
        // 10002; its empty address is accepted and the call goes on to the initiator, which gives
        // 10003.
        Call fn;
        int32_t code;
    } cases[] = {
        {"_AddIscsiTargetPortal", call([](auto& m) { return _AddIscsiTargetPortal(L"10.50.0.30", 3260, m); }), 10000},
        {"_GetInitiatorName", call([](auto& m) {
             std::wstring name;
             return _GetInitiatorName(name, m);
         }),
         10001},
        {"_LoginTarget", call([](auto& m) { return _LoginTarget(L"iqn.2026-12.test.array:t0", L"", L"", L"", m); }),
         10003},
        {"_QuickConnectTarget", call([](auto& m) { return _QuickConnectTarget(L"10.50.0.20", m); }), 10005},
        {"_ConnectTarget", call([](auto& m) {
             // The connect over adapters and the quick connect share the exception code 10005, so
             // the code alone does not tell a caller which of them failed.
             HostAdapterList a{adapter(L"10.50.0.11", 2)};
             return _ConnectTarget(a, L"10.50.0.20", m);
         }),
         10005},
        {"_GetTargetPortals", call([](auto& m) {
             HostTargetPortalList l;
             return _GetTargetPortals(l, m);
         }),
         10017},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture traces;
        const Outcome o = c.fn();
        EXPECT_EQ(o.code, c.code);
        // The thrown value carries no text, so the message has to come from the table for the
        // code.
        EXPECT_EQ(o.message, hostErrorText(c.code));
        EXPECT_TRUE(traces.contains(hostErrorText(c.code), 1));
    }
}

// A restart layer that fails with an exception after setting errno.
class ThrowingPower final : public kto::platform::Power {
public:
    int restartRight(std::string&) override {
        // Set just before the throw because errno is the only description of the failure left to
        // the caller. EIO is 5 on Linux, which is the number and text expected in the trace.
        errno = EIO;
        throw 7;
    }
    // Reports success, so a restart that went on after the failed first step would end with 0 and
    // the test would notice.
    int restart(std::string&) override { return 0; }
};

TEST_F(HostApi, RestartThatThrowsIsMinusOneWithTheSystemsText) {
    ThrowingPower throwing;
    kto::platform::ScopedBackend<kto::platform::Power> power(throwing, kto::platform::setPower);
    TraceCapture traces;
    std::wstring m;
    // A failure that the power layer returns comes back as its positive error number, such as 1 or
    // 16. An exception gives -1, so the two kinds stay apart, and the error number is found in the
    // trace.
    EXPECT_EQ(_RestartHost(m), -1);
    EXPECT_EQ(m, L"Input/output error");
    EXPECT_TRUE(traces.contains(
        L"Exception occurred while restarting the host: ErrorCode: 5, ErrorMsg: Input/output error", 1));
}

// The service check's exception code is no "not running": the listing goes
// on without trying to start the service.
TEST_F(HostApi, AdapterListingGoesOnWhenTheServiceCheckThrows) {
    // With no component to create, the service check gives 10011 instead of 0 or 1. Just a 0
    // counts as "not running", so the listing skips the start and carries on.
    kto::com::ScopedClassEntry gone(kto::com::kHostProviderProgId, {});
    TraceCapture traces;
    HostAdapterList adapters;
    std::wstring m;
    EXPECT_EQ(_GetHostAdapters(adapters, m), 0);
    // The adapters come from the initiator and not from the missing component, so both are still
    // listed.
    EXPECT_EQ(adapters.size(), 2u);
    // The failed check still leaves its error in the trace, although the listing itself returns 0.
    // The trace is where a maintainer can see that the service state was unknown.
    EXPECT_TRUE(traces.contains(hostErrorText(10011), 1));
    EXPECT_FALSE(traces.contains(L"iSCSI service not started. Start it."));
}

}  // namespace
