/*
 * Tests a single controller in isolation: the text and binary form it keeps for each address, how
 * discovery facts and fault domains fill it, and how its operations turn the installed manager's
 * answers, a missing manager or an exception into a result code and message. State tests work on
 * plain local objects, whereas operations need a controller owned by a shared pointer because it
 * passes itself to the manager. The fixture sets up its fake manager but leaves installing a
 * factory to each test, and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "model/ControllerOperations.h"
#include "model/TarnelController.h"
#include "tests/model/TraceCapture.h"

namespace {

ARV_IP_ADDRESS_s v4(const char* text) {
    // Unused address bytes must be zero, since records are compared as raw memory further down.
    ARV_IP_ADDRESS_s r{};
    r.family = kArvFamilyIPv4;
    inet_pton(AF_INET, text, r.addr.bytes);
    return r;
}
ARV_IP_ADDRESS_s v6(const char* text) {
    ARV_IP_ADDRESS_s r{};
    r.family = kArvFamilyIPv6;
    inet_pton(AF_INET6, text, r.addr.bytes);
    return r;
}
bool same(const ARV_IP_ADDRESS_s& a, const ARV_IP_ADDRESS_s& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Controller, FactoryDefaults) {
    CKTOTarnelController c;
    for (const std::wstring& text :
         {c.getMacAddress(), c.getSerialNumber(), c.getServiceTag(), c.getEthernetDev(), c.getRaidLevel(),
          c.getVersion(), c.getPublicKey(), c.getHardwareSn(), c.getMgmtIp4Address(), c.getEth0Ip4Address(),
          c.getEth0Ip4Netmask(), c.getEth0Ip4Gateway(), c.getMgmtIp6Address(), c.getEth0Ip6Address(),
          c.getZelName(), c.getDomainName(), c.getPrimaryDns(), c.getSecondaryDns(), c.getEmailAddress(),
          c.getLocale()})
        EXPECT_TRUE(text.empty());
    // The setter accepts just 0 and 1, so 65535 marks an index that was never assigned.
    EXPECT_EQ(c.getControllerIndex(), 65535);
    // Lies outside the blink codes 0 to 2 that the controller accepts and so means that no value
    // is known yet.
    EXPECT_EQ(c.getBlinkValue(), -1);
    EXPECT_EQ(c.getDiscoveryErrorStatus(), 0u);
    EXPECT_EQ(c.getControllerModelNum(), 999u);
    EXPECT_EQ(c.getTransportType(), 0u);
    EXPECT_FALSE(c.isInitialized());
    EXPECT_FALSE(c.isPrimaryController());
    EXPECT_FALSE(c.getIndicator());
    EXPECT_TRUE(c.getFaultDomainConfigurationData().empty());
    EXPECT_EQ(c.GetDiscoveryAdapter(), nullptr);
}

TEST(Controller, AddressSettersTable) {
    struct Case {
        const char* name;
        // Each row ties a setter to the getter for its text and the getter for its parsed record,
        // so one loop can check that both forms behave alike for every address field listed.
        void (CKTOTarnelController::*set)(const std::wstring&);
        std::wstring (CKTOTarnelController::*get)() const;
        const ARV_IP_ADDRESS_s& (CKTOTarnelController::*record)() const;
    };
    const Case setters[] = {
        {"management", &CKTOTarnelController::setMgmtIp4Address, &CKTOTarnelController::getMgmtIp4Address,
         &CKTOTarnelController::GetMgmtIp4Record},
        {"eth0", &CKTOTarnelController::setEth0Ip4Address, &CKTOTarnelController::getEth0Ip4Address,
         &CKTOTarnelController::GetEth0Ip4Record},
        {"netmask", &CKTOTarnelController::setEth0Ip4Netmask, &CKTOTarnelController::getEth0Ip4Netmask,
         &CKTOTarnelController::GetEth0NetmaskRecord},
        {"primary dns", &CKTOTarnelController::setPrimaryDns, &CKTOTarnelController::getPrimaryDns,
         &CKTOTarnelController::GetPrimaryDnsRecord},
        {"secondary dns", &CKTOTarnelController::setSecondaryDns, &CKTOTarnelController::getSecondaryDns,
         &CKTOTarnelController::GetSecondaryDnsRecord},
        // The IPv6 setters use the same IPv4-only parser.
        {"management v6", &CKTOTarnelController::setMgmtIp6Address, &CKTOTarnelController::getMgmtIp6Address,
         &CKTOTarnelController::GetMgmtIp6Record},
        {"eth0 v6", &CKTOTarnelController::setEth0Ip6Address, &CKTOTarnelController::getEth0Ip6Address,
         &CKTOTarnelController::GetEth0Ip6Record},
    };
    // Texts that are no valid IPv4 address set only the text.
    const wchar_t* keepRecord[] = {L"0.0.0.0", L"not an address", L"fe80::1", L"10.0.0", L""};
    for (const Case& s : setters) {
        SCOPED_TRACE(s.name);
        // Each row starts with a new controller and a valid address. The kept record is then a
        // real value that can be told apart from one that was cleared.
        CKTOTarnelController c;
        (c.*s.set)(L"10.0.0.5");
        EXPECT_EQ((c.*s.get)(), L"10.0.0.5");
        EXPECT_TRUE(same((c.*s.record)(), v4("10.0.0.5")));
        for (const wchar_t* text : keepRecord) {
            (c.*s.set)(text);
            EXPECT_EQ((c.*s.get)(), text);
            // Text and record may disagree from here on: after fe80::1 the text says so while the
            // record still holds 10.0.0.5. Code that reads the record must first make sure the
            // text is valid, or it will use the earlier address.
            EXPECT_TRUE(same((c.*s.record)(), v4("10.0.0.5")));
        }
    }
}

TEST(Controller, GatewaySetter) {
    CKTOTarnelController c;
    c.setEth0Ip4Gateway(L"10.0.0.1");
    c.setEth0Ip4Gateway(L"");
    EXPECT_EQ(c.getEth0Ip4Gateway(), L"0.0.0.0");
    EXPECT_TRUE(same(c.GetEth0GatewayRecord(), v4("10.0.0.1")));
    c.setEth0Ip4Gateway(L"fe80::1");
    EXPECT_EQ(c.getEth0Ip4Gateway(), L"fe80::1");
}

TEST(Controller, RangedSetters) {
    CKTOTarnelController c;
    c.setEth0Ip6AddrPrefix(255);
    EXPECT_EQ(c.GetEth0Ip6Prefix(), 255);
    // A value above 255 is ignored; it is neither limited to 255 nor cut to its low byte, which
    // would give 0.
    c.setEth0Ip6AddrPrefix(256);
    EXPECT_EQ(c.GetEth0Ip6Prefix(), 255);
    c.setControllerIndex(1);
    EXPECT_EQ(c.getControllerIndex(), 1);
    // An index other than 0 or 1 leaves the earlier one in place and reports nothing, so a caller
    // has to read it back to notice.
    c.setControllerIndex(2);
    EXPECT_EQ(c.getControllerIndex(), 1);
    c.setControllerIndex(0);
    EXPECT_EQ(c.getControllerIndex(), 0);
}

kto::ControllerFacts facts() {
    kto::ControllerFacts f;
    f.macAddress = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
    f.versionMajor = 6;
    f.versionMinor = 1;
    f.versionRevision = 10;
    f.serialNumber = f.hardwareSn = L"SN1";
    f.serviceTag = L"TAG";
    f.mgmtIp4Address = v4("10.0.0.10");
    f.eth0Ip4Address = v4("0.0.0.0");  // not valid: the pair stays empty
    f.eth0Ip4Netmask = v4("255.255.255.0");
    f.mgmtIp6Address = v6("fe80::2");
    f.eth0Ip6Address = v6("fe80::1");
    f.eth0Ip6Prefix = 0x140;  // low 8 bits: 64
    f.primaryDns = v4("10.0.0.53");
    f.productVersion = 11;
    f.productFamily = 2;
    f.canisterId = 2;
    f.blinkValue = 1;
    f.primaryController = true;
    return f;
}

TEST(Controller, DiscoveredFacts) {
    CKTOTarnelController c;
    c.SetDiscoveredFacts(facts());
    EXPECT_EQ(c.getMacAddress(), L"00:0A:1B:2C:3D:4E");
    EXPECT_EQ(c.getVersion(), L"6.1.10");
    EXPECT_EQ(c.getMgmtIp4Address(), L"10.0.0.10");
    EXPECT_EQ(c.getEth0Ip4Address(), L"");
    // An invalid address among the facts leaves text and record both empty, even the family. The
    // setters differ here, as they would keep the text 0.0.0.0.
    EXPECT_TRUE(same(c.GetEth0Ip4Record(), ARV_IP_ADDRESS_s{}));
    EXPECT_EQ(c.getEth0Ip4Netmask(), L"255.255.255.0");
    EXPECT_EQ(c.getEth0Ip4Gateway(), L"");
    EXPECT_EQ(c.getMgmtIp6Address(), L"fe80::2");
    // The prefix follows a backslash. Just the low byte counts: 0x140 is 320, and 320 - 256 leaves
    // 64.
    EXPECT_EQ(c.getEth0Ip6Address(), L"fe80::1\\64");
    EXPECT_EQ(c.getPrimaryDns(), L"10.0.0.53");
    EXPECT_EQ(c.getSecondaryDns(), L"");
    EXPECT_EQ(c.getProductVersion(), 11u);
    EXPECT_EQ(c.getCanisterId(), 2u);
    EXPECT_EQ(c.getBlinkValue(), 1);
    EXPECT_TRUE(c.isPrimaryController());
}

TEST(Controller, Eth0Ip6TextTable) {
    // The address decides whether there is a text at all: an unspecified or missing one gives an
    // empty text even with prefix 64. A prefix of 0 is left off, and an IPv4 record in this field
    // is printed in dotted form with its prefix.
    struct Case {
        ARV_IP_ADDRESS_s record;
        uint16_t prefix;
        const wchar_t* text;
    } cases[] = {
        {v6("fe80::1"), 64, L"fe80::1\\64"},
        {v6("fe80::1"), 0, L"fe80::1"},
        {v6("::"), 64, L""},
        {ARV_IP_ADDRESS_s{}, 64, L""},
        {v4("10.0.0.7"), 8, L"10.0.0.7\\8"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.prefix);
        kto::ControllerFacts f;
        f.eth0Ip6Address = k.record;
        f.eth0Ip6Prefix = k.prefix;
        CKTOTarnelController c;
        c.SetDiscoveredFacts(f);
        EXPECT_EQ(c.getEth0Ip6Address(), k.text);
    }
}

TEST(Controller, DiscoveryAdapterKeptOnce) {
    CKTOTarnelController c;
    AdapterEntry first({1, 2, 3, 4, 5, 6}, "eth1", "eth1", "first");
    // Gives the entry a successor, so the later check shows that the controller keeps a copy of
    // one adapter and does not take the rest of the list with it.
    first.next = std::make_unique<AdapterEntry>();
    c.SetDiscoveryAdapter(first);
    // The first adapter wins; this second call must be ignored, not replace it.
    c.SetDiscoveryAdapter(AdapterEntry({9, 9, 9, 9, 9, 9}, "eth2", "eth2", "second"));
    ASSERT_NE(c.GetDiscoveryAdapter(), nullptr);
    EXPECT_EQ(c.GetDiscoveryAdapter()->description, "first");
    EXPECT_EQ(c.GetDiscoveryAdapter()->next, nullptr);
}

std::shared_ptr<CktoFaultDomainConfigData> faultDomain(uint8_t id, uint8_t transport, bool embedded) {
    const std::vector<uint8_t> bytes = {id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, transport, embedded ? uint8_t(1) : uint8_t(0)};
    FAULTDomainDataReader reader;
    auto cursor = kto::RawCursor::forDecode(bytes);
    reader.read(cursor);
    auto record = std::make_shared<CktoFaultDomainConfigData>();
    *record = reader;
    return record;
}

TEST(Controller, TransportTypeFromFirstNonEmbedded) {
    CKTOTarnelController c;
    // A null fault domain is dropped on entry, so readers of the list need not expect null entries
    // from this call.
    c.addFaultDomain(nullptr);
    EXPECT_TRUE(c.getFaultDomainConfigurationData().empty());
    c.addFaultDomain(faultDomain(1, 5, true));
    EXPECT_EQ(c.getTransportType(), 0u);  // all embedded: the old value
    c.addFaultDomain(faultDomain(2, 3, false));
    c.addFaultDomain(faultDomain(3, 4, false));
    // The first domain that is not embedded decides: domain 1 is skipped, domain 2 gives 3, and
    // the 4 of domain 3 is not looked at.
    EXPECT_EQ(c.getTransportType(), 3u);
    // The list is replaced by a single embedded domain, which yields no transport type. A type
    // read later may thus stem from a domain that is no longer there.
    c.SetFaultDomains({faultDomain(1, 9, true)});
    EXPECT_EQ(c.getTransportType(), 3u);  // the cache keeps the last one found
}

TEST(Controller, PortConfigDataTracesEachFaultDomain) {
    const std::vector<uint8_t> bytes = {0x02, 7, 10, 0, 0, 0, 255, 0, 0, 0, 10, 0, 0, 1, 0, 3, 0,
                                        8,    0, 0, 0, 0, 0,   0, 0, 0, 0,  0, 0, 0, 0, 0, 1};
    CONTROLLERPortDataReader entry;
    auto cursor = kto::RawCursor::forDecode(bytes);
    entry.read(cursor);
    // Checks the test's own record first; if it did not decode, the trace lines below would say
    // nothing about the controller.
    ASSERT_TRUE(cursor.ok());
    kto::test::TraceCapture capture;
    CKTOTarnelController c;
    c.SetControllerPortConfigData(entry);
    const auto list = c.getFaultDomainConfigurationData();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->getFaultDomainID(), 8);
    const std::vector<std::wstring> expected = {
        L"FaultDomain ID: 7",        L"FaultDomain IPAddr: 10.0.0.0", L"FaultDomain Netmask: 255.0.0.0",
        L"FaultDomain Gateway: 10.0.0.1", L"FaultDomain NoOfPorts: 0", L"FaultDomain TransportType: 3",
        L"FaultDomain Embedded: 0",
    };
    const auto lines = capture.messages(2);
    // Seven lines per fault domain and two domains make 14, so index 13 is the last line of the
    // second domain.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + 7), expected);
    EXPECT_EQ(lines[13], L"FaultDomain Embedded: 1");
}

TEST(Controller, PeerFaultDomainsAreCopies) {
    CKTOTarnelController c;
    auto source = faultDomain(1, 2, false);
    source->addPortConfigurationData(std::make_shared<CktoPortConfigData>());
    // The null entry is skipped, so this call adds one domain and the next one a second. Whoever
    // hands peers over repeatedly has to clear them in between or they pile up.
    c.AddPeerFaultDomains({source, nullptr});
    c.AddPeerFaultDomains({source});  // appends, no clearing
    ASSERT_EQ(c.GetPeerFaultDomains().size(), 2u);
    EXPECT_NE(c.GetPeerFaultDomains()[0], source);
    // The ports are copied as well, not just the domain. Changing a port of the source later does
    // not alter what has been recorded for the peer.
    EXPECT_NE(c.GetPeerFaultDomains()[0]->getPortConfigurationData()[0], source->getPortConfigurationData()[0]);
    EXPECT_EQ(c.GetPeerFaultDomains()[0]->getNumberOfPorts(), 1);
}

// ---- operations through the configuration manager -----------------------

struct FakeManager : kto::ControllerOperations {
    int calls = 0;
    uint16_t lastCode = 0;
    std::shared_ptr<CKTOTarnelController> lastController;
    int32_t InitializeTarnelController(const std::shared_ptr<CKTOTarnelController>& c, std::wstring& m) override {
        ++calls;
        lastController = c;
        m = L"configured";
        return 0;
    }
    int32_t GetTarnelControllerInitializeStatus(const std::shared_ptr<CKTOTarnelController>& c,
                                                std::shared_ptr<IktoConfigurationStatusResponse>&,
                                                std::wstring& m) override {
        ++calls;
        lastController = c;
        m = L"no answer";
        // A failure code with its own text, used to check that the controller passes failures on
        // as they are and does not turn them into its own codes.
        return -1;
    }
    int32_t BlinkTarnelController(const std::shared_ptr<CKTOTarnelController>&, uint16_t code,
                                  std::shared_ptr<IktoBlinkResponse>&, std::wstring&) override {
        ++calls;
        lastCode = code;
        return 0;
    }
    int32_t GetDiskInfo(const std::shared_ptr<CKTOTarnelController>&, std::vector<std::shared_ptr<IktoDiskInfo>>&,
                        std::wstring& m) override {
        ++calls;
        m = L"Controller not found.";
        return 1010;
    }
    int32_t InitializeTarnelArray(const std::shared_ptr<CKTOTarnelArray>&, std::wstring&) override { return 0; }
};

FakeManager* g_fake = nullptr;

class ControllerOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override {
        // The factory goes first, so at no moment is one installed that would return the pointer
        // cleared on the next line.
        kto::installControllerOperations(nullptr);
        g_fake = nullptr;
    }
    FakeManager fake;
};

TEST_F(ControllerOperationsTest, NoManagerGives1001) {
    kto::installControllerOperations(nullptr);
    auto c = std::make_shared<CKTOTarnelController>();
    std::shared_ptr<IktoBlinkResponse> blink;
    std::vector<std::shared_ptr<IktoDiskInfo>> disks;
    std::shared_ptr<IktoConfigurationStatusResponse> status;
    // The four calls run while the list is built, before the loop starts, so the loop only
    // inspects stored results.
    for (const ApiResult& r : {c->initialize(), c->getInitializeStatus(status), c->blinkController(1, blink),
                               c->getDiskInfo(disks)}) {
        EXPECT_EQ(r.resultCode, 1001);
        EXPECT_EQ(r.resultMsg, L"Error creating KTOConfig instance.");
    }
    // A factory that exists but returns null must give the same answer as no factory at all.
    kto::installControllerOperations([]() -> kto::ControllerOperations* { return nullptr; });
    EXPECT_EQ(c->initialize().resultCode, 1001);
}

TEST_F(ControllerOperationsTest, PassesManagerResults) {
    kto::installControllerOperations([]() -> kto::ControllerOperations* { return g_fake; });
    auto c = std::make_shared<CKTOTarnelController>();
    ApiResult r = c->initialize();
    EXPECT_EQ(r.resultCode, 0);
    EXPECT_EQ(r.resultMsg, L"configured");
    EXPECT_EQ(fake.lastController, c);  // the controller's own shared pointer
    std::shared_ptr<IktoConfigurationStatusResponse> status;
    r = c->getInitializeStatus(status);
    EXPECT_EQ(r.resultCode, -1);
    EXPECT_EQ(r.resultMsg, L"no answer");
    std::vector<std::shared_ptr<IktoDiskInfo>> disks;
    r = c->getDiskInfo(disks);
    EXPECT_EQ(r.resultCode, 1010);
    EXPECT_EQ(r.resultMsg, L"Controller not found.");
}

TEST_F(ControllerOperationsTest, BlinkCodeChecked) {
    kto::installControllerOperations([]() -> kto::ControllerOperations* { return g_fake; });
    auto c = std::make_shared<CKTOTarnelController>();
    std::shared_ptr<IktoBlinkResponse> response;
    for (uint16_t code : {0, 1, 2}) {
        EXPECT_EQ(c->blinkController(code, response).resultCode, 0);
        EXPECT_EQ(fake.lastCode, code);
    }
    kto::test::TraceCapture capture;
    // Codes above 2 are refused before the manager is asked, up to the largest 16-bit value. The
    // call counter therefore stays at the 3 accepted codes, and the refusal shows in the result
    // without a trace line.
    for (uint16_t code : {3, 0xFFFF}) {
        ApiResult r = c->blinkController(code, response);
        EXPECT_EQ(r.resultCode, 1017);
        EXPECT_EQ(r.resultMsg, L"Invalid blink request code.");
    }
    EXPECT_EQ(fake.calls, 3);
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ControllerOperationsTest, ExceptionsGive1002) {
    kto::installControllerOperations([]() -> kto::ControllerOperations* { throw std::runtime_error("boom"); });
    auto c = std::make_shared<CKTOTarnelController>();
    struct Case {
        // Holds the call back until the trace capture of its own round is active; a call made
        // while the table is built would be traced too early to be seen.
        std::function<ApiResult()> call;
        const wchar_t* line;  // null: the operation traces nothing
    };
    std::shared_ptr<IktoBlinkResponse> blink;
    std::vector<std::shared_ptr<IktoDiskInfo>> disks;
    std::shared_ptr<IktoConfigurationStatusResponse> status;
    const Case cases[] = {
        {[&] { return c->initialize(); }, L"Exception occurred while initializing the controller."},
        {[&] { return c->getInitializeStatus(status); }, L"Exception occurred while fetching the initialize status."},
        {[&] { return c->blinkController(2, blink); }, L"Exception occurred while fetching the blink status."},
        {[&] { return c->getDiskInfo(disks); }, nullptr},
    };
    for (const Case& k : cases) {
        kto::test::TraceCapture capture;
        ApiResult r = k.call();
        EXPECT_EQ(r.resultCode, 1002);
        EXPECT_EQ(r.resultMsg, L"Unknown exception occurred.");
        // The complete list is compared, so an operation must trace exactly its one line, or none
        // where the table has null.
        EXPECT_EQ(capture.messages(1), k.line ? std::vector<std::wstring>{k.line} : std::vector<std::wstring>{});
    }
    // A controller not held by a shared pointer cannot hand itself over.
    kto::installControllerOperations([]() -> kto::ControllerOperations* { return g_fake; });
    // The factory works again at this point, so 1002 comes from the local object having no shared
    // owner.
    CKTOTarnelController unowned;
    EXPECT_EQ(unowned.initialize().resultCode, 1002);
}

}  // namespace
