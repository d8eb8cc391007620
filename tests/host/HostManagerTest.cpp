// The host manager over the sim host provider: each member's answer, code,
// message and traces; the iSCSI install's waits on the sim clock; the host
// information filled in order, also when the component fails part-way.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "host/HostMgr.h"
#include "host/component/ComRuntime.h"
#include "host/component/HostProvider.h"
#include "host/component/Registration.h"
#include "host/component/SimHostProvider.h"
#include "platform/Clock.h"
#include "platform/HostProfile.h"
#include "platform/HostSystem.h"
#include "platform/Iscsi.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/SimIscsi.h"
#include "tests/model/TraceCapture.h"

namespace {

using nlohmann::json;
namespace com = kto::com;
namespace pf = kto::platform;

// Scripts a COM failure for whichever member it is the answer to; the tests expect the code to
// come back as the text "Access is denied.".
const json kAccessDenied = {{"comError", "0x80070005"}};

// Replaces the clock, the iSCSI initiator and the registry around each test. Every guard is
// declared after the backend it refers to, so it is destroyed first, while that backend still
// exists. A test that wants a fresh call log must assign `log` before it calls manager(), because
// Initialize() runs the factory there.
class HostManager : public ::testing::Test {
protected:
    // A manager whose component answers from `section`.
    std::unique_ptr<CHostMgr> manager(json section) {
        // Ends the old registration before the new one is made. With the assignment alone the new
        // entry would be built first, and the old one's destructor would then run after the new
        // registration under the same ProgID.
        entry.reset();
        // `section` is copied into the factory, but `log` is read through `this` when the factory
        // runs, so the object gets the log that is current at that moment.
        entry = std::make_unique<com::ScopedClassEntry>(com::kHostProviderProgId, [section, this] {
            ++created;
            return com::makeHostProviderObject(com::makeSimHostProvider(section, log));
        });
        auto m = std::make_unique<CHostMgr>();
        m->Initialize();
        return m;
    }
    // The recorded identifiers in call order, so a test can compare the whole sequence and not
    // just whether a call happened.
    std::vector<com::DispId> ops() const { return log->ids(); }

