// The settings file: every fault is refused with the path of the field
// before a setter runs; a good file reaches the controllers' setters.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "tools/ktoconfig/input/Settings.h"

using kto::cli::ArraySettings;
using kto::cli::SettingsError;

namespace {

// The two controllers are described differently on purpose of coverage: controllers[0] has no
// serial and is matched by position, controllers[1] is matched by serial and has an empty gateway
// and no fault domains. The file names fault domain 2 and port 1, neither of which is the first on
// the controller, so mixing up an id with a list index would show.
const std::string kGood = R"({
  "array": "TAG1",
  "systemName": "lab-array", "domainName": "lab.test", "email": "ops@lab.test", "locale": "en_US",
  "managementIp": "10.0.0.10",
  "dns": { "primary": "10.0.0.53", "secondary": "10.0.0.54" },
  "controllers": [
    { "eth0": { "ip": "10.0.0.11", "netmask": "255.255.255.0", "gateway": "10.0.0.1" },
      "faultDomains": [ { "id": 2, "ip": "10.2.0.0", "netmask": "255.255.0.0", "gateway": "10.2.0.1",
                          "ports": [ { "slot": 0, "port": 1, "ip": "10.2.0.12", "configured": true } ] } ] },
    { "serial": "SN-B",
      "eth0": { "ip": "10.0.0.12", "netmask": "255.255.255.0", "gateway": "" } }
  ]
})";

// The good file with one piece of text replaced.
std::string goodWith(const std::string& from, const std::string& to) {
    // The first match is the one replaced, so a text that occurs more than once edits its earliest
    // place. If the text is missing, the expectation fails and the unedited file is returned.
    std::string s = kGood;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// An empty result means the text was accepted. Exceptions of other types are not caught here and
// fail the test that called.
std::string errorOf(const std::string& text) {
    try {
        kto::cli::parseSettings(text);
    } catch (const SettingsError& e) {
        return e.what();
    }
    return "";
}

std::shared_ptr<CktoPortConfigData> port(int8_t slot, int8_t slotPort) {
    PORTDataReader r;
    r.fields().slotNumber = static_cast<uint8_t>(slot);
    r.fields().slotPortNumber = static_cast<uint8_t>(slotPort);
    auto p = std::make_shared<CktoPortConfigData>();
    *p = r;
    return p;
}

// Ports are numbered from 0 in slot 0, so two ports give 0/0 and 0/1 but no port 5, which a later
// case asks for.
std::shared_ptr<CktoFaultDomainConfigData> faultDomain(uint8_t id, int ports) {
    FAULTDomainDataReader r;
    r.fields().faultDomainId = id;
    auto fd = std::make_shared<CktoFaultDomainConfigData>();
    *fd = r;
    for (int i = 0; i < ports; ++i) fd->addPortConfigurationData(port(0, static_cast<int8_t>(i)));
    return fd;
}

// Each controller gets fault domains 1 and 2 with two ports apiece. The serial number and the last
// byte of the MAC address tell the controllers apart, while the service tag is the same for both.
std::shared_ptr<CKTOTarnelController> controller(const std::wstring& sn, uint8_t last) {
    kto::ControllerFacts f;
    f.macAddress = {0x02, 0, 0, 0, 0, last};
    f.serialNumber = sn;
    f.hardwareSn = sn;
    f.serviceTag = L"TAG1";
    f.productVersion = 11;
    auto c = std::make_shared<CKTOTarnelController>();
    c->SetDiscoveredFacts(f);
    c->addFaultDomain(faultDomain(1, 2));
    c->addFaultDomain(faultDomain(2, 2));
    return c;
}

// Keeps its own pointers to the controllers it adds to the array, so a test can read from them
// what applySettings wrote through the array.
struct Pair {
    std::shared_ptr<CKTOTarnelController> a = controller(L"SN-A", 1), b = controller(L"SN-B", 2);
    CKTOTarnelArray array{L"TAG1"};
    Pair() {
        array.addDiscoveredController(a);
        array.addDiscoveredController(b);
    }
};

}  // namespace

