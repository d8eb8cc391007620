// settings template: the discovered array's controllers by serial, their
// fault domains and ports by id, addresses blank or proposed from a subnet;
// a proposed file is one configure accepts and fits to the same array.
#include <gtest/gtest.h>

#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "tools/ktoconfig/input/Settings.h"
#include "tools/ktoconfig/input/SettingsTemplate.h"

namespace kto::cli {
namespace {

// Builds a fault domain whose ports all sit in slot 0 and are numbered from 0, so two ports become
// 0/0 and 0/1.
std::shared_ptr<CktoFaultDomainConfigData> faultDomain(uint8_t id, int ports) {
    FAULTDomainDataReader r;
    r.fields().faultDomainId = id;
    auto fd = std::make_shared<CktoFaultDomainConfigData>();
    *fd = r;
    for (int i = 0; i < ports; ++i) {
        PORTDataReader pr;
        pr.fields().slotNumber = 0;
        pr.fields().slotPortNumber = static_cast<uint8_t>(i);
        auto p = std::make_shared<CktoPortConfigData>();
        *p = pr;
        fd->addPortConfigurationData(p);
    }
    return fd;
}

// Two controllers with one service tag, which the template gives as the array's name. Each has two
// ports in fault domain 1 and one in fault domain 2, so an address plan has to cover six ports.
std::shared_ptr<CKTOTarnelArray> pair() {
    auto array = std::make_shared<CKTOTarnelArray>();
    for (const auto& [sn, last] : {std::pair{L"SN-A", 1}, std::pair{L"SN-B", 2}}) {
        kto::ControllerFacts f;
        f.macAddress = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(last)};
        f.serialNumber = sn;
        f.hardwareSn = sn;
        f.serviceTag = L"DEMO002";
        f.productVersion = 11;
        auto c = std::make_shared<CKTOTarnelController>();
        c->SetDiscoveredFacts(f);
        c->addFaultDomain(faultDomain(1, 2));
        c->addFaultDomain(faultDomain(2, 1));
        array->addDiscoveredController(c);
    }
    return array;
}

TEST(SettingsTemplate, ControllersFaultDomainsAndPortsOfTheArrayWithBlankAddresses) {
    const nlohmann::json t = settingsTemplate(*pair(), std::nullopt);
    EXPECT_EQ(t["array"], "DEMO002");
    EXPECT_EQ(t["managementIp"], "");
    ASSERT_EQ(t["controllers"].size(), 2u);
    EXPECT_EQ(t["controllers"][0]["serial"], "SN-A");
    EXPECT_EQ(t["controllers"][1]["serial"], "SN-B");
    // The second controller is looked at, so a template that filled in just the first one fails
    // here.
    const nlohmann::json& fds = t["controllers"][1]["faultDomains"];
    ASSERT_EQ(fds.size(), 2u);
    EXPECT_EQ(fds[0]["id"], 1);
    EXPECT_EQ(fds[1]["id"], 2);
    ASSERT_EQ(fds[0]["ports"].size(), 2u);
    EXPECT_EQ(fds[0]["ports"][1]["slot"], 0);
    EXPECT_EQ(fds[0]["ports"][1]["port"], 1);
    EXPECT_EQ(fds[0]["ports"][1]["ip"], "");
    // Left to fill: configure names the first blank field.
    try {
        parseSettings(t.dump());
        FAIL() << "a blank template was accepted";
    } catch (const SettingsError& e) {
        // rfind with position 0 is a test for a prefix: the message has to begin with this field,
        // although other addresses are blank as well.
        EXPECT_EQ(std::string(e.what()).rfind("managementIp: ", 0), 0u) << e.what();
    }
}

TEST(SettingsTemplate, ProposedAddressesMakeAFileThatFitsTheArray) {
    const auto subnet = parseSubnet("10.10.1.0/24");
    ASSERT_TRUE(subnet);
    const auto array = pair();
    const nlohmann::json t = settingsTemplate(*array, subnet);
    EXPECT_EQ(t["managementIp"], "10.10.1.10");
    EXPECT_EQ(t["controllers"][0]["eth0"], (nlohmann::json{{"ip", "10.10.1.11"}, {"netmask", "255.255.255.0"},
                                                            {"gateway", "10.10.1.1"}}));
    EXPECT_EQ(t["controllers"][1]["eth0"]["ip"], "10.10.1.12");
    EXPECT_EQ(t["controllers"][1]["faultDomains"][1]["ports"][0]["ip"], "10.10.1.26") << "ports from .21, in order";
    nlohmann::json filled = t;
    filled["dns"]["primary"] = "10.10.1.53";  // the one address no subnet tells
    const ArraySettings settings = parseSettings(filled.dump());
    // Applying looks up the serials, fault domain ids and ports again, so this shows that the
    // template names them in the form the settings reader expects.
    EXPECT_NO_THROW(applySettings(settings, *array));

    // Too small a subnet for every address is said, not wrapped around.
    EXPECT_THROW(settingsTemplate(*array, parseSubnet("10.10.1.0/28")), std::runtime_error);
}

TEST(SettingsTemplate, SubnetText) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {{"10.10.1.0/24", true}, {"10.10.1.0/30", true}, {"10.10.1.1/24", false},
                          {"10.10.1.0/31", false}, {"10.10.1.0/7", false},  {"10.10.1.0", false},
                          {"10.10.1.0/", false},   {"10.10.1.0/2a", false}, {"300.1.1.0/24", false}};
    for (const Case& c : cases) EXPECT_EQ(parseSubnet(c.text).has_value(), c.ok) << c.text;
}

}  // namespace
}  // namespace kto::cli