    pf::SimClock clock;
    pf::ScopedBackend<pf::Clock> clockGuard{clock, &pf::setClock};
    // The node name that GetHostInfo is expected to hand back as the initiator name. It comes from
    // this backend and not from the component's section.
    pf::SimIscsi initiator{json{{"nodeName", "iqn.2024-01.example.host:sim"}}};
    pf::ScopedBackend<pf::Iscsi> initiatorGuard{initiator, &pf::setIscsiInitiator};
    pf::SimRegistry registry;
    pf::ScopedBackend<pf::Registry> registryGuard{registry, &pf::setRegistry};
    // Shared between the fixture and the providers the factory makes. It keeps growing until a
    // test replaces it.
    std::shared_ptr<com::SimCallLog> log = std::make_shared<com::SimCallLog>();
    std::unique_ptr<com::ScopedClassEntry> entry;
    // Counts factory runs, which shows whether a second Initialize() made another object.
    int created = 0;
    kto::test::TraceCapture trace;
};

// Runs one table over members with two return conventions. The bool members are cast to int, so 1
// means yes, while the install and configure members return 0 for success and 1 for failure.
// "admin yes" therefore wants 1 and "install mpio" wants 0, though both components answer true.
TEST_F(HostManager, MembersAnswerAsTheComponentDoes) {
    using Call = std::function<int(CHostMgr&, std::wstring&)>;
    const auto adapter = std::make_shared<CktoHostAdapter>(L"192.0.2.10", L"eth0", 2u, 2);
    const Call ping = [](CHostMgr& m, std::wstring& msg) { return int(m.IsPingable(L"192.0.2.50", msg)); };
    const Call pingFrom = [adapter](CHostMgr& m, std::wstring& msg) {
        return int(m.IsPingableFrom(adapter, L"192.0.2.50", msg));
    };
    const Call admin = [](CHostMgr& m, std::wstring& msg) { return int(m.IsAdminPrivilegesAvailable(msg)); };
    const Call iscsi = [](CHostMgr& m, std::wstring& msg) { return int(m.IsISCSIConfigured(msg)); };
    const Call mpio = [](CHostMgr& m, std::wstring& msg) { return int(m.IsMSMPIOInstalled(msg)); };
    const Call installMpio = [](CHostMgr& m, std::wstring& msg) { return m.InstallMPIO(msg); };
    const Call configure = [](CHostMgr& m, std::wstring& msg) { return m.ConfigureMPIO(L"KTO     Volume", 2, msg); };
    const Call setup = [](CHostMgr& m, std::wstring& msg) { return int(m.IsSetupSupported(msg)); };
    // A refusal with a reason, as opposed to a COM error: the reason reaches the message and no
    // level-1 line is expected for it.
    const json no = {{"answer", false}, {"error", "component says no"}};
    struct Case {
        const char* name;
        const char* key;
        json answer;
        Call call;
        int want;
        std::wstring message;  // "unchanged" when the member leaves it
        const wchar_t* trace;  // the level-1 line, if any
    };
    // A positive answer leaves the message alone, and so does a refused "setup no", unlike the
    // other refusals. A null error text still overwrites the message, with an empty string. For
    // "mpio COM" the number in the text is the code's distance from 0x80040200, where
    // interface-defined codes start: 0x80040205 gives #5.
    const Case cases[] = {
        {"ping yes", "ping", {{"*", {{"answer", true}, {"info", "Reply"}}}}, ping, 1, L"unchanged", nullptr},
        {"ping no", "ping", {{"*", {{"answer", false}, {"info", "Request timed out."}}}}, ping, 0,
         L"Request timed out.", nullptr},
        {"ping COM", "ping", {{"*", kAccessDenied}}, ping, 0, L"Access is denied.",
         L"COM Exception occurred while checking pingability: Access is denied."},
        {"ping from yes", "pingFrom", {{"192.0.2.10 192.0.2.50", true}}, pingFrom, 1, L"unchanged", nullptr},
        {"ping from no", "pingFrom", {{"*", {{"answer", false}, {"info", "unreachable"}}}}, pingFrom, 0,
         L"unreachable", nullptr},
        {"ping from COM", "pingFrom", {{"*", kAccessDenied}}, pingFrom, 0, L"Access is denied.",
         L"COM Exception occurred while checking pingability: Access is denied."},
        {"admin yes", "adminRights", true, admin, 1, L"unchanged", nullptr},
        {"admin no", "adminRights", no, admin, 0, L"component says no", nullptr},
        {"admin COM", "adminRights", kAccessDenied, admin, 0, L"Access is denied.",
         L"COM Exception occurred while fetching Adminprivileges: Access is denied."},
        {"iscsi no", "iscsiRunning", no, iscsi, 0, L"component says no", nullptr},
        {"iscsi null error", "iscsiRunning", {{"answer", false}, {"error", nullptr}}, iscsi, 0, L"", nullptr},
        {"iscsi COM", "iscsiRunning", kAccessDenied, iscsi, 0, L"Access is denied.",
         L"COM Exception occurred while checking iSCSI configuration: Access is denied."},
        {"mpio yes", "mpioInstalled", true, mpio, 1, L"unchanged", nullptr},
        {"mpio COM", "mpioInstalled", {{"comError", "0x80040205"}}, mpio, 0, L"IDispatch error #5",
         L"COM Exception occurred while checking MPIO installed: IDispatch error #5"},
        {"install mpio", "installMpio", true, installMpio, 0, L"unchanged", nullptr},
        {"install mpio no", "installMpio", no, installMpio, 1, L"component says no", nullptr},
        {"install mpio COM", "installMpio", kAccessDenied, installMpio, 1, L"Access is denied.",
         L"COM Exception occurred while installing MPIO: Access is denied."},
        {"configure", "configureMpio", true, configure, 0, L"unchanged", nullptr},
        {"configure no", "configureMpio", no, configure, 1, L"component says no", nullptr},
        {"configure throws", "configureMpio", {{"throw", "disk full"}}, configure, 1, L"disk full",
         L"COM Exception occurred while configuring MPIO: disk full"},
        {"setup no", "setupSupported", no, setup, 0, L"unchanged", nullptr},
        {"setup COM", "setupSupported", kAccessDenied, setup, 0, L"Access is denied.",
         L"COM Exception occurred while checking if setup supported: Access is denied."},
    };
    // The call log and the trace capture span all the cases, so the checks after the loop can look
    // for calls and lines that earlier rows caused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = manager({{c.key, c.answer}});
        // Text that no scripted answer contains, so finding it afterwards shows that the member
        // did not write to the message.
        std::wstring message = L"unchanged";
        EXPECT_EQ(c.call(*m, message), c.want);
        EXPECT_EQ(message, c.message);
        if (c.trace) {
            EXPECT_TRUE(trace.contains(c.trace, 1));
        }
    }
    // Holds the calls of every row. The search below stops at the first configureMpio call, and
    // the three configure rows all pass the same arguments.
    const std::vector<com::SimCall> calls = log->calls();
    const auto configureCall = std::find_if(calls.begin(), calls.end(), [](const com::SimCall& c) {
        return c.id == com::op::configureMpio;
    });
    // Fatal, because the iterator is dereferenced on the next line.
    ASSERT_NE(configureCall, calls.end());
    // The device string must arrive with its inner blanks intact, and the number 2 is recorded as
    // text.
    EXPECT_EQ(configureCall->args, (std::vector<std::wstring>{L"KTO     Volume", L"2"}));
    EXPECT_TRUE(trace.contains(L"Attempting to ping target: 192.0.2.50 from source: 192.0.2.10", 2));
    // The row "ping from yes" scripts a bare true without any info, so the reply text in this line
    // is the sim provider's own.
    EXPECT_TRUE(trace.contains(L"Successfully able to ping target: 192.0.2.50 from source: 192.0.2.10 with info: "
                               L"Reply from 192.0.2.50: time<1ms",
                               2));
    EXPECT_TRUE(trace.contains(L"Failed to ping target: 192.0.2.50 from source: 192.0.2.10 with error: unreachable", 2));
}