TEST(Settings, FaultsNameTheField) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {goodWith(R"("ip": "10.0.0.12")", R"("ip": "300.1.1.1")"),
         R"(controllers[1].eth0.ip: "300.1.1.1" is not an IPv4 address)"},
        {goodWith(R"("10.0.0.11")", R"("10.0.0.011")"), R"(controllers[0].eth0.ip: "10.0.0.011" is not an IPv4 address)"},
        {goodWith(R"("10.0.0.11")", R"("10.0.0")"), R"(controllers[0].eth0.ip: "10.0.0" is not an IPv4 address)"},
        {goodWith(R"("10.0.0.11")", R"(" 10.0.0.11")"), R"(controllers[0].eth0.ip: " 10.0.0.11" is not an IPv4 address)"},
        {goodWith(R"("10.0.0.11")", R"("host.lab.test")"),
         R"(controllers[0].eth0.ip: "host.lab.test" is not an IPv4 address)"},
        {goodWith(R"("10.0.0.11")", "11"), "controllers[0].eth0.ip: expected a string, found a number"},
        {goodWith(R"("netmask": "255.255.255.0", "gateway": "" })", R"("netmask": "255.0.255.0" })"),
         R"(controllers[1].eth0.netmask: "255.0.255.0" is not a netmask)"},
        {goodWith(R"("netmask": "255.255.0.0")", R"("netmask": "0.0.0.0")"),
         R"(controllers[0].faultDomains[0].netmask: "0.0.0.0" is not a netmask)"},
        {goodWith(R"("gateway": "10.0.0.1")", R"("gateway": "10.0.0.1\u001b[2J")"),
         R"(controllers[0].eth0.gateway: "10.0.0.1\u001b[2J" is not an IPv4 address)"},
        {goodWith(R"("ip": "10.0.0.12", )", R"("ipaddr": "10.0.0.12", )"),
         "controllers[1].eth0.ipaddr: unknown key (expected one of: ip, netmask, gateway)"},
        {goodWith(R"("ip": "10.0.0.12", )", ""), "controllers[1].eth0.ip: missing"},
        {goodWith(R"("managementIp": "10.0.0.10",)", ""), "managementIp: missing"},
        {goodWith(R"("primary": "10.0.0.53", )", ""), "dns.primary: missing"},
        {goodWith(R"("locale": "en_US",)", R"("locale": "en_US", "password": "s3cret",)"),
         "password: the password is never taken from the settings file; give --password-file or answer the prompt"},
        {goodWith(R"("email": "ops@lab.test")", R"("email": ")" + std::string(256, 'x') + "\""),
         "email: longer than 255 bytes"},
        {goodWith(R"("id": 2)", R"("id": 256)"), "controllers[0].faultDomains[0].id: expected an integer from 0 to 255, found 256"},
        {goodWith(R"("id": 2)", R"("id": "2")"),
         "controllers[0].faultDomains[0].id: expected an integer from 0 to 255, found a string"},
        {goodWith(R"("slot": 0, )", ""), "controllers[0].faultDomains[0].ports[0].slot: missing"},
        {goodWith(R"("configured": true)", R"("configured": 1)"),
         "controllers[0].faultDomains[0].ports[0].configured: expected a boolean, found a number"},
        {goodWith(R"({ "slot": 0, "port": 1, "ip": "10.2.0.12", "configured": true })",
                  R"({ "slot": 0, "port": 1 }, { "slot": 0, "port": 1 })"),
         "controllers[0].faultDomains[0].ports[1]: slot 0 port 1 is already described by "
         "controllers[0].faultDomains[0].ports[0]"},
        {goodWith(R"("serial": "SN-B",)", R"("serial": "SN-B", "eth0": {},)"),
         R"(controllers[1].eth0: the key appears twice)"},
        {goodWith(R"("ip": "10.0.0.12", )", R"("ip": "10.0.0.12", "ip": "10.0.0.13", )"),
         R"(controllers[1].eth0.ip: the key appears twice)"},
        {R"({"managementIp": "10.0.0.10", "dns": {"primary": "10.0.0.53"}, "controllers": []})", "controllers: expected one or two controllers, found 0"},
        {R"({"managementIp": "10.0.0.10", "dns": {"primary": "10.0.0.53"}, "controllers": {}})", "controllers: expected a list, found an object"},
        {R"([1, 2])", "settings: expected an object, found a list"},
        {"{\"managementIp\": \"10.0.0.10\",\n  \"controllers\": [ }", "not valid JSON: parse error at line 2, column 20: "},
    };
    for (const Case& c : cases) {
        const std::string error = errorOf(c.text);
        if (c.error.starts_with("not valid JSON"))
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        else
            EXPECT_EQ(error, c.error) << c.text;
        // Going on past a fault finds this one first, and settles on nothing.
        std::vector<std::string> all;
        EXPECT_FALSE(kto::cli::parseSettingsAll(c.text, all)) << c.text;
        EXPECT_TRUE(!all.empty() && all.front() == error) << c.text;
    }
    EXPECT_EQ(errorOf(kGood), "");
    std::vector<std::string> none;
    EXPECT_TRUE(kto::cli::parseSettingsAll(kGood, none));
    EXPECT_TRUE(none.empty());
}

