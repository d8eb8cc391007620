// The sim initiator: profile, two-call reports, scripted answers, sessions,
// CHAP, and the checks every initiator backend applies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/HostProfile.h"
#include "platform/Iscsi.h"
#include "tests/platform/ChapOptions.h"
#include "platform/SimIscsi.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;
using namespace iscsi;

// Loads the initiator section of the example profile by its path under KTO_SOURCE_DIR, so the
// working directory does not matter. Each caller gets its own JSON value and may edit it. A
// missing or malformed file makes parse throw, which fails the calling test.
nlohmann::json exampleInitiator() {
    std::ifstream in(std::string(KTO_SOURCE_DIR) + "/tests/host/profiles/initiator.json");
    return nlohmann::json::parse(in)["initiator"];
}

// Splits a list of NUL-terminated strings that ends with an empty one. Each step moves past the
// string just stored and its NUL: for "ab\0c\0\0" p goes 0, 3, 5 and stops there. The buffer must
// hold at least the closing NUL, because *p is read before anything else is checked.
std::vector<std::wstring> names(const std::vector<wchar_t>& buf) {
    std::vector<std::wstring> v;
    for (const wchar_t* p = buf.data(); *p; p += v.back().size() + 1) v.emplace_back(p);
    return v;
}

// Makes both calls of a target report: the first has no buffer and learns the size in characters,
// the second fills a buffer of that size. It uses EXPECT because gtest's ASSERT macros return
// without a value and do not compile in a function that returns one.
std::vector<std::wstring> reportTargets(Iscsi& i) {
    uint32_t size = 0;
    EXPECT_EQ(i.reportTargets(true, size, nullptr), kInsufficientBuffer);
    std::vector<wchar_t> buf(size);
    EXPECT_EQ(i.reportTargets(false, size, buf.data()), kSuccess);
    return names(buf);
}

TEST(SimIscsi, ReportsFollowTheTwoCallProtocol) {
    SimIscsi sim(exampleInitiator());
    uint32_t count = 0;
    // Without a buffer kInsufficientBuffer is the normal answer, and the count it writes is what
    // the caller must allocate for the second call.
    ASSERT_EQ(sim.reportSendTargetPortals(count, nullptr), kInsufficientBuffer);
    ASSERT_EQ(count, 1u);
    std::vector<IscsiTargetPortalInfo> portals(count);
    ASSERT_EQ(sim.reportSendTargetPortals(count, portals.data()), kSuccess);
    EXPECT_EQ(portals[0].address, L"203.0.113.20");
    EXPECT_EQ(portals[0].socket, 3260);
    EXPECT_EQ(reportTargets(sim), std::vector<std::wstring>{L"iqn.2002-03.test.array:demo001.a0"});

    // A portal added (letter case aside, once) brings its targets.
    ASSERT_EQ(sim.addSendTargetPortal(kAnyInitiatorPort, {L"", L"203.0.113.148", 3260}, nullptr), kSuccess);
    // The repeated call also answers success but adds nothing: one portal from the profile plus
    // this one makes 2, not 3.
    ASSERT_EQ(sim.addSendTargetPortal(kAnyInitiatorPort, {L"", L"203.0.113.148", 3260}, nullptr), kSuccess);
    EXPECT_EQ(sim.sendTargetPortals().size(), 2u);
    // The second target is demo001.b0, which the lines below rely on. Before the portal was added
    // the report held demo001.a0 alone.
    EXPECT_EQ(reportTargets(sim).size(), 2u);

    uint32_t size = 0;
    const std::wstring target = L"iqn.2002-03.test.array:demo001.b0";
    ASSERT_EQ(sim.getTargetDiscoveryMechanisms(target, size, nullptr), kInsufficientBuffer);
    std::vector<wchar_t> mech(size);
    ASSERT_EQ(sim.getTargetDiscoveryMechanisms(target, size, mech.data()), kSuccess);
    // count still holds 1 from the portal report above, so it is cleared before it serves as an
    // output again.
    count = 0;
    // Groups are asked for by target and discovery mechanism, and the mechanism is passed exactly
    // as the report before returned it.
    ASSERT_EQ(sim.getTargetPortalGroups(target, names(mech)[0], count, nullptr), kInsufficientBuffer);
    std::vector<IscsiTargetPortalGroup> groups(count);
    ASSERT_EQ(sim.getTargetPortalGroups(target, names(mech)[0], count, groups.data()), kSuccess);
    ASSERT_EQ(groups.at(0).portals.size(), 1u);
    EXPECT_EQ(groups[0].portals[0].address, L"203.0.113.148");
    EXPECT_EQ(sim.getTargetPortalGroups(L"iqn.2002-03.test.array:none", L"", count, groups.data()), kTargetNotFound);

    // One character more than the longest name leaves room for the closing NUL.
    wchar_t node[kMaxNameLength + 1];
    ASSERT_EQ(sim.getInitiatorNodeName(node), kSuccess);
    EXPECT_EQ(std::wstring(node), L"iqn.1994-05.test.host:sim-host");

    std::vector<IscsiInitiatorPortal> own;
    ASSERT_EQ(sim.reportInitiatorPortals(own), kSuccess);
    ASSERT_EQ(own.size(), 3u);
    // Addresses arrive as raw bytes in network order: 4 for this IPv4 port, and 16 for own[2],
    // which spell fe80::5054:ff:fe12:3456.
    EXPECT_EQ(own[0].address, (std::vector<uint8_t>{203, 0, 113, 5}));
    EXPECT_EQ(own[2].addressType, 2u);
    EXPECT_EQ(own[2].address, (std::vector<uint8_t>{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x50, 0x54, 0, 0xff, 0xfe, 0x12, 0x34, 0x56}));
}