// Steady time on the sim clock and the list of component calls together prove the rhythm: one
// install, then a two-second wait before each check, at most ten times.
TEST_F(HostManager, InstallingIscsiWaitsTwoSecondsBeforeEachOfTenChecks) {
    const json down = {{"answer", false}, {"error", "iscsid is not running"}};
    // Differs from `down` so that the final message shows which check it came from: the tenth, not
    // the first.
    const json last = {{"answer", false}, {"error", "still not running"}};
    struct Case {
        const char* name;
        json install, checks;
        int want;
        std::wstring message;
        // Serves as both the number of two-second waits and the number of iscsiRunning calls,
        // since each check follows one wait.
        int waits;
    };
    // In "third check" the call succeeds, yet the message still holds the text of the second,
    // failed check. "install refused" scripts a running service, but no check is made after the
    // refusal. A COM error ends the loop at once, here after the second of ten possible checks.
    const Case cases[] = {
        {"never comes up", true, {{"answers", json::array({down, down, down, down, down, down, down, down, down, last})}},
         1, L"still not running", 10},
        {"third check", true, {{"answers", json::array({down, down, true})}}, 0, L"iscsid is not running", 3},
        {"install refused", {{"answer", false}, {"error", "no package"}}, true, 1, L"no package", 0},
        {"COM error in a check", true, {{"answers", json::array({down, kAccessDenied})}}, 1, L"Access is denied.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case compares the full call list, so it needs an empty log. The log has to be
        // replaced before manager() lets the factory pick it up.
        log = std::make_shared<com::SimCallLog>();
        auto m = manager({{"installIscsi", c.install}, {"iscsiRunning", c.checks}});
        // Taken after the manager is initialised, so only time that passes inside InstalliSCSI is
        // measured.
        const auto start = clock.steadyNow();
        std::wstring message;
        EXPECT_EQ(m->InstalliSCSI(message), c.want);
        EXPECT_EQ(message, c.message);
        // Exact, not a lower bound: three checks must take 6000 ms, ten 20000 ms, and a refused
        // install no time at all.
        EXPECT_EQ(clock.steadyNow() - start, std::chrono::milliseconds(2000 * c.waits));
        std::vector<com::DispId> want = {com::op::installIscsi};
        for (int i = 0; i < c.waits; ++i) want.push_back(com::op::iscsiRunning);
        EXPECT_EQ(ops(), want);  // the install itself is never repeated
    }
    // The retry index counts from 0, so 9 belongs to the tenth and last check.
    EXPECT_TRUE(trace.contains(L"Entering the iSCSI service check retry loop index: 9", 2));
    EXPECT_TRUE(trace.contains(L"iSCSI service check failed with: still not running", 1));
    EXPECT_TRUE(trace.contains(L"iSCSI service started successfully", 2));
    EXPECT_TRUE(trace.contains(L"Failed to install iSCSI service: no package", 1));
    // The error was raised by a check, not by the install call, but it is reported as a failure of
    // the installation as a whole.
    EXPECT_TRUE(trace.contains(L"COM Exception occurred while installing iSCSI: Access is denied.", 1));
}

// Covers the complete, successful read. The section mixes an empty domain with a null service
// pack, because the two are treated differently: an empty text is stored, a null one is not.
TEST_F(HostManager, HostInformationIsFilledInOrder) {
    auto m = manager({{"hostName", "h1"}, {"domain", ""}, {"osName", "Debian GNU/Linux"}, {"osVersion", "12"},
                      {"servicePack", nullptr}, {"productType", "Server"}, {"architecture", "AMD64"},
                      {"ipv4Addresses", "192.0.2.10"}, {"ipv6Addresses", "2001:db8::10"}});
    auto info = std::make_shared<CKTOHostInfo>();
    info->m_servicePack = L"kept";  // a null text leaves the field as it was
    std::wstring message = L"unchanged";
    ASSERT_EQ(m->GetHostInfo(info, message), 0);
    EXPECT_EQ(message, L"unchanged");
    EXPECT_EQ(info->getHostName(), L"h1");
    EXPECT_EQ(info->getHostDomain(), L"");
    EXPECT_EQ(info->getOsName(), L"Debian GNU/Linux");
    EXPECT_EQ(info->getOsVersion(), L"12");
    // No key in the section and no call in the list below supplies the family.
    EXPECT_EQ(info->getOsFamily(), L"Linux");
    EXPECT_EQ(info->getServicePack(), L"kept");
    EXPECT_EQ(info->getProductType(), L"Server");
    EXPECT_EQ(info->getArchType(), L"AMD64");
    EXPECT_EQ(info->getIpV4Addresses(), L"192.0.2.10");
    EXPECT_EQ(info->getIpV6Addresses(), L"2001:db8::10");
    EXPECT_EQ(info->getInitiatorName(), L"iqn.2024-01.example.host:sim");
    using namespace com::op;
    // The service check comes last and no installIscsi follows it, because the sim reports a
    // running service when the section says nothing about it.
    EXPECT_EQ(ops(), (std::vector<com::DispId>{hostName, osVersion, domain, osName, servicePack, productType,
                                               architecture, ipv4Addresses, ipv6Addresses, iscsiRunning}));
}

// Contrasts two kinds of failure: an iSCSI service that cannot be started leaves the result at 0,
// while a COM error in one of the host queries ends the read with 1.
TEST_F(HostManager, HostInformationWhenIscsiCannotStartOrTheComponentFails) {
    {
        // The service is down and the attempt to install it is refused, so GetHostInfo goes
        // through both steps and ends with the refusal's text.
        auto m = manager({{"iscsiRunning", {{"answer", false}, {"error", "down"}}},
                          {"installIscsi", {{"answer", false}, {"error", "the open-iscsi package is not installed"}}}});
        auto info = std::make_shared<CKTOHostInfo>();
        std::wstring message;
        // Success together with a message: the host data is complete, and the text explains why
        // the initiator name is empty.
        EXPECT_EQ(m->GetHostInfo(info, message), 0);
        EXPECT_EQ(message, L"the open-iscsi package is not installed");
        EXPECT_EQ(info->getHostName(), L"sim-host");
        // The sim initiator does have a node name, but it is not taken over when the service could
        // not be started.
        EXPECT_EQ(info->getInitiatorName(), L"");
        EXPECT_TRUE(trace.contains(L"iSCSI service not started. Start it.", 2));
        EXPECT_TRUE(trace.contains(L"Failed to start iSCSI service: the open-iscsi package is not installed", 1));
    }
    // A COM error at the operating-system name: what was read before stays.
    log = std::make_shared<com::SimCallLog>();
    // The read order is host name, version, domain, system name. The failure at the fourth query
    // therefore leaves the first three filled and everything from the system name on empty.
    auto m = manager({{"hostName", "h2"}, {"osName", kAccessDenied}});
    auto info = std::make_shared<CKTOHostInfo>();
    std::wstring message;
    EXPECT_EQ(m->GetHostInfo(info, message), 1);
    EXPECT_EQ(message, L"Access is denied.");
    EXPECT_EQ(info->getHostName(), L"h2");
    // Not scripted above: version 12 and the domain sim.test are the sim provider's defaults.
    EXPECT_EQ(info->getOsVersion(), L"12");
    EXPECT_EQ(info->getHostDomain(), L"sim.test");
    EXPECT_EQ(info->getOsName(), L"");
    EXPECT_EQ(info->getOsFamily(), L"");
    EXPECT_EQ(info->getArchType(), L"");
    EXPECT_TRUE(trace.contains(L"COM Exception occurred while fetching hostInfo: Access is denied.", 1));
    // A null target is answered with 1 and does not crash.
    EXPECT_EQ(m->GetHostInfo(nullptr, message), 1);
}

// Is32BitOs answers 1 for x86 in either letter case and 0 for the other names tried here. If the
// registry has no such value it returns the error code 10026, so callers must not treat every
// non-zero result as "32-bit".
TEST_F(HostManager, BitnessFromTheProcessorArchitecture) {
    constexpr const char* kEnv = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    CHostMgr m;  // needs no component
    struct Case {
        const char* value;  // null: no value
        int32_t want;
    };
    for (const Case& c : {Case{"x86", 1}, Case{"X86", 1}, Case{"AMD64", 0}, Case{"ARM64", 0}, Case{nullptr, 10026}}) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        // Removes what the previous round wrote. Without this the last case, which has no value,
        // would still find "ARM64".
        registry.deleteKey("SYSTEM");
        if (c.value) {
            ASSERT_EQ(registry.writeValue(kEnv, "PROCESSOR_ARCHITECTURE", c.value), 0);
        }
        std::wstring message = L"unchanged";
        EXPECT_EQ(m.Is32BitOs(message), c.want);
        EXPECT_EQ(message, c.value ? L"unchanged" : L"Failed to read processor architecture from registry.");
    }
    EXPECT_TRUE(trace.contains(L"Failed to read processor architecture from registry.", 1));
}

