/*
 * Exercises an array of up to two controllers from discovery to configuration: ordering and
 * deduplication, refusal of unsuitable controllers, pair validation, the merged fault domain view,
 * and the hand-over of settings before a request is sent. Most tests walk a table of cases and
 * build a fresh array per case, while the controllers are shared pointers that a test can still
 * change after adding them. Discovery facts are set before the address texts wherever both must
 * hold. The operation tests share a fixture whose recording manager sits behind an installed
 * factory, so the factory has to be in place before initialize or a status query is expected to
 * reach it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "errors/ConfigErrors.h"
#include "model/ControllerOperations.h"
#include "link/Tlv.h"
#include "model/TarnelArray.h"
#include "tests/model/TraceCapture.h"

namespace {

using ControllerPtr = std::shared_ptr<CKTOTarnelController>;

// A discovered controller: serial and hardware serial number alike.
ControllerPtr discovered(const std::wstring& sn, uint8_t lastMac, bool initialized = false, bool ipConfigured = false,
                         const std::wstring& tag = L"TAG") {
    kto::ControllerFacts f;
    // Two controllers with the same serial number then differ in just the byte that decides which
    // of them the array keeps.
    f.macAddress = {0, 1, 2, 3, 4, lastMac};
    // order() prints the serial number while the array sorts by the hardware serial number; equal
    // values let one printed list stand for both.
    f.serialNumber = f.hardwareSn = sn;
    f.serviceTag = tag;
    f.initialized = initialized;
    f.ipConfigured = ipConfigured;
    // The name carries the serial number, so an array name such as name-B shows which controller
    // it was taken from.
    f.zelName = L"name-" + sn;
    f.productVersion = 11;
    f.productFamily = 2;
    auto c = std::make_shared<CKTOTarnelController>();
    c->SetDiscoveredFacts(f);
    return c;
}

// A controller that passes validation, with its own Eth0 address.
ControllerPtr configured(const std::wstring& sn, const wchar_t* eth0, const std::wstring& tag = L"TAG") {
    auto c = discovered(sn, 1, false, false, tag);
    c->setMgmtIp4Address(L"10.1.1.10");
    c->setEth0Ip4Address(eth0);
    c->setEth0Ip4Netmask(L"255.255.255.0");
    c->setEth0Ip4Gateway(L"10.1.1.1");
    c->setPrimaryDns(L"10.1.1.53");
    c->setSecondaryDns(L"10.1.1.54");
    return c;
}

// Gives one short text per controller in array order. A MAC text such as 00:01:02:03:04:05 has 17
// characters, so substr(15) keeps the last two digits and the entry for serial number A reads
// A/05. A controller with a shorter MAC text would make substr throw.
std::vector<std::wstring> order(const CKTOTarnelArray& a) {
    std::vector<std::wstring> out;
    for (const auto& c : a.getControllers()) out.push_back(c->getSerialNumber() + L"/" + c->getMacAddress().substr(15));
    return out;
}

TEST(Array, DiscoveredControllersTable) {
    struct Step {
        std::wstring sn;
        // Last MAC byte, which settles duplicates of a serial number: 7 followed by 3 leaves the
        // controller with 3 in the same slot, while 3 followed by 9, or by another 3, leaves the
        // earlier controller.
        uint8_t mac;
        bool initialized, ipConfigured;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::wstring> order;
        // State is 1 with no controller initialised, 2 with one of two and 3 when none is left
        // uninitialised. The ip value uses 0, 2 and 1 for the same three situations, so the two
        // numbers cannot be compared with each other.
        int32_t state, ip;
        // The first initialised controller added gives the name, and its place in the sorted list
        // does not matter: B added before A lists as A, B but names the array name-B. A dropped
        // duplicate gives no name even if it was initialised.
        std::wstring arrayName;
    };
    const Case cases[] = {
        {"single uninitialised", {{L"A", 5, false, false}}, {L"A/05"}, 1, 0, L""},
        {"single initialised names the array", {{L"A", 5, true, true}}, {L"A/05"}, 3, 1, L"name-A"},
        {"ordered by hardware serial number", {{L"B", 1, 0, 0}, {L"A", 1, 0, 0}, {L"D", 1, 0, 0}},
         {L"A/01", L"B/01", L"D/01"}, 1, 0, L""},
        {"prefix sorts first", {{L"AB", 1, 0, 0}, {L"A", 1, 0, 0}}, {L"A/01", L"AB/01"}, 1, 0, L""},
        {"lower last MAC byte replaces in place", {{L"B", 1, 0, 0}, {L"A", 7, 0, 0}, {L"D", 1, 0, 0}, {L"A", 3, 0, 0}},
         {L"A/03", L"B/01", L"D/01"}, 1, 0, L""},
        {"higher last MAC byte dropped", {{L"B", 1, 0, 0}, {L"A", 3, 0, 0}, {L"A", 9, 1, 1}},
         {L"A/03", L"B/01"}, 1, 0, L""},
        {"tie keeps the earlier", {{L"A", 3, 0, 0}, {L"A", 3, 1, 1}}, {L"A/03"}, 1, 0, L""},
        {"one of two initialised", {{L"A", 1, true, false}, {L"B", 1, false, true}}, {L"A/01", L"B/01"}, 2, 2,
         L"name-A"},
        {"both initialised", {{L"B", 1, true, true}, {L"A", 1, true, true}}, {L"A/01", L"B/01"}, 3, 1, L"name-B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Discovery replaces the id passed here with the service tag, which is why TAG is expected
        // below.
        CKTOTarnelArray array(L"ignored");
        // A null controller must leave no trace in the array; if it took a slot or counted as
        // uninitialised, the orders and states in the table would no longer hold.
        array.addDiscoveredController(nullptr);
        for (const Step& s : c.steps) array.addDiscoveredController(discovered(s.sn, s.mac, s.initialized, s.ipConfigured));
        EXPECT_EQ(order(array), c.order);
        EXPECT_EQ(array.getArrayState(), c.state);
        EXPECT_EQ(array.getIpConfigured(), c.ip);
        EXPECT_EQ(array.getArrayId(), L"TAG");
        EXPECT_EQ(array.getArrayName(), c.arrayName);
    }
}

TEST(Array, Accessors) {
    CKTOTarnelArray array(L"id");
    // Without controllers the getters fall back to zero or empty text instead of failing, so a
    // caller may ask before discovery has added anything.
    EXPECT_EQ(array.getProductVersion(), 0);
    EXPECT_EQ(array.getHostMac(), L"");
    auto a = discovered(L"A", 0x11);
    auto b = discovered(L"B", 0x22);
    // B receives a second set of facts that makes it the primary. This happens before it joins the
    // array, so the array sees the final facts when it is added.
    kto::ControllerFacts primary;
    primary.macAddress = {0, 1, 2, 3, 4, 0x22};
    primary.serialNumber = primary.hardwareSn = L"B";
    primary.primaryController = true;
    primary.productVersion = 11;
    primary.productFamily = 2;
    b->SetDiscoveredFacts(primary);
    array.addDiscoveredController(b);
    // A is added last but sorts ahead of B, so index 0 below is A.
    array.addDiscoveredController(a);
    EXPECT_EQ(array.getControllerCount(), 2);
    EXPECT_EQ(array.getController(0), a);
    // Indexes run from 0 to 1 here; an index equal to the count gives null, so callers must check
    // the pointer.
    EXPECT_EQ(array.getController(2), nullptr);
    // The host MAC belongs to B, the primary, and not to the controller at index 0, whose address
    // ends in 11.
    EXPECT_EQ(array.getHostMac(), L"00:01:02:03:04:22");
    EXPECT_EQ(array.getHostAdapter(), L"");
    EXPECT_EQ(array.getProductVersion(), 11);
    EXPECT_EQ(array.getProductFamily(), 2);
    array.setLocale(L"de_DE");
    EXPECT_EQ(array.getLocale(), L"de_DE");
}

TEST(Array, AddControllerTable) {
    auto first = configured(L"HW1", L"10.1.1.5");
    auto version10 = configured(L"HW2", L"10.1.1.6");
    // These facts arrive after the address setters. The refusal expected in the table names
    // product version 10, so the test does not depend on what the facts do to the addresses.
    kto::ControllerFacts f;
    f.hardwareSn = L"HW2";
    f.serviceTag = L"TAG";
    f.productVersion = 10;
    version10->SetDiscoveredFacts(f);
    auto noMgmt = configured(L"HW2", L"10.1.1.6");
    noMgmt->setMgmtIp4Address(L"");
    // The lambda runs at once and just builds the argument. Its facts carry no management address,
    // so the empty brackets in the expected trace stand for a missing text.
    noMgmt->SetDiscoveredFacts([] {
        kto::ControllerFacts g;
        g.hardwareSn = g.serialNumber = L"HW2";
        g.serviceTag = L"TAG";
        g.productVersion = 9;
        return g;
    }());
    // Repeating the Eth0 and DNS settings after the facts leaves the management address as the
    // missing one, and the refusal can then be pinned to it.
    noMgmt->setEth0Ip4Address(L"10.1.1.6");
    noMgmt->setEth0Ip4Netmask(L"255.255.255.0");
    noMgmt->setEth0Ip4Gateway(L"10.1.1.1");
    noMgmt->setPrimaryDns(L"10.1.1.53");

    struct Case {
        const char* name;
        // Controllers already in the array when the tested one arrives. They go in through
        // addController as well and therefore have to be acceptable themselves.
        std::vector<ControllerPtr> before;
        ControllerPtr added;
        bool accepted;
        // Text that must be traced on refusal. Empty means the trace is not checked; it does not
        // mean that nothing may be traced.
        std::wstring trace;
    };
    const Case cases[] = {
        {"validated controller on an empty array", {}, first, true, L""},
        {"second with the same tag", {first}, configured(L"HW2", L"10.1.1.6"), true, L""},
        {"null", {}, nullptr, false, L"NULL controller object"},
        {"third", {first, configured(L"HW2", L"10.1.1.6")}, configured(L"HW3", L"10.1.1.7"), false,
         L"Invalid attempt to add more than two tarnel controllers"},
        {"product version 10", {}, version10, false, L"Attempt to add invalid type controller 10"},
        {"invalid management address", {}, noMgmt, false,
         L"Controller validation failed: Invalid/Missing Ipv4[] Management Address for controller HW2."},
        {"other service tag", {first}, configured(L"HW2", L"10.1.1.6", L"OTHER"), false,
         L"Attempt to add controllers with different ServiceTag fields"},
        {"same hardware serial number", {first}, configured(L"HW1", L"10.1.1.6"), false,
         L"Attempt to add controller with duplicate HW fields HW1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKTOTarnelArray array(L"client");
        // A refusal here ends the whole test and not just this case, because the remaining checks
        // would be measured against a wrong starting count.
        for (const auto& b : c.before) ASSERT_TRUE(array.addController(b));
        // Capturing starts after the setup, so a matching line can come only from the add under
        // test.
        kto::test::TraceCapture capture;
        EXPECT_EQ(array.addController(c.added), c.accepted);
        // A refused controller must not stay in the list: the third one finds two controllers and
        // the count remains 2 + 0 = 2.
        EXPECT_EQ(array.getControllerCount(), static_cast<int32_t>(c.before.size() + (c.accepted ? 1 : 0)));
        if (!c.trace.empty()) {
            EXPECT_TRUE(capture.contains(c.trace, 1)) << testing::PrintToString(capture.messages(1));
        }
        // The client's insertion leaves id, name and state alone.
        EXPECT_EQ(array.getArrayId(), L"client");
        // State 0 tells a client-built array from a discovered one, where the first controller
        // already moves the state to 1 or 3.
        EXPECT_EQ(array.getArrayState(), 0);
    }
}

TEST(Array, IncompatibleIdFields) {
    // A first controller known only by its controller index.
    auto first = configured(L"HW1", L"10.1.1.5");
    CKTOTarnelArray array(L"client");
    ASSERT_TRUE(array.addController(first));
    // The id fields are changed after the add because the array shares this object: the first add
    // still sees a hardware serial number, while the second compares against an empty one.
    first->setHWAddress(L"");
    // HW2 has a hardware serial number but was never given an index. With one side known by index
    // and the other by serial number, a duplicate cannot be ruled out and the add is refused.
    first->setControllerIndex(0);
    kto::test::TraceCapture capture;
    EXPECT_FALSE(array.addController(configured(L"HW2", L"10.1.1.6")));
    EXPECT_TRUE(capture.contains(L"Attempt to add controllers with incompatible id fields", 1));
}

struct PairCase {
    const char* name;
    // The settings come in pairs, the first value for controller A and the second for its partner
    // B, so a mismatch shows as two neighbouring values that differ.
    const wchar_t *mgmtA, *mgmtB, *eth0A, *eth0B, *maskA, *maskB, *gwA, *gwB;
    // Zero means the pair is accepted. Codes 1030 to 1033 come from comparing the two controllers;
    // the codes from 1020 to 1028 in this table come from the rules a single controller has to
    // meet.
    int32_t code;
    std::wstring message;
};

TEST(Array, PairValidationTable) {
    const PairCase cases[] = {
        {"matching pair", L"10.1.1.10", L"10.1.1.10", L"10.1.1.5", L"10.1.1.6", L"255.255.255.0", L"255.255.255.0",
         L"10.1.1.1", L"10.1.1.1", 0, L""},
        {"management differs", L"10.1.1.10", L"10.1.1.11", L"10.1.1.5", L"10.1.1.6", L"255.255.255.0",
         L"255.255.255.0", L"10.1.1.1", L"10.1.1.1", 1030,
         L"Mismatched Management IPv4 addresses for both controllers[10.1.1.10] - [10.1.1.11]."},
        {"identical controller addresses", L"10.1.1.10", L"10.1.1.10", L"10.1.1.5", L"10.1.1.5", L"255.255.255.0",
         L"255.255.255.0", L"10.1.1.1", L"10.1.1.1", 1031, L"Identical Controller IPv4 Addresses [10.1.1.5] - [10.1.1.5]."},
        {"netmask differs", L"10.1.1.10", L"10.1.1.10", L"10.1.1.5", L"10.1.1.6", L"255.255.255.0", L"255.255.0.0",
         L"10.1.1.1", L"10.1.1.1", 1032, L"Mismatched Netmask fields [255.255.255.0] - [255.255.0.0]."},
        {"gateway differs", L"10.1.1.10", L"10.1.1.10", L"10.1.1.5", L"10.1.1.6", L"255.255.255.0", L"255.255.255.0",
         L"10.1.1.1", L"10.1.1.254", 1033, L"Mismatched Gateway fields [10.1.1.1] - [10.1.1.254]."},
        {"letter case ignored", L"fe80::A", L"FE80::a", L"10.1.1.5", L"10.1.1.6", L"255.255.255.0", L"255.255.255.0",
         L"10.1.1.1", L"10.1.1.1", 1020,  // passes the pair checks, then the first controller's own rules
         L"Invalid/Missing Ipv4[fe80::A] Management Address for controller A."},
        // The partner is held to the same rules as the primary.
        {"partner with an invalid controller address", L"10.1.1.10", L"10.1.1.10", L"10.1.1.5", L"10.1.1.255",
         L"255.255.255.0", L"255.255.255.0", L"10.1.1.1", L"10.1.1.1", 1023, L"Invalid IP[10.1.1.255] for Controller B."},
        {"partner on another subnet than the management address", L"10.1.1.10", L"10.1.1.10", L"10.1.1.5",
         L"10.1.2.6", L"255.255.255.0", L"255.255.255.0", L"", L"", 1028,
         L"Invalid Network configuration for controller B. Check if the Management Address is the same as "
         L"Controller IP Address or Gateway IP. Also Management address should be on the same subnet as the "
         L"Controller."},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No DNS address is set on either controller, and the matching pair still validates to 0,
        // so missing DNS servers are not an error for the pair.
        auto a = discovered(L"A", 1);
        auto b = discovered(L"B", 2);
        a->setMgmtIp4Address(c.mgmtA);
        b->setMgmtIp4Address(c.mgmtB);
        a->setEth0Ip4Address(c.eth0A);
        b->setEth0Ip4Address(c.eth0B);
        a->setEth0Ip4Netmask(c.maskA);
        b->setEth0Ip4Netmask(c.maskB);
        a->setEth0Ip4Gateway(c.gwA);
        b->setEth0Ip4Gateway(c.gwB);
        CKTOTarnelArray array(L"TAG");
        array.addDiscoveredController(a);
        array.addDiscoveredController(b);
        kto::test::TraceCapture capture;
        std::wstring message;
        EXPECT_EQ(array.Validate(message), c.code);
        EXPECT_EQ(message, c.message);
        // This line is expected for accepted and refused pairs alike, as it is traced when two
        // controllers are about to be compared.
        EXPECT_TRUE(capture.contains(L"Validating Array input for dual controllers.", 2));
        // A refusal is reported twice, through the message parameter and at trace level 1, and
        // both texts must be identical.
        if (c.code != 0) {
            EXPECT_TRUE(capture.contains(c.message, 1));
        }
    }
}

TEST(Array, SingleControllerValidatesNothing) {
    CKTOTarnelArray array(L"TAG");
    // A controller without any address would break the rules applied to a pair. The result 0
    // therefore shows that Validate does not judge a lone controller, and a caller must not read
    // it as approval of its settings.
    array.addDiscoveredController(std::make_shared<CKTOTarnelController>());
    kto::test::TraceCapture capture;
    // Starts out non-empty to show that Validate clears the message even when it has nothing to
    // report.
    std::wstring message = L"x";
    EXPECT_EQ(array.Validate(message), 0);
    EXPECT_EQ(message, L"");
    EXPECT_TRUE(capture.messages().empty());
}

// ---- merged fault domains -----------------------------------------------

std::shared_ptr<CktoPortConfigData> port(const wchar_t* address) {
    auto p = std::make_shared<CktoPortConfigData>();
    p->setIpv4Address(address);
    return p;
}

std::shared_ptr<CktoFaultDomainConfigData> faultDomain(uint8_t id, std::vector<const wchar_t*> ports) {
    // The id is repeated inside the address bytes, so domains with different ids also differ in
    // their addresses. Ports are not part of this record; they are attached below in the order
    // given, which the merge tests rely on.
    const std::vector<uint8_t> bytes = {id, 10, 0, id, 0, 255, 255, 255, 0, 10, 0, id, 1, 0, 2, 0};
    FAULTDomainDataReader reader;
    auto cursor = kto::RawCursor::forDecode(bytes);
    reader.read(cursor);
    auto fd = std::make_shared<CktoFaultDomainConfigData>();
    *fd = reader;
    for (const wchar_t* a : ports) fd->addPortConfigurationData(port(a));
    return fd;
}

uint32_t parse(const std::wstring& text) {
    // Starts at zero so that a text which is no address, such as an empty gateway, gives 0. For a
    // valid address inet_pton stores network byte order, the form the record fields are compared
    // in.
    in_addr a{};
    inet_pton(AF_INET, std::string(text.begin(), text.end()).c_str(), &a);
    return a.s_addr;
}

// The port configuration record of a controller's own fault domains, as the
// setup request carries it.
std::vector<uint8_t> ownRecord(const CKTOTarnelController& c) {
    // Owns the fault domain writers until encode() has run, because the parent below receives
    // plain pointers. The unique_ptr keeps each writer at a fixed address while the vector grows;
    // writers stored by value would move and leave the parent pointing at freed memory.
    std::vector<std::unique_ptr<FAULTDomainDataWriter>> writers;
    CONTROLLERPortDataWriter controller;
    for (const auto& fd : c.getFaultDomainConfigurationData()) {
        auto& w = writers.emplace_back(std::make_unique<FAULTDomainDataWriter>());
        w->fields().faultDomainId = static_cast<uint8_t>(fd->getFaultDomainID());
        w->fields().ipv4Address = parse(fd->getIpv4Address());
        w->fields().ipv4Netmask = parse(fd->getIpv4NetMask());
        w->fields().ipv4Gateway = parse(fd->getIpv4Gateway());
        for (const auto& p : fd->getPortConfigurationData()) {
            auto pw = std::make_unique<PORTDataWriter>();
            pw->fields().ipv4Address = parse(p->getIpv4Address());
            // Unlike the fault domain writer, the port writer is handed over to its parent, so
            // nothing here has to keep it alive.
            w->addChild(std::move(pw));
        }
        controller.addChild(w.get());
    }
    ZELPortConfigDataWriter top;
    // Again a plain pointer: the controller writer must still exist when encode() walks the tree,
    // so both stay in this scope.
    top.addChild(&controller);
    auto bytes = top.encode();
    return {bytes.begin(), bytes.end()};
}

TEST(Array, MergedFaultDomainsTable) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<CktoFaultDomainConfigData>> first, second;
        std::vector<std::vector<std::wstring>> merged;  // port addresses per merged record
    };
    const Case cases[] = {
        {"same id merges the partner's ports after the first's",
         {faultDomain(1, {L"10.0.1.11", L"10.0.1.12"})},
         {faultDomain(1, {L"10.0.1.21", L"10.0.1.22"})},
         {{L"10.0.1.11", L"10.0.1.12", L"10.0.1.21", L"10.0.1.22"}}},
        {"ids of the partner without a match are not shown",
         {faultDomain(1, {L"10.0.1.11"}), faultDomain(2, {})},
         {faultDomain(3, {L"10.0.3.21"}), faultDomain(2, {L"10.0.2.21"})},
         {{L"10.0.1.11"}, {L"10.0.2.21"}}},
        {"partner without fault domains", {faultDomain(1, {L"10.0.1.11"})}, {}, {{L"10.0.1.11"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = discovered(L"A", 1);
        auto b = discovered(L"B", 1);
        for (const auto& fd : c.first) a->addFaultDomain(fd);
        for (const auto& fd : c.second) b->addFaultDomain(fd);
        CKTOTarnelArray array;
        array.addDiscoveredController(a);
        array.addDiscoveredController(b);
        // Taken before the view is first asked for, since a merge that wrote into the controller's
        // own records would already have changed them afterwards.
        const auto recordBefore = ownRecord(*a);

        const auto view = array.getFaultDomainConfigurationData();
        ASSERT_EQ(view.size(), c.merged.size());
        for (size_t i = 0; i < view.size(); ++i) {
            std::vector<std::wstring> addresses;
            for (const auto& p : view[i]->getPortConfigurationData()) addresses.push_back(p->getIpv4Address());
            EXPECT_EQ(addresses, c.merged[i]);
            // The view follows the first controller's list, so entry i of the view and entry i of
            // that list are the same domain, with id and netmask taken from the first controller.
            EXPECT_EQ(view[i]->getFaultDomainID(), c.first[i]->getFaultDomainID());
            EXPECT_EQ(view[i]->getIpv4NetMask(), c.first[i]->getIpv4NetMask());
        }
        // Reading it again gives the same records, no ports added twice ...
        const auto again = array.getFaultDomainConfigurationData();
        ASSERT_EQ(again.size(), view.size());
        for (size_t i = 0; i < view.size(); ++i) {
            // The pointers are compared, not the contents: a client may hold a record from an
            // earlier call and still work on the one the array hands out now.
            EXPECT_EQ(again[i], view[i]);
            EXPECT_EQ(again[i]->getNumberOfPorts(), static_cast<int32_t>(c.merged[i].size()));
        }
        // ... and the controllers keep their own records as they were.
        EXPECT_EQ(ownRecord(*a), recordBefore);
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(a->getFaultDomainConfigurationData()[i]->getNumberOfPorts(),
                      static_cast<int32_t>(c.first[i]->getPortConfigurationData().size()));
    }
}

TEST(Array, SettingsMadeOnTheMergedViewReachTheControllers) {
    auto a = discovered(L"A", 1);
    auto b = discovered(L"B", 1);
    a->addFaultDomain(faultDomain(1, {L"10.0.1.11"}));
    b->addFaultDomain(faultDomain(1, {L"10.0.1.21"}));
    CKTOTarnelArray array;
    array.addDiscoveredController(a);
    array.addDiscoveredController(b);

    const auto view = array.getFaultDomainConfigurationData();
    ASSERT_EQ(view.size(), 1u);
    // Domain settings written to the merged record must arrive in A's own record, although that
    // record is a separate one with its own port list. A view that was merely a copy would lose
    // them.
    view[0]->setIpv4Address(L"192.168.7.1");
    view[0]->setIpv4NetMask(L"255.255.0.0");
    view[0]->setIpv4Gateway(L"192.168.7.254");
    const auto ports = view[0]->getPortConfigurationData();
    ASSERT_EQ(ports.size(), 2u);
    // The merged list holds A's port at index 0 and B's at index 1, so this write has to end up in
    // B.
    ports[1]->setIpv4Address(L"192.168.7.21");  // the partner's port

    const auto own = a->getFaultDomainConfigurationData();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]->getIpv4Address(), L"192.168.7.1");
    EXPECT_EQ(own[0]->getIpv4NetMask(), L"255.255.0.0");
    EXPECT_EQ(own[0]->getIpv4Gateway(), L"192.168.7.254");
    // The view lists two ports but A still owns one; the merge must not push B's port into A, or A
    // would be configured with an address belonging to its partner.
    EXPECT_EQ(own[0]->getNumberOfPorts(), 1);
    EXPECT_EQ(b->getFaultDomainConfigurationData()[0]->getPortConfigurationData()[0]->getIpv4Address(),
              L"192.168.7.21");
}

TEST(Array, MergedFaultDomainsOfOneOrNone) {
    auto a = discovered(L"A", 1);
    auto fd = faultDomain(1, {L"10.0.1.11"});
    a->addFaultDomain(fd);
    CKTOTarnelArray single;
    single.addDiscoveredController(a);
    const auto view = single.getFaultDomainConfigurationData();
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0], fd);  // one controller: its own records

    CKTOTarnelArray empty(L"ARR");
    kto::test::TraceCapture capture;
    // With no controller to take records from, the result is an empty list and a trace line with
    // the array id, not an exception.
    EXPECT_TRUE(empty.getFaultDomainConfigurationData().empty());
    EXPECT_TRUE(capture.contains(L"Invalid controller count (0) found for array ARR: ", 1));
}

// ---- initialize and status ----------------------------------------------

struct RecordingManager : kto::ControllerOperations {
    int arrayCalls = 0;
    int statusCalls = 0;
    // Result handed back to the array. Zero counts as success and keeps the hand-over; another
    // value makes the array restore the settings.
    int32_t arrayResult = 0;
    std::vector<std::vector<uint8_t>> primaryRequests;  // what the primary would be sent, per call
    int32_t InitializeTarnelController(const std::shared_ptr<CKTOTarnelController>&, std::wstring&) override {
        return 0;
    }
    int32_t GetTarnelControllerInitializeStatus(const std::shared_ptr<CKTOTarnelController>& c,
                                                std::shared_ptr<IktoConfigurationStatusResponse>&,
                                                std::wstring& m) override {
        // Both the code 7 and the text with the hardware serial number have to come back
        // unchanged, which proves which controller was asked.
        ++statusCalls;
        m = L"status of " + c->getHardwareSn();
        return 7;
    }
    int32_t BlinkTarnelController(const std::shared_ptr<CKTOTarnelController>&, uint16_t,
                                  std::shared_ptr<IktoBlinkResponse>&, std::wstring&) override {
        return 0;
    }
    int32_t GetDiskInfo(const std::shared_ptr<CKTOTarnelController>&, std::vector<std::shared_ptr<IktoDiskInfo>>&,
                        std::wstring&) override {
        return 0;
    }
    int32_t InitializeTarnelArray(const std::shared_ptr<CKTOTarnelArray>& a, std::wstring& m) override {
        ++arrayCalls;
        for (const auto& c : a->getControllers()) {
            // The list holds interface pointers, while the primary flag and the request bytes are
            // read from the concrete class. Anything that is not a primary controller of that
            // class is skipped, since the request goes out through the primary.
            auto* t = dynamic_cast<CKTOTarnelController*>(c.get());
            if (!t || !t->isPrimaryController()) continue;
            // The buffer starts as zeros, so bytes that GetRequestData leaves alone are equal in
            // every request and two requests can be compared as a whole.
            std::vector<uint8_t> request(1470);
            // The bytes are taken while the call is running. After a failure the array puts the
            // user's settings back, and the request could no longer be rebuilt from the
            // controller.
            t->GetRequestData(request);
            primaryRequests.push_back(std::move(request));
        }
        m = arrayResult == 0 ? L"sent" : L"failed";
        return arrayResult;
    }
};
// The factory lambda has no captures, so it finds the fixture's manager through this pointer,
// which must be set before an operation asks for it.
RecordingManager* g_manager = nullptr;

class ArrayOperations : public ::testing::Test {
protected:
    void SetUp() override {
        g_manager = &manager;
        kto::installControllerOperations([]() -> kto::ControllerOperations* { return g_manager; });
    }
    // The manager is a member of the fixture and dies with it. Without this reset the factory
    // would keep handing out its address to later tests.
    void TearDown() override { kto::installControllerOperations(nullptr); }

    // A validated pair: P (primary, canister `canister`) and S.
    void makePair(uint32_t canister) {
        p = configured(L"HW1", L"10.1.1.5");
        s = configured(L"HW2", L"10.1.1.6");
        kto::ControllerFacts f;
        f.hardwareSn = f.serialNumber = L"HW1";
        f.serviceTag = L"TAG";
        // P becomes the primary and gets its canister number through a second set of facts, which
        // carries no addresses; that is why its address texts are set again afterwards.
        f.primaryController = true;
        f.canisterId = canister;
        f.productVersion = 11;
        p->SetDiscoveredFacts(f);
        p->setMgmtIp4Address(L"10.1.1.10");
        p->setEth0Ip4Address(L"10.1.1.5");
        p->setEth0Ip4Netmask(L"255.255.255.0");
        p->setEth0Ip4Gateway(L"10.1.1.1");
        p->setPrimaryDns(L"10.1.1.53");
        // Both controllers own a fault domain with id 1 but a different port, so their ports have
        // to meet in one entry and their order shows whose come first.
        p->addFaultDomain(faultDomain(1, {L"10.0.1.11"}));
        s->addFaultDomain(faultDomain(1, {L"10.0.1.21"}));
        array = std::make_shared<CKTOTarnelArray>(L"TAG");
        array->addDiscoveredController(s);  // HW2 after HW1 whatever the order
        array->addDiscoveredController(p);
    }

    RecordingManager manager;
    ControllerPtr p, s;
    std::shared_ptr<CKTOTarnelArray> array;
};

ARV_IP_ADDRESS_s v4(const char* text) {
    // Zeroed first because same() compares the complete structure, including the address bytes an
    // IPv4 address leaves unused.
    ARV_IP_ADDRESS_s r{};
    r.family = kArvFamilyIPv4;
    inet_pton(AF_INET, text, r.addr.bytes);
    return r;
}
bool same(const ARV_IP_ADDRESS_s& a, const ARV_IP_ADDRESS_s& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(ArrayOperations, CanisterOneTakesPartnerAsPeer) {
    makePair(1);
    ApiResult r = array->initialize();
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.resultMsg, L"sent");
    EXPECT_EQ(manager.arrayCalls, 1);
    // With canister 1 the primary keeps its own Eth0 settings, and the partner's are copied into
    // the peer fields.
    EXPECT_EQ(p->getEth0Ip4Address(), L"10.1.1.5");
    EXPECT_TRUE(same(p->GetPeerEth0Ip4Record(), v4("10.1.1.6")));
    EXPECT_TRUE(same(p->GetPeerEth0NetmaskRecord(), v4("255.255.255.0")));
    EXPECT_TRUE(same(p->GetPeerEth0GatewayRecord(), v4("10.1.1.1")));
    ASSERT_EQ(p->GetPeerFaultDomains().size(), 1u);
    EXPECT_EQ(p->GetPeerFaultDomains()[0]->getPortConfigurationData()[0]->getIpv4Address(), L"10.0.1.21");
}

TEST_F(ArrayOperations, OtherCanisterSwapsSettings) {
    makePair(2);
    // Read before initialize, which rearranges the settings. The later comparison is between
    // shared pointers, so P must take over S's very records and not copies of them.
    auto sFaultDomains = s->getFaultDomainConfigurationData();
    EXPECT_EQ(array->initialize().resultCode, 0);
    // P's own settings move into its peer fields; it takes S's Eth0 and fault domains.
    EXPECT_TRUE(same(p->GetPeerEth0Ip4Record(), v4("10.1.1.5")));
    // Text and parsed record are checked separately since both have to move; a swap of the text
    // alone would leave the old address in the record.
    EXPECT_EQ(p->getEth0Ip4Address(), L"10.1.1.6");
    EXPECT_TRUE(same(p->GetEth0Ip4Record(), v4("10.1.1.6")));
    EXPECT_EQ(p->getFaultDomainConfigurationData(), sFaultDomains);
    ASSERT_EQ(p->GetPeerFaultDomains().size(), 1u);
    EXPECT_EQ(p->GetPeerFaultDomains()[0]->getPortConfigurationData()[0]->getIpv4Address(), L"10.0.1.11");
}

TEST_F(ArrayOperations, FailedPairCheckChangesNothing) {
    makePair(2);
    // Canister 2 is the case where settings are swapped, so a hand-over made before the pair check
    // would show up as a changed Eth0 address below.
    s->setMgmtIp4Address(L"10.1.1.11");
    kto::test::TraceCapture capture;
    ApiResult r = array->initialize();
    EXPECT_EQ(r.resultCode, 1030);
    EXPECT_EQ(r.resultMsg, L"Mismatched Management IPv4 addresses for both controllers[10.1.1.10] - [10.1.1.11].");
    EXPECT_TRUE(capture.contains(L"Invalid configuration request: " + r.resultMsg + L".", 1));
    EXPECT_EQ(manager.arrayCalls, 0);
    EXPECT_EQ(p->getEth0Ip4Address(), L"10.1.1.5");
    EXPECT_TRUE(p->GetPeerFaultDomains().empty());
}

TEST_F(ArrayOperations, InvalidPartnerIsRefusedBeforeSending) {
    struct Case {
        const char* name;
        // A null pointer leaves the setting as makePair made it. The address applies to S alone,
        // the netmask and gateway to both controllers.
        const wchar_t *address, *netmask, *gateway;
        int32_t code;
        std::wstring message;
    };
    const Case cases[] = {
        {"broadcast address", L"10.1.1.255", nullptr, nullptr, 1023, L"Invalid IP[10.1.1.255] for Controller HW2."},
        // The record still holds the earlier address; the hand-over would parse the text.
        {"address text that is no address", L"10.1.1", nullptr, nullptr, 1022,
         L"Invalid/Missing Ipv4[10.1.1] Controller Address for HW2."},
        {"both netmasks wrong alike", nullptr, L"255.0.255.0", nullptr, 1025,
         L"Invalid Netmask IP[255.0.255.0] for controller HW1"},
        {"both gateway texts no address", nullptr, nullptr, L"fe80::1", 1026,
         L"Invalid/Missing Gateway IP[fe80::1] for controller HW1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makePair(2);
        if (c.address) s->setEth0Ip4Address(c.address);
        // Wrong values go to both controllers alike, because a difference would be answered with
        // 1032 or 1033 before the value itself is judged. The first controller is then the one
        // named, hence HW1 in those messages.
        for (const auto& x : {p, s}) {
            if (c.netmask) x->setEth0Ip4Netmask(c.netmask);
            if (c.gateway) x->setEth0Ip4Gateway(c.gateway);
        }
        ApiResult r = array->initialize();
        EXPECT_EQ(r.resultCode, c.code);
        EXPECT_EQ(r.resultMsg, c.message);
        EXPECT_EQ(manager.arrayCalls, 0);
        EXPECT_EQ(p->getEth0Ip4Address(), L"10.1.1.5");  // nothing handed over
    }
}

TEST_F(ArrayOperations, NoManagerAfterValidation) {
    makePair(1);
    // The pair itself is valid, so 1001 can only come from the missing factory.
    kto::installControllerOperations(nullptr);
    ApiResult r = array->initialize();
    EXPECT_EQ(r.resultCode, 1001);
    EXPECT_EQ(r.resultMsg, L"Error creating KTOConfig instance.");
}

TEST_F(ArrayOperations, StatusComesFromThePrimary) {
    makePair(1);
    std::shared_ptr<IktoConfigurationStatusResponse> response;
    kto::test::TraceCapture capture;
    ApiResult r = array->getInitializeStatus(response);
    EXPECT_EQ(r.resultCode, 7);
    EXPECT_EQ(r.resultMsg, L"status of HW1");
    EXPECT_EQ(manager.statusCalls, 1);
    // The partner is not queried; it leaves just this trace line, and the manager is called once
    // for two controllers.
    EXPECT_TRUE(capture.contains(L"Ignoring secondary controller HW2 status", 2));

    CKTOTarnelArray noPrimary;
    noPrimary.addDiscoveredController(configured(L"HW3", L"10.1.1.7"));
    r = noPrimary.getInitializeStatus(response);
    // Without a primary the result is 0 with an empty message and no call to the manager. A caller
    // cannot take this 0 as proof that a controller has answered.
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.resultMsg, L"");
    EXPECT_EQ(manager.statusCalls, 1);
}

// The request the primary is sent carries, for either canister, the
// canister-1 controller's Eth0 settings in its own fields and the other's
// in the peer fields; a retry after a failed configuration sends the very
// same bytes, and only success keeps the hand-over.
TEST_F(ArrayOperations, HandOverIsTheSameOnEveryTry) {
    struct Case {
        uint32_t canister;
        std::vector<uint8_t> eth0, peer;
        std::vector<uint32_t> portAddresses;  // in TLV 31, own fault domain's first
    } const cases[] = {
        {1, {10, 1, 1, 5}, {10, 1, 1, 6}, {parse(L"10.0.1.11"), parse(L"10.0.1.21")}},
        {2, {10, 1, 1, 6}, {10, 1, 1, 5}, {parse(L"10.0.1.21"), parse(L"10.0.1.11")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canister);
        // Assigning resets the counters and recorded requests but keeps the object at its address,
        // so the installed factory still reaches it.
        manager = RecordingManager{};
        makePair(c.canister);
        manager.arrayResult = -1;
        EXPECT_EQ(array->initialize().resultCode, -1);
        EXPECT_EQ(array->initialize().resultCode, -1);
        ASSERT_EQ(manager.primaryRequests.size(), 2u);
        EXPECT_EQ(manager.primaryRequests[1], manager.primaryRequests[0]) << "a retry sends what the first try did";
        EXPECT_EQ(p->getEth0Ip4Address(), L"10.1.1.5") << "the user's settings are back after a failure";
        EXPECT_TRUE(p->GetPeerFaultDomains().empty());

        std::vector<int> types;
        std::map<int, std::vector<uint8_t>> values;
        for (const auto& t : kto::link::TlvReader(manager.primaryRequests[0])) {
            types.push_back(t.type);
            values[t.type].assign(t.value.begin(), t.value.end());
        }
        // The order of the entries is part of the expectation, including 36 ahead of 35. Comparing
        // the whole list also rules out repeated types, which the map of values would hide.
        EXPECT_EQ(types, (std::vector<int>{2, 4, 5, 6, 34, 36, 35, 11, 31}));
        EXPECT_EQ(values[4], c.eth0);
        EXPECT_EQ(values[34], c.peer);
        EXPECT_EQ(values[36], (std::vector<uint8_t>{10, 1, 1, 1}));
        EXPECT_EQ(values[35], (std::vector<uint8_t>{255, 255, 255, 0}));
        ZELPortConfigDataReader record;
        ASSERT_TRUE(record.decode(values[31]));
        ASSERT_EQ(record.controllers().size(), 1u);
        // Refers into the decoded record, which therefore has to stay alive until the ports have
        // been read.
        const auto& fds = record.controllers()[0]->faultDomains();
        ASSERT_EQ(fds.size(), 1u) << "own and peer fault domain 1 are one entry";
        std::vector<uint32_t> ports;
        for (const auto& port : fds[0]->ports()) ports.push_back(port->fields().ipv4Address);
        EXPECT_EQ(ports, c.portAddresses);

        manager.arrayResult = 0;
        EXPECT_EQ(array->initialize().resultCode, 0);
        // The third call succeeds after two failures and must still send the bytes of the first
        // one, so the number of earlier failures leaves no mark on the request.
        EXPECT_EQ(manager.primaryRequests.back(), manager.primaryRequests[0]);
        EXPECT_EQ(p->GetPeerFaultDomains().size(), 1u) << "success keeps the hand-over";
    }
}

}  // namespace