TEST(SimIscsi, ScriptsAnswerPerCallThenBehaveNormally) {
    SimIscsi sim(exampleInitiator());  // its login script: 0xEFFF0013, then normal
    const std::wstring target = L"iqn.2002-03.test.array:demo001.a0";
    // The successful login below fills these ids. They must still name that session after the
    // refused and persistent calls that follow, because they are compared with the session list
    // further down.
    IscsiSessionId session;
    IscsiConnectionId connection;
    EXPECT_EQ(sim.loginTarget(target, false, 2, nullptr, nullptr, false, session, connection), kServiceUnavailable);
    // A scripted failure replaces the whole effect of the call, so no session may come of it.
    EXPECT_TRUE(sim.sessions().empty());
    EXPECT_EQ(sim.loginTarget(target, false, 2, nullptr, nullptr, false, session, connection), kSuccess);
    // Asking from initiator port 3 instead of 2 makes no difference: a target that already has a
    // session is refused.
    EXPECT_EQ(sim.loginTarget(target, false, 3, nullptr, nullptr, false, session, connection), kTargetAlreadyLoggedIn);
    // With the last flag true the login is recorded as persistent, and it succeeds although the
    // target is already logged in.
    EXPECT_EQ(sim.loginTarget(target, false, 2, nullptr, nullptr, true, session, connection), kSuccess);
    EXPECT_EQ(sim.persistentTargets(), std::vector<std::wstring>{target});
    EXPECT_EQ(sim.loginTarget(L"iqn.2002-03.test.array:gone", false, 2, nullptr, nullptr, false, session, connection),
              kTargetNotFound);

    // Connections up to the login's maximum, then too many.
    IscsiLoginOptions two;
    two.informationSpecified = kInfoMaximumConnections;
    two.maximumConnections = 2;
    IscsiConnectionId more;
    const IscsiTargetPortal portal{L"203.0.113.20:3260", L"203.0.113.20", 3260};
    // The connection made by the login counts as the first, so with a maximum of 2 this one fills
    // the session and the same call after it would be the third.
    EXPECT_EQ(sim.addConnection(session, 3, &portal, &two, more), kSuccess);
    EXPECT_EQ(sim.addConnection(session, 3, &portal, &two, more), kTooManyConnections);
    EXPECT_EQ(sim.addConnection(IscsiSessionId{9, 9}, 3, &portal, &two, more), kInvalidSessionId);

    uint32_t size = 0, count = 0;
    ASSERT_EQ(sim.getSessionList(size, count, nullptr), kInsufficientBuffer);
    ASSERT_EQ(count, 1u);
    // size is in bytes here, unlike the target report's size in characters, so it is divided to
    // get a number of elements.
    std::vector<IscsiSessionInfo> sessions(size / sizeof(IscsiSessionInfo));
    ASSERT_EQ(sim.getSessionList(size, count, sessions.data()), kSuccess);
    EXPECT_EQ(sessions[0].sessionId, session);
    EXPECT_EQ(sessions[0].connections.size(), 2u);
    EXPECT_EQ(sessions[0].connections[0].connectionId, connection);

    // A report whose list grew between the two calls answers 122 again.
    sim.script(sim_iscsi::kReportTargets, {std::nullopt, kInsufficientBuffer});
    // The first script entry, nullopt, leaves the sizing call normal. The second makes the filling
    // call answer kInsufficientBuffer.
    uint32_t first = 0;
    ASSERT_EQ(sim.reportTargets(true, first, nullptr), kInsufficientBuffer);
    std::vector<wchar_t> buf(first);
    // The filling call gets a copy, so that the size it writes can be compared with the one the
    // buffer was allocated for. It has to be larger, or a caller who allocates again would gain
    // nothing.
    uint32_t second = first;
    EXPECT_EQ(sim.reportTargets(false, second, buf.data()), kInsufficientBuffer);
    EXPECT_GT(second, first);

    // The four are the scripted refusal, the success, the repeat from port 3 and the unknown
    // target. Refused calls count too, and the persistent login is counted under its own name.
    EXPECT_EQ(sim.callCount(sim_iscsi::kLogin), 4u);
    EXPECT_EQ(sim.callCount(sim_iscsi::kPersistentLogin), 1u);
    EXPECT_EQ(sim.calls().at(1).initiatorPort, 2u);
}