// The limit counts 16-bit units, not characters or bytes, and a value beyond it is refused whole,
// never cut short.
TEST_F(HostManager, StringValuesHoldAtMost129Characters) {
    CHostMgr m;
    ASSERT_EQ(registry.writeValue("Software\\Test", "fits", std::string(129, 'a')), 0);
    ASSERT_EQ(registry.writeValue("Software\\Test", "long", std::string(130, 'a')), 0);
    // Characters beyond 16 bits take two units each: 64 of them and one more fit, 65 do not.
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "\xF0\x9F\x98\x80";
    // 64 wide characters take 128 units and the "a" makes 129, just within the limit. The next
    // value has 65 of them, 130 units, one too many.
    ASSERT_EQ(registry.writeValue("Software\\Test", "wideFits", wide + "a"), 0);
    ASSERT_EQ(registry.writeValue("Software\\Test", "wideLong", wide + "\xF0\x9F\x98\x80"), 0);
    std::wstring text = L"unchanged";
    EXPECT_EQ(m.GetStringRegKey(L"Software\\Test", L"fits", text), 0);
    EXPECT_EQ(text, std::wstring(129, L'a'));
    text = L"unchanged";
    // The failing read must leave the caller's text as it was, which the next line checks.
    EXPECT_EQ(m.GetStringRegKey(L"Software\\Test", L"long", text), EOVERFLOW);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(m.GetStringRegKey(L"Software\\Test", L"wideFits", text), 0);
    // Here wchar_t holds a full character, so the 129 units come back as 64 + 1 = 65 elements.
    EXPECT_EQ(text.size(), 65u);
    text = L"unchanged";
    EXPECT_EQ(m.GetStringRegKey(L"Software\\Test", L"wideLong", text), EOVERFLOW);
    EXPECT_EQ(text, L"unchanged");
    // 0x4b is 75, the value of EOVERFLOW on Linux.
    EXPECT_TRUE(trace.contains(L"Failed to read registry key: long. Error::0x0000004b: Value too large for defined "
                               L"data type.",
                               1));
    // Counted before the read so that a trace line of any wording or level would show up as a
    // difference.
    const size_t lines = trace.lines().size();
    EXPECT_EQ(m.GetStringRegKey(L"Software\\Missing", L"x", text), ENOENT);
    EXPECT_EQ(trace.lines().size(), lines);  // an absent key is not traced
}

