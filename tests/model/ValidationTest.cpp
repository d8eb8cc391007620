/*
 * Checks controller validation by its return code, its message and the error lines it traces. A
 * table row starts from settings that pass and overrides the few that matter; make() feeds them
 * through the controller's setters, and one test runs all rows. Separate tests check that
 * validating leaves addresses as they were and that formatted text stops at 1023 characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/TarnelController.h"
#include "model/Validation.h"
#include "tests/model/TraceCapture.h"

// Address texts here are literals (no host names), so nothing reaches a
// name resolver.
namespace {

struct Settings {
    const wchar_t* hw = L"HW1";
    const wchar_t* tag = L"TAG1";
    const wchar_t* mgmt = L"10.1.1.10";
    const wchar_t* eth0 = L"10.1.1.5";
    const wchar_t* mask = L"255.255.255.0";
    const wchar_t* gwEarlier = nullptr;  // set before gw, to leave a record behind
    const wchar_t* gw = L"10.1.1.1";
    const wchar_t* dns1 = L"10.1.1.53";
    const wchar_t* dns2 = L"10.1.1.54";
};

std::shared_ptr<CKTOTarnelController> make(const Settings& s) {
    auto c = std::make_shared<CKTOTarnelController>();
    c->setHWAddress(s.hw);
    c->setServiceTag(s.tag);
    c->setMgmtIp4Address(s.mgmt);
    c->setEth0Ip4Address(s.eth0);
    c->setEth0Ip4Netmask(s.mask);
    if (s.gwEarlier) c->setEth0Ip4Gateway(s.gwEarlier);
    c->setEth0Ip4Gateway(s.gw);
    c->setPrimaryDns(s.dns1);
    c->setSecondaryDns(s.dns2);
    return c;
}

// Shared by the rows that end in 1028. The same message covers different causes, so those rows are
// told apart by their detail line. It names HW1 and therefore fits only rows that keep the default
// hw.
const std::wstring k1028 =
    L"Invalid Network configuration for controller HW1. Check if the Management Address is the same as Controller "
    L"IP Address or Gateway IP. Also Management address should be on the same subnet as the Controller.";

struct Case {
    const char* name;
    Settings settings;
    int32_t code;
    std::wstring message;
    std::wstring detail;  // the level-1 line before the message, if any
};

const Case kCases[] = {
    {"valid", {}, 0, L"", L""},
    {"no hardware serial number, whatever else is wrong", {.hw = L"", .tag = L"", .mgmt = L""}, 1018,
     L"Controller ID Index/Hardware SN missing.", L""},
    {"no service tag", {.tag = L""}, 1019, L"Empty Service Tag.", L""},
    {"no management address", {.mgmt = L""}, 1020,
     L"Invalid/Missing Ipv4[] Management Address for controller HW1.", L""},
    {"IPv6 management text quotes the text", {.mgmt = L"fe80::1"}, 1020,
     L"Invalid/Missing Ipv4[fe80::1] Management Address for controller HW1.", L""},
    {"management .0 with a wide mask: last octet only", {.mgmt = L"10.1.1.0", .mask = L"255.255.0.0"}, 1021,
     L"Invalid IP[10.1.1.0] for Management Address for controller HW1.",
     L"Invalid, broadcast Address provided: 10.1.1.0"},
    {"management .255", {.mgmt = L"10.1.1.255"}, 1021,
     L"Invalid IP[10.1.1.255] for Management Address for controller HW1.",
     L"Invalid, broadcast Address provided: 10.1.1.255"},
    {"management loopback", {.mgmt = L"127.0.0.1"}, 1021,
     L"Invalid IP[127.0.0.1] for Management Address for controller HW1.", L"Invalid loopback Address: 127.0.0.1"},
    {"management class D", {.mgmt = L"224.0.0.1"}, 1021,
     L"Invalid IP[224.0.0.1] for Management Address for controller HW1.",
     L"Invalid Address class provided: 224.0.0.1"},
    {"management 0.x", {.mgmt = L"0.1.2.3"}, 1021, L"Invalid IP[0.1.2.3] for Management Address for controller HW1.",
     L"Invalid Address: 0.1.2.3"},
    {"controller address not an address", {.eth0 = L"999.1.1.1"}, 1022,
     L"Invalid/Missing Ipv4[999.1.1.1] Controller Address for HW1.", L""},
    {"controller address broadcast", {.eth0 = L"10.1.1.255"}, 1023, L"Invalid IP[10.1.1.255] for Controller HW1.",
     L"Invalid, broadcast Address provided: 10.1.1.255"},
    {"no netmask", {.mask = L""}, 1024, L"Invalid/Missing Netmask IP[] for controller HW1.", L""},
    {"netmask with a hole", {.mask = L"255.0.255.0"}, 1025, L"Invalid Netmask IP[255.0.255.0] for controller HW1",
     L"Invalid Subnet mask, Invalid octets: 255.0.255.0"},
    {"netmask leading zero", {.mask = L"0.255.255.255"}, 1025,
     L"Invalid Netmask IP[0.255.255.255] for controller HW1", L"Invalid Subnet mask, leading zero: 0.255.255.255"},
    {"netmask octet 253", {.mask = L"255.255.253.0"}, 1025, L"Invalid Netmask IP[255.255.253.0] for controller HW1",
     L"Invalid Subnet mask, Invalid octets: 255.255.253.0"},
    {"netmask 255.255.254.0 passes", {.mask = L"255.255.254.0"}, 0, L"", L""},
    {"all-ones netmask passes the mask rule", {.mask = L"255.255.255.255", .gw = L""}, 1028, k1028,
     L"Management Address must be on the same subnet as Controller Address. "},
    {"gateway not an address", {.gw = L"10.1.1"}, 1026, L"Invalid/Missing Gateway IP[10.1.1] for controller HW1.",
     L""},
    {"gateway on another subnet", {.gw = L"10.1.2.1"}, 1027, L"Invalid Gateway IP[10.1.2.1] for controller HW1.",
     L"Invalid Gateway, on different subnet: "},
    {"gateway same as address", {.gw = L"10.1.1.5"}, 1027, L"Invalid Gateway IP[10.1.1.5] for controller HW1.",
     L"Invalid Gateway, same as address: "},
    {"empty gateway skips the gateway rules", {.gw = L""}, 0, L"", L""},
    {"gateway 0.0.0.0 skips them; rule 1028 still sees the earlier record",
     {.gwEarlier = L"10.1.1.10", .gw = L"0.0.0.0"}, 1028, k1028,
     L"Management Address same as Controller Gateway Address. "},
    {"management same as controller address", {.mgmt = L"10.1.1.5"}, 1028, k1028,
     L"Management Address same as Controller Address. "},
    {"management on another subnet", {.mgmt = L"10.1.2.10"}, 1028, k1028,
     L"Management Address must be on the same subnet as Controller Address. "},
    {"management same as gateway", {.mgmt = L"10.1.1.1"}, 1028, k1028,
     L"Management Address same as Controller Gateway Address. "},
    {"two empty DNS texts", {.dns1 = L"", .dns2 = L""}, 1029, L"Primary[] and Secondary[] DNS cannot be the same.",
     L""},
    {"DNS texts differing in case only", {.dns1 = L"fe80::AB", .dns2 = L"FE80::ab"}, 1029,
     L"Primary[fe80::AB] and Secondary[FE80::ab] DNS cannot be the same.", L""},
    {"first failing rule wins", {.mask = L"255.0.255.0", .dns1 = L"", .dns2 = L""}, 1025,
     L"Invalid Netmask IP[255.0.255.0] for controller HW1", L"Invalid Subnet mask, Invalid octets: 255.0.255.0"},
};

TEST(ControllerValidation, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto controller = make(c.settings);
        // Starts after the controller is built, so anything the setters trace stays out of the
        // comparison.
        kto::test::TraceCapture capture;
        // Starting with text shows that Validate overwrites the message on success too, where the
        // row expects it empty.
        std::wstring message = L"left over";
        EXPECT_EQ(controller->Validate(message), c.code);
        EXPECT_EQ(message, c.message);

        // Comparing the whole list fixes number and order: the detail first, then the message. A
        // passing row must trace no error at all.
        std::vector<std::wstring> expectedErrors;
        if (!c.detail.empty()) expectedErrors.push_back(c.detail);
        if (c.code != 0) expectedErrors.push_back(c.message);
        EXPECT_EQ(capture.messages(1), expectedErrors);
        // Rule 1018 fails before this information line is traced; with a serial number present the
        // line appears whether or not validation passes.
        const bool validatingLine = capture.contains(L"Validating Controller input for HW1.", 2);
        EXPECT_EQ(validatingLine, c.code != 1018);
    }
}

TEST(ControllerValidation, ValidationChangesNothing) {
    // The management address equals the controller's, so this run takes the failing path of rule
    // 1028, after the address and gateway rules have run.
    auto controller = make({.mgmt = L"10.1.1.5"});
    std::wstring message;
    controller->Validate(message);
    EXPECT_EQ(controller->getMgmtIp4Address(), L"10.1.1.5");
    EXPECT_EQ(controller->getEth0Ip4Gateway(), L"10.1.1.1");
}

TEST(ControllerValidation, LongSerialNumberCutsMessageAt1023) {
    const std::wstring sn(2000, L'S');
    // The empty management address selects rule 1020, whose message ends with the serial number.
    // The text before it has 57 characters, so 966 of the 2000 letters fit into 1023.
    auto controller = make({.mgmt = L""});
    controller->setHWAddress(sn);
    std::wstring message;
    EXPECT_EQ(controller->Validate(message), 1020);
    ASSERT_EQ(message.size(), 1023u);
    EXPECT_EQ(message, (L"Invalid/Missing Ipv4[] Management Address for controller " + sn).substr(0, 1023));
}

TEST(ControllerValidation, FormatTextCutsAt1023) {
    const std::wstring arg(1500, L'x');
    // The full text would have 1502 characters. The cut keeps the opening bracket and 1022
    // letters, and loses the closing bracket.
    EXPECT_EQ(FormatText(L"[%s]", arg.c_str()), L"[" + std::wstring(1022, L'x'));
    // Here %s takes wide text, where the standard wide printf functions would want %ls.
    EXPECT_EQ(FormatText(L"%s-%s", L"a", L"b"), L"a-b");
}

}  // namespace