TEST(SimIscsi, ChapIsCheckedAndTheSecretNeverKept) {
    auto profile = exampleInitiator();
    // The example script refuses the first login, which would replace the expected status of the
    // first case below.
    profile.erase("script");
    SimIscsi sim(profile);
    // The target demo001.b0, which asks for CHAP, is known to the sim only once this portal has
    // been added.
    sim.addSendTargetPortal(kAnyInitiatorPort, {L"", L"203.0.113.148", 3260}, nullptr);
    const std::wstring target = L"iqn.2002-03.test.array:demo001.b0";
    struct Case {
        const char* what;
        // nullopt is passed on as a null options pointer, a different path from options that name
        // no authentication. Both must end in an authentication failure.
        std::optional<IscsiLoginOptions> options;
        uint32_t status;
    };
    // Login options hold plain pointers to the credentials, so these strings have to outlive every
    // case that uses them.
    const std::string user = "host1", right = "sim-secret-12", wrong = "not-the-secret";
    IscsiLoginOptions none;
    none.informationSpecified = 0x87;
    IscsiLoginOptions chapWithoutSecret = chapOptions(user, right);
    // Only the mask changes; the secret set by chapOptions stays in the struct. The refusal
    // therefore shows that informationSpecified decides which fields count. It is
    // kInvalidArgument, not an authentication failure, because the options contradict themselves
    // before any secret is compared.
    chapWithoutSecret.informationSpecified = 0xA7;
    const Case cases[] = {
        {"no options", std::nullopt, kAuthenticationFailure},
        {"no authentication", none, kAuthenticationFailure},
        {"wrong secret", chapOptions(user, wrong), kAuthenticationFailure},
        {"CHAP without its secret", chapWithoutSecret, kInvalidArgument},
        {"right secret", chapOptions(user, right), kSuccess},
    };
    // The order matters: the right secret comes last, so the checks after the loop see the record
    // and the error text of a successful login.
    for (const auto& c : cases) {
        IscsiSessionId s;
        IscsiConnectionId k;
        EXPECT_EQ(sim.loginTarget(target, false, kAnyInitiatorPort, nullptr, c.options ? &*c.options : nullptr, false, s, k),
                  c.status)
            << c.what;
        if (c.status != kSuccess) {
            EXPECT_NE(lastIscsiError(), "") << c.what;
        }
    }
    const auto calls = sim.calls();
    EXPECT_EQ(calls.back().username, "host1");
    // The call record keeps the length of the secret, 13 here, while its password pointer is null.
    EXPECT_EQ(calls.back().secretLength, right.size());
    EXPECT_EQ(calls.back().options.password, nullptr);
    // The success has cleared the text left behind by the four refusals before it.
    EXPECT_EQ(lastIscsiError(), "");
}