// First checks that Initialize can be repeated, then goes through the four ways it can fail. In
// each of those it throws the code as an int32_t and traces which object could not be had.
TEST_F(HostManager, InitialiseCreatesWhatIsMissingAndFailsWithTheCode) {
    auto m = manager({});
    m->Initialize();
    EXPECT_EQ(created, 1);  // created once, kept
    // Initialize ran twice but the manager is destroyed once. If the second call had initialised
    // the thread again, the thread would still count as initialised on the next line.
    m.reset();
    EXPECT_FALSE(com::initializedOnThisThread());  // the manager's one initialisation is undone

    struct Case {
        const char* name;
        const wchar_t* progId;  // the object that cannot be had
        bool unregistered;
        // Stored signed, the way Initialize throws it; the cast turns a code such as 0x800401F3
        // into the negative number of the same bits.
        int32_t code;
        const wchar_t* trace;
    };
    const Case cases[] = {
        {"not registered", com::kHostProviderProgId, true, static_cast<int32_t>(0x800401F3u),
         L"CHostMgr::Initialize > Failed to get the CLSID from ProgID(KTOHostConfigLib.CoKTOHostConfigLib): 0x800401f3"},
        {"creation fails", com::kHostProviderProgId, false, static_cast<int32_t>(0x80004005u),
         L"CHostMgr::Initialize > Failed CoCreateInstance(HostProvider): Error:0x80004005, ErrorMsg: Unspecified error"},
        {"best practices not registered", com::kBestPracticesProgId, true, static_cast<int32_t>(0x800401F3u),
         L"CHostMgr::Initialize > Failed to get the CLSID from ProgID(KTOHostConfigLib.CoKTOHostBestPractices): "
         L"0x800401f3"},
        {"best practices creation fails", com::kBestPracticesProgId, false, static_cast<int32_t>(0x80004005u),
         L"CHostMgr::Initialize > Failed CoCreateInstance(HostBestPractices): Error:0x80004005, ErrorMsg: "
         L"Unspecified error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry.reset();
        const bool hostProvider = std::wstring(c.progId) == com::kHostProviderProgId;
        // Needed for the best-practices cases: Initialize gets to that object only after it has a
        // host provider. It is declared before the manager, so it also outlives it.
        std::unique_ptr<com::ScopedClassEntry> simHost;
        if (!hostProvider)
            simHost = std::make_unique<com::ScopedClassEntry>(com::kHostProviderProgId, [] {
                return com::makeHostProviderObject(com::makeSimHostProvider(json::object()));
            });
        // An entry with a null factory makes the ProgID count as not registered. A factory that
        // throws counts as registered but failing, and its text "cannot start" is replaced by the
        // general "Unspecified error".
        entry = c.unregistered ? std::make_unique<com::ScopedClassEntry>(c.progId, nullptr)
                               : std::make_unique<com::ScopedClassEntry>(c.progId, []() -> com::DispatchRef {
                                     throw std::runtime_error("cannot start");
                                 });
        CHostMgr failing;
        try {
            failing.Initialize();
            ADD_FAILURE() << "initialised";
        } catch (int32_t h) {
            // A normal return is recorded as a failure above; an exception of another type would
            // escape this handler and fail the test as well.
            EXPECT_EQ(h, c.code);
        }
        EXPECT_TRUE(trace.contains(c.trace, 1));
        std::wstring message = L"unchanged";
        // Without a host provider no call is made; one made before the
        // best-practices object failed stays usable.
        EXPECT_EQ(failing.IsAdminPrivilegesAvailable(message), !hostProvider);
        // InstallMPIO reports 1 without a provider and 0 with one. In both situations the message
        // stays unchanged, so a caller gets no text for an absent provider.
        EXPECT_EQ(failing.InstallMPIO(message), hostProvider ? 1 : 0);
        EXPECT_EQ(message, L"unchanged");
    }
}

// Records when each component object goes and whether the thread was still
// initialised then.
class ReleaseRecorder final : public com::DispatchObject {
public:
    // Keeps a reference to the vector, so the vector must outlive every recorder, including those
    // still held by a manager.
    ReleaseRecorder(std::string name, com::Guid iid, std::vector<std::string>& log)
        : name_(std::move(name)), iid_(std::move(iid)), log_(log) {}
    ~ReleaseRecorder() override { log_.push_back(name_ + (com::initializedOnThisThread() ? " (initialised)" : "")); }
    // Answers for the single interface it was given, so each recorder can take the place of just
    // one of the two components.
    bool implements(const com::Guid& iid) const override { return iid == iid_; }
    // The test holds these objects but never calls a member on them.
    com::HRESULT invoke(com::DispId, com::DispArgs&, com::Variant*, com::ExceptionInfo*) override {
        return com::hr::memberNotFound;
    }

private:
    std::string name_;
    com::Guid iid_;
    std::vector<std::string>& log_;
};

// Both components are replaced by recorders, so the vector gives the order in which the manager
// lets them go. The text "(initialised)" shows that the thread was not uninitialised before them.
TEST_F(HostManager, DestructionReleasesBestPracticesThenHostProviderThenTheThread) {
    // Hides the fixture's call log. It is declared first so that it is destroyed last, after the
    // entries and the manager whose objects write into it.
    std::vector<std::string> log;
    com::ScopedClassEntry provider(com::kHostProviderProgId, [&log] {
        return std::make_shared<ReleaseRecorder>("host provider", com::kHostProviderIid, log);
    });
    com::ScopedClassEntry practices(com::kBestPracticesProgId, [&log] {
        return std::make_shared<ReleaseRecorder>("best practices", com::kBestPracticesIid, log);
    });
    {
        // The inner scope makes the destructor run before the expectations that follow.
        CHostMgr m;
        m.Initialize();
        m.Initialize();  // nothing missing: nothing made or released
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"best practices (initialised)", "host provider (initialised)"}));
    EXPECT_FALSE(com::initializedOnThisThread());
}