TEST(Settings, EveryFaultOfTheFileIsNamedAtOnce) {
    std::string text = goodWith(R"("managementIp": "10.0.0.10")", R"("managementIp": "10.0.0")");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {R"("primary": "10.0.0.53")", R"("primary": 53)"},
             {R"("ip": "10.0.0.12")", R"("ip": "300.1.1.1", "mtu": 9000)"},
             {R"("netmask": "255.255.0.0")", R"("netmask": "255.0.255.0")"},
             {R"("configured": true)", R"("configured": "yes")"},
             {R"("gateway": "10.0.0.1")", R"("gateway": "gw")"}}) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    std::vector<std::string> all;
    EXPECT_FALSE(kto::cli::parseSettingsAll(text, all));
    const std::vector<std::string> expected = {
        R"(managementIp: "10.0.0" is not an IPv4 address)",
        "dns.primary: expected a string, found a number",
        R"(controllers[0].eth0.gateway: "gw" is not an IPv4 address)",
        R"(controllers[0].faultDomains[0].netmask: "255.0.255.0" is not a netmask)",
        "controllers[0].faultDomains[0].ports[0].configured: expected a boolean, found a string",
        "controllers[1].eth0.mtu: unknown key (expected one of: ip, netmask, gateway)",
        R"(controllers[1].eth0.ip: "300.1.1.1" is not an IPv4 address)",
    };
    EXPECT_EQ(all, expected);
}

TEST(Settings, GoodFileReachesTheControllers) {
    Pair pair;
    kto::cli::applySettings(kto::cli::parseSettings(kGood), pair.array);

    // controllers[0] by position (the array orders by serial number),
    // controllers[1] by serial number.
    auto& first = *pair.a;
    // References to the controllers the fixture holds: what is read below was written by
    // applySettings through the array.
    auto& second = *pair.b;
    EXPECT_EQ(first.getEth0Ip4Address(), L"10.0.0.11");
    EXPECT_EQ(first.getEth0Ip4Gateway(), L"10.0.0.1");
    EXPECT_EQ(second.getEth0Ip4Address(), L"10.0.0.12");
    EXPECT_EQ(second.getEth0Ip4Gateway(), L"0.0.0.0") << "an empty gateway is none";
    // The file states these values once or alike for both controllers, and each controller has to
    // receive its own copy.
    for (auto* c : {&first, &second}) {
        EXPECT_EQ(c->getMgmtIp4Address(), L"10.0.0.10");
        EXPECT_EQ(c->getEth0Ip4Netmask(), L"255.255.255.0");
        EXPECT_EQ(c->getZelName(), L"lab-array");
        EXPECT_EQ(c->getDomainName(), L"lab.test");
        EXPECT_EQ(c->getPrimaryDns(), L"10.0.0.53");
        EXPECT_EQ(c->getSecondaryDns(), L"10.0.0.54");
        EXPECT_EQ(c->getEmailAddress(), L"ops@lab.test");
    }
    EXPECT_EQ(pair.array.getLocale(), L"en_US");

    const auto fds = first.getFaultDomainConfigurationData();
    // The file's list has a single fault domain, with id 2. It must land on fds[1], the one with
    // that id, and leave fds[0] alone although it is first in the file's list.
    EXPECT_EQ(fds[0]->getIpv4Address(), L"0.0.0.0") << "fault domain 1 is not in the file";
    EXPECT_EQ(fds[1]->getIpv4Address(), L"10.2.0.0");
    EXPECT_EQ(fds[1]->getIpv4NetMask(), L"255.255.0.0");
    // The same holds one level down: slot 0 port 1 is the file's first port entry but belongs to
    // ports[1].
    const auto ports = fds[1]->getPortConfigurationData();
    EXPECT_EQ(ports[0]->getIpv4Address(), L"0.0.0.0");
    EXPECT_EQ(ports[1]->getIpv4Address(), L"10.2.0.12");
    EXPECT_TRUE(ports[1]->getConfigured());

    // The library's own pair rules still judge what the file asked for.
    std::wstring message;
    EXPECT_EQ(pair.array.Validate(message), 1033);
    second.setEth0Ip4Gateway(L"10.0.0.1");
    EXPECT_EQ(pair.array.Validate(message), 0) << std::string(message.begin(), message.end());
}