// Each document has one fault, and the message must begin with the path to it, array index
// included, as in initiator.targets[0].name.
TEST(SimIscsi, MalformedSectionsAreNamed) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"([1])", "initiator: not a JSON object"},
        {R"({"nodeName": "host1"})", "initiator.nodeName: iSCSI name \"host1\" does not start with iqn., eui. or naa."},
        {R"({"targets": [{"portal": "1.2.3.4"}]})", "initiator.targets[0].name: missing"},
        {R"({"sendTargetPortals": [{"address": "1.2.3.4", "port": 70000}]})",
         "initiator.sendTargetPortals[0].port: not a number from 0 to 65535"},
        {R"({"initiatorPortals": [{"type": 1, "address": "1.2.3"}]})",
         "initiator.initiatorPortals[0].address: \"1.2.3\" is not an address of its type"},
        {R"({"initiatorPortals": [{"type": 2, "address": "fe80:::1"}]})",
         "initiator.initiatorPortals[0].address: \"fe80:::1\" is not an address of its type"},
        {R"({"script": {"login": ["soon"]}})", "initiator.script.login: a status is a number or a text like \"0xEFFF0009\""},
    };
    for (const auto& c : cases) {
        try {
            // The texts are all well-formed JSON. A parse error would not be a
            // std::invalid_argument, so it would pass the catch below and fail the test.
            SimIscsi sim(nlohmann::json::parse(c.json));
            ADD_FAILURE() << c.json << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // An address given as text is checked against its type, as two cases above show, but one given
    // as bytes is stored as it is: 3 bytes here, where IPv6 takes 16.
    SimIscsi bytes(nlohmann::json::parse(R"({"initiatorPortals": [{"type": 2, "bytes": [1, 2, 3]}]})"));
    std::vector<IscsiInitiatorPortal> own;
    bytes.reportInitiatorPortals(own);
    EXPECT_EQ(own.at(0).address.size(), 3u);  // kept wrong-sized for the caller to refuse
}

TEST(IscsiSelection, HostProfileChoosesTheSimInitiatorAndABrokenOneRefuses) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("kto-iscsi-sel-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // loop loads it.
    std::ofstream(dir / "good.json") << R"({"initiator": {"nodeName": "iqn.2000-01.test:picked"}})";
    std::ofstream(dir / "bad.json") << R"({"initiator": {"nodeName": "nope"}})";
    struct Case {
        fs::path file;
        uint32_t status;
        // Holds the node name when status is kSuccess, otherwise the whole error text, which names
        // the profile file before the fault.
        std::string nameOrError;
    };
    const Case cases[] = {
        {dir / "good.json", kSuccess, "iqn.2000-01.test:picked"},
        {dir / "bad.json", kFail, "host profile " + (dir / "bad.json").string() + ": initiator.nodeName: iSCSI name \"nope\" does not start with iqn., eui. or naa."},
        {dir / "missing.json", kFail, "host profile " + (dir / "missing.json").string() + ": cannot read it: No such file or directory"},
    };
    for (const auto& c : cases) {
        ::setenv("KTO_HOST_PROFILE", c.file.c_str(), 1);
        // The variable has to be set before the reload, or the backend would be made from the
        // profile of the case before.
        reloadHostProfile();
        // A broken or missing profile still yields a backend. The failure shows at the first call,
        // as kFail with its reason in lastIscsiError.
        auto backend = makeIscsiFromHostProfile();
        wchar_t name[kMaxNameLength + 1] = {};
        EXPECT_EQ(backend->getInitiatorNodeName(name), c.status);
        if (c.status == kSuccess) {
            // Copying char by char into a wide string is enough because the expected name is plain
            // ASCII.
            EXPECT_EQ(std::wstring(name), std::wstring(c.nameOrError.begin(), c.nameOrError.end()));
        } else {
            EXPECT_EQ(lastIscsiError(), c.nameOrError);
        }
    }
    ::unsetenv("KTO_HOST_PROFILE");
    // Reloading after the variable is gone keeps later tests in this process from meeting
    // missing.json.
    reloadHostProfile();
    fs::remove_all(dir);
}

TEST(IscsiChecks, NamesAddressesAndCredentials) {
    struct NameCase {
        std::wstring name;
        bool good;
    };
    // Within this test names is the table and hides the helper function. Letters beyond ASCII are
    // taken, as in the name ending in U+00E9, but invisible or direction-changing characters are
    // not. The long name has 4 + 220 = 224 characters, one more than the 223 iSCSI allows.
    const NameCase names[] = {
        {L"iqn.2001-04.com.example:storage.disk1", true}, {L"eui.02004567A425678D", true},
        {L"naa.52004567BA64678D", true},                   {L"IQN.2001-04.com.example:x", true},
        {L"iqn.2001-04.com.example:a/b", false},           {L"iqn.2001-04.com.example:a b", false},
        {L"iqn.2001-04.com.example:a\nb", false},          {L"-iqn.2001-04.com.example", false},
        {L"target1", false},                               {L"iqn.", false},
        {L"", false},                                      {L"iqn." + std::wstring(220, L'a'), false},
        {L"iqn.2001-04.com.example:caf\u00e9", true},        {L"iqn.2001-04.com.example:rtl\u202Egpj.exe", false},
        {L"iqn.2001-04.com.example:zero\u200Bwidth", false}, {L"iqn.2001-04.com.example:\uFEFFbom", false},
        {L"iqn.2001-04.com.example:tag\U000E0041", false},   {L"iqn.2001-04.com.example:line\u2028sep", false},
        {L"iqn.2001-04.com.example:c1\u0085", false},
    };
    for (const auto& c : names) {
        // why starts empty for each name, so the check below also proves that a good name leaves
        // it untouched and a bad one fills it.
        std::string why;
        EXPECT_EQ(checkIscsiName(c.name, why) == kSuccess, c.good) << why;
        EXPECT_EQ(why.empty(), c.good);
    }
    struct AddressCase {
        std::wstring address;
        uint32_t port;
        const char* refusal;  // nullptr: taken
    };
    // Both limits are tried on each side: a length of 256 is taken and 257 refused, port 65535 is
    // taken and 65536 refused. A zone suffix such as %eth0 is part of the address.
    const AddressCase addresses[] = {
        {L"192.168.1.10", 3260, nullptr},
        {L"fe80::1%eth0", 3260, nullptr},
        {L"array.example", 65535, nullptr},
        {L"-p", 3260, "portal address \"-p\" starts with '-'"},
        {L"198.51.100.1", 65536, "portal port 65536 is not between 1 and 65535"},
        {L"198.51.100.1", 0, "portal port 0 is not between 1 and 65535"},
        {std::wstring(257, L'a'), 3260, "portal address is longer than 256 characters"},
        {std::wstring(256, L'a'), 3260, nullptr},
        {L"198.51.100.1 -o", 3260, "portal address holds a space or a control character"},
        {L"", 3260, "portal address is empty"},
    };
    for (const auto& c : addresses) {
        std::string why;
        // The port is passed as 32 bits, so 65536 arrives as itself. In 16 bits it would wrap to 0
        // and be refused with the wrong number in the text.
        const uint32_t s = checkPortalAddress(c.address, c.port, why);
        EXPECT_EQ(s, c.refusal ? kInvalidArgument : kSuccess) << why;
        EXPECT_EQ(why, c.refusal ? c.refusal : "");
    }
    const std::string user = "u", secret = "s3cret-value", longSecret(257, 'x'), lineSecret = "a\nb", emptySecret;
    IscsiLoginOptions userOnly;  // a user name with CHAP but no secret field
    userOnly.informationSpecified = kInfoUsername | kInfoAuthType;
    userOnly.authType = kAuthChap;
    userOnly.username = user.data();
    userOnly.usernameLength = 1;
    // Starts from complete CHAP options and changes only the type, so a user name and a secret are
    // both present without the authentication that would use them.
    IscsiLoginOptions credentialsWithoutChap = chapOptions(user, secret);
    credentialsWithoutChap.authType = kAuthNone;
    struct OptionCase {
        IscsiLoginOptions options;
        const char* refusal;
    };
    const OptionCase options[] = {
        {chapOptions(user, secret), nullptr},
        {chapOptions(user, emptySecret), nullptr},
        {userOnly, "CHAP asked for without both a user name and a secret"},
        {credentialsWithoutChap, "a CHAP user name or secret given without CHAP"},
        {chapOptions(user, longSecret), "CHAP secret does not fit 256 bytes"},
        {chapOptions(user, lineSecret), "CHAP secret holds a NUL or a line break"},
    };
    for (const auto& c : options) {
        std::string why;
        EXPECT_EQ(checkLoginOptions(&c.options, why), c.refusal ? kInvalidArgument : kSuccess) << why;
        EXPECT_EQ(why, c.refusal ? c.refusal : "");
        // A refusal must not quote the secret. credentialsWithoutChap is the telling case, being
        // refused while it carries this very value.
        EXPECT_EQ(why.find(secret), std::string::npos);
    }
}

TEST(IscsiStatusText, EveryFailureHasItsText) {
    for (uint32_t s : {kFail, kInvalidArgument, kServiceNotActive, kConnectionFailed, kAuthenticationFailure,
                       kTooManyConnections, kServiceUnavailable, kSessionAlreadyExists, kTargetNotFound,
                       kTargetAlreadyLoggedIn}) {
        EXPECT_NE(iscsiStatusText(s), L"") << std::hex << s;
        // These failure codes all have the top bit set, which a plain system code such as 122 does
        // not.
        EXPECT_NE(s & 0x80000000u, 0u) << std::hex << s;
    }
    // A code without a text gives an empty string, so callers can tell that there is nothing to
    // show.
    EXPECT_EQ(iscsiStatusText(0x1234), L"");
}

}  // namespace
}  // namespace kto::platform