TEST_F(HostManager, AThreadInAnotherModelKeepsItsOwnInitialisation) {
    // Done before the manager exists, so that the manager meets a thread already initialised in a
    // model the test chose.
    ASSERT_EQ(com::initialize(com::Apartment::apartmentThreaded), com::hr::ok);
    {
        auto m = manager({});
        std::wstring message;
        EXPECT_TRUE(m->IsAdminPrivilegesAvailable(message));
    }
    // Destroying the manager must not take away an initialisation that belongs to the test.
    EXPECT_TRUE(com::initializedOnThisThread());
    // A single call is enough to end it, which shows the manager left no extra initialisation
    // behind.
    com::uninitialize();
    EXPECT_FALSE(com::initializedOnThisThread());
}

// The manager first works with a profile that can be read, then with one that does not exist. The
// second must answer no and name the path.
TEST_F(HostManager, AHostProfileSelectsTheSimHost) {
    entry.reset();
    ::setenv("KTO_HOST_PROFILE", KTO_HOST_PROFILES "/provider.json", 1);
    // Follows each change of the variable and comes before the next manager is made, so that the
    // manager meets the new setting.
    pf::reloadHostProfile();
    {
        CHostMgr m;
        m.Initialize();
        auto info = std::make_shared<CKTOHostInfo>();
        std::wstring message;
        EXPECT_EQ(m.GetHostInfo(info, message), 0);
        EXPECT_EQ(info->getHostName(), L"sim-host");
        EXPECT_EQ(info->getHostDomain(), L"lab.example");
        // Two addresses are handed out as one text, joined by a comma and a blank.
        EXPECT_EQ(info->getIpV4Addresses(), L"192.0.2.10, 198.51.100.10");
        EXPECT_FALSE(m.IsMSMPIOInstalled(message));
        EXPECT_EQ(message, L"multipathd is not installed (the multipath-tools package provides it)");
        EXPECT_TRUE(m.IsPingable(L"192.0.2.50", message));
        EXPECT_FALSE(m.IsPingable(L"192.0.2.51", message));
    }
    ::setenv("KTO_HOST_PROFILE", "/nonexistent/kto-profile.json", 1);
    pf::reloadHostProfile();
    {
        CHostMgr m;
        m.Initialize();
        std::wstring message;
        EXPECT_FALSE(m.IsAdminPrivilegesAvailable(message));  // never the real host's answer
        EXPECT_NE(message.find(L"/nonexistent/kto-profile.json"), std::wstring::npos);
    }
    ::unsetenv("KTO_HOST_PROFILE");
    // The environment belongs to the process and not to the test. Without the removal and the
    // reload, later tests would run against the profile that does not exist.
    pf::reloadHostProfile();
}

}  // namespace

namespace {

// Nothing is written to the registry here, so the answer has to come from the architecture
// overlay, and the expectation is worked out from uname on the same machine.
TEST(HostManagerOnLinux, BitnessComesFromThisMachinesProcessor) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::string root = "/tmp/kto-bitness-" + std::to_string(::getpid());
    auto reg = pf::makeArchitectureOverlay(pf::makeDirectoryRegistry(root));
    pf::ScopedBackend<pf::Registry> guard(*reg, &pf::setRegistry);
    struct utsname u {};
    ::uname(&u);
    CHostMgr m;
    std::wstring message = L"unchanged";
    EXPECT_EQ(m.Is32BitOs(message), pf::processorArchitectureName(u.machine) == "x86" ? 1 : 0);
    EXPECT_EQ(message, L"unchanged");
    // Also succeeds when the directory was never created, because remove_all treats an absent path
    // as nothing to do.
    std::filesystem::remove_all(root);
}

}  // namespace