TEST(Settings, FileThatDoesNotFitTheArrayChangesNothing) {
    struct Case {
        std::string text;
        std::string error;
    };
    // These texts parse well, and the fault shows when they are held against the array. With SN-A
    // given as the serial of controllers[1], the unnamed controllers[0] falls to the first
    // position, which is SN-A too. The message blames controllers[0], so a serial claims its
    // controller ahead of a position. The last case cuts from the comma on, which keeps the JSON
    // valid with one controller left.
    const Case cases[] = {
        {goodWith(R"("id": 2)", R"("id": 7)"),
         "controllers[0].faultDomains[0].id: controller SN-A has no fault domain 7 (it has 1, 2)"},
        {goodWith(R"("port": 1)", R"("port": 5)"),
         "controllers[0].faultDomains[0].ports[0]: fault domain 2 of controller SN-A has no port at slot 0 port 5"},
        {goodWith(R"("serial": "SN-B")", R"("serial": "SN-X")"),
         R"(controllers[1].serial: "SN-X" is no controller of array "TAG1" (it has SN-A, SN-B))"},
        {goodWith(R"("serial": "SN-B")", R"("serial": "SN-A")"),
         "controllers[0]: the controller at this position, SN-A, is already described by controllers[1]"},
        {goodWith(R"("array": "TAG1")", R"("array": "TAG2")"), R"(array: the file is for array "TAG2", not "TAG1")"},
        {goodWith(R"(,
    { "serial": "SN-B",
      "eth0": { "ip": "10.0.0.12", "netmask": "255.255.255.0", "gateway": "" } })",
                  ""),
         R"(controllers: array "TAG1" has 2 controller(s), the file describes 1)"},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case, so values left by one case cannot hide or cause a change in
        // the next.
        Pair pair;
        std::string error;
        try {
            kto::cli::applySettings(kto::cli::parseSettings(c.text), pair.array);
        } catch (const SettingsError& e) {
            // If nothing is thrown, error stays empty and the comparison below fails, since no
            // case expects an empty text.
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        // Both controllers are checked, the one without the fault too: the whole file has to be
        // matched against the array before the first value is written. An untouched controller
        // reads as an empty string here, an untouched fault domain as 0.0.0.0.
        for (const auto& ctl : {pair.a, pair.b}) {
            EXPECT_EQ(ctl->getMgmtIp4Address(), L"") << c.error;
            EXPECT_EQ(ctl->getEth0Ip4Address(), L"") << c.error;
            for (const auto& fd : ctl->getFaultDomainConfigurationData()) EXPECT_EQ(fd->getIpv4Address(), L"0.0.0.0");
        }
        // The locale is kept by the array and not by a controller, so it needs a check of its own.
        EXPECT_EQ(pair.array.getLocale(), L"");
    }
}

TEST(Settings, FileErrorsLeadWithTheFileName) {
    EXPECT_THROW(
        {
            try {
                // The inner try compares the text, which EXPECT_THROW cannot do, as it looks at
                // the type alone.
                kto::cli::loadSettingsFile("/nonexistent/settings.json");
            } catch (const SettingsError& e) {
                EXPECT_STREQ(e.what(), "/nonexistent/settings.json: cannot be read");
                // Rethrown so that EXPECT_THROW still sees the exception. Swallowing it here would
                // count as nothing thrown.
                throw;
            }
        },
        SettingsError);
    const std::string path = ::testing::TempDir() + "settings-bad.json";
    std::ofstream(path) << goodWith(R"("10.0.0.10")", R"("10.0.0.256")");
    try {
        kto::cli::loadSettingsFile(path);
        // ADD_FAILURE records the failure and goes on, where FAIL would return and leave the file
        // behind.
        ADD_FAILURE() << "accepted";
    } catch (const SettingsError& e) {
        // The message is the parser's own, with the path and a colon put before it.
        EXPECT_EQ(std::string(e.what()), path + R"(: managementIp: "10.0.0.256" is not an IPv4 address)");
    }
    std::remove(path.c_str());
}

TEST(Settings, ShippedExampleIsAccepted) {
    // The path is joined from adjacent string literals, so the macro has to expand to a quoted
    // string.
    const ArraySettings s = kto::cli::loadSettingsFile(KTO_TEST_SOURCE_DIR "/tools/ktoconfig/examples/demo-array.json");
    // Stops the test if the count is wrong, because the next line indexes the second controller.
    ASSERT_EQ(s.controllers.size(), 2u);
    EXPECT_EQ(s.controllers[1].faultDomains[1].ports[1].address.ip, "203.0.113.150");
}
