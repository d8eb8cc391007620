// configure --check names every fault by the field of the settings file it
// is about, the pair's rules included, from the file alone.
#include <gtest/gtest.h>

#include "errors/ConfigErrors.h"
#include "tools/ktoconfig/input/SettingsCheck.h"

namespace kto::cli {
namespace {

// The two controllers differ in eth0.ip alone, so the pair has no fault until a test edits the
// text. The shared netmask and gateway each stand twice, first for controllers[0] and then for
// controllers[1].
const std::string kPair = R"({
  "managementIp": "192.168.99.10", "dns": { "primary": "192.168.99.53" },
  "controllers": [
    { "eth0": { "ip": "192.168.99.11", "netmask": "255.255.255.0", "gateway": "192.168.99.1" } },
    { "eth0": { "ip": "192.168.99.12", "netmask": "255.255.255.0", "gateway": "192.168.99.1" } } ] })";

// Replaces the nth match, counted from 1, in a copy of the text. A text that isn't there fails the
// expectation and then makes replace throw out_of_range, so no case goes on with an unedited file.
std::string with(std::string text, const std::string& from, const std::string& to, size_t nth = 1) {
    size_t at = std::string::npos;
    for (size_t i = 0; i < nth; ++i) at = text.find(from, at == std::string::npos ? 0 : at + 1);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(SettingsCheck, PairRulesAreNamedByTheSecondControllersField) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> lines;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {"a clean pair", kPair, {}, {}},
        {"gateways differ", with(kPair, "192.168.99.1\"", "10.20.0.1\"", 2),
         {"controllers[1].eth0.gateway: 10.20.0.1 differs from controllers[0].eth0.gateway 192.168.99.1"},
         {KTO_ERR_GATEWAY_MISMATCH}},
        {"one gateway left out", with(kPair, "192.168.99.1\"", "\"", 2),
         {"controllers[1].eth0.gateway: (none) differs from controllers[0].eth0.gateway 192.168.99.1"},
         {KTO_ERR_GATEWAY_MISMATCH}},
        {"netmasks differ", with(kPair, "255.255.255.0", "255.255.0.0", 2),
         {"controllers[1].eth0.netmask: 255.255.0.0 differs from controllers[0].eth0.netmask 255.255.255.0"},
         {KTO_ERR_NETMASK_MISMATCH}},
        {"the same address twice, and the gateways differ",
         with(with(kPair, "192.168.99.12", "192.168.99.11"), "192.168.99.1\"", "192.168.99.254\"", 2),
         {"controllers[1].eth0.ip: 192.168.99.11 is also controllers[0].eth0.ip",
          "controllers[1].eth0.gateway: 192.168.99.254 differs from controllers[0].eth0.gateway 192.168.99.1"},
         {KTO_ERR_CTRL_IP_IDENTICAL, KTO_ERR_GATEWAY_MISMATCH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        std::vector<int32_t> codes;
        // parseSettings has to accept the edited file first: each address is valid by itself, and
        // the fault lies in comparing the two controllers.
        for (const SettingsFault& f : pairFaults(parseSettings(c.file))) {
            lines.push_back(f.line());
            codes.push_back(f.code);
        }
        // Whole vectors are compared, so a missing, extra or reordered fault fails too.
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(codes, c.codes);
    }
    // One controller: no pair to hold to the rules.
    EXPECT_TRUE(pairFaults(parseSettings(R"({"managementIp": "192.168.99.10", "dns": {"primary": "192.168.99.53"}, "controllers": [
        {"eth0": {"ip": "192.168.99.11", "netmask": "255.255.255.0", "gateway": "192.168.99.1"}}]})"))
                    .empty());
}

TEST(SettingsCheck, FileFaultsAndLibraryCodesGetTheirField) {
    try {
        parseSettings(with(kPair, "192.168.99.12", "300.1.1.1"));
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        // faultOf takes the field back out of the exception's text, and line() has to rebuild that
        // same text from the parts.
        const SettingsFault f = faultOf(e);
        EXPECT_EQ(f.field, "controllers[1].eth0.ip");
        EXPECT_EQ(f.line(), e.what());
    }
    // This text also has a colon after its first words, so what stands before a colon is not by
    // itself a field.
    EXPECT_EQ(faultOf(SettingsError("not valid JSON: at line 1")).field, "") << "no field: the file as a whole";

    struct Case {
        int32_t code;
        size_t index;
        const char* field;
    };
    // The index picks the controller in the path. A fault of the whole interface stops at eth0,
    // and equal DNS servers are put down to the secondary one.
    const Case cases[] = {
        {KTO_ERR_MGMT_IP_INVALID, 0, "managementIp"},    {KTO_ERR_CTRL_IP_MISSING, 1, "controllers[1].eth0.ip"},
        {KTO_ERR_NETMASK_INVALID, 0, "controllers[0].eth0.netmask"},
        {KTO_ERR_GATEWAY_INVALID, 1, "controllers[1].eth0.gateway"},
        {KTO_ERR_NETWORK_CONFIG, 1, "controllers[1].eth0"}, {KTO_ERR_DNS_SAME, 0, "dns.secondary"},
        {KTO_ERR_GATEWAY_MISMATCH, 1, "controllers[1].eth0.gateway"},
    };
    for (const Case& c : cases) EXPECT_EQ(fieldOfCode(c.code, c.index), c.field) << c.code;
}

TEST(SettingsCheck, WhatWouldBeSentHoldsNoPassword) {
    const nlohmann::json j = wouldSendJson(parseSettings(kPair));
    EXPECT_EQ(j["managementIp"], "192.168.99.10");
    ASSERT_EQ(j["controllers"].size(), 2u);
    EXPECT_EQ(j["controllers"][1]["eth0"]["ip"], "192.168.99.12");
    // Leaving off the first letter matches both "password" and "Password", at any depth of the
    // dumped text.
    EXPECT_EQ(j.dump().find("assword"), std::string::npos);
}

}  // namespace
}  // namespace kto::cli
