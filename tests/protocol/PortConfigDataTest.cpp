/*
 * Checks how a fault domain and its ports get from wire bytes into the configuration objects, and
 * how those objects are copied and shared. Bytes are decoded by a reader, and assigning the reader
 * to a CktoFaultDomainConfigData converts the fields, builds the port objects and traces each
 * port. Assigning from another record makes new ports, whereas adding a port keeps the caller's
 * own object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/KTOPortConfig.h"
#include "tests/model/TraceCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A decoded fault-domain entry with the given port entries (29 bytes each).
std::unique_ptr<FAULTDomainDataReader> decodeFaultDomain(const Bytes& header, const std::vector<Bytes>& ports) {
    // The port entries follow the header with nothing between them. With both ports the entry is
    // 16 + 2 * 29 = 74 bytes, and the position check below demands that the reader consumes them
    // all.
    Bytes bytes = header;
    for (const Bytes& p : ports) bytes.insert(bytes.end(), p.begin(), p.end());
    auto reader = std::make_unique<FAULTDomainDataReader>();
    auto cursor = kto::RawCursor::forDecode(bytes);
    reader->read(cursor);
    EXPECT_TRUE(cursor.ok());
    EXPECT_EQ(cursor.position(), bytes.size());
    return reader;
}

// Byte 0 is the domain id, 0xFE read as -2. Address, netmask and gateway follow with 4 bytes each,
// and 0x81 near the end is the transport type, read as -127.
const Bytes kHeader = {0xFE, 10, 1, 2, 0, 255, 255, 254, 0, 0, 0, 0, 0, 2, 0x81, 0x02};
// Values with the top bit set prove that single bytes are signed: 0xFF is slot -1 and 0xC8 card
// model -56. The eight bytes before the card model are a little-endian number of which the low
// half is kept, so 08 07 06 05 gives 0x05060708.
const Bytes kPort1 = {0xFF, 10, 1, 2, 3,    255, 255, 254,  0,    10,   1,    2,    1,    0x80, 0x7F,
                      9,    1,  0, 0xF0, 0x05, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xC8};
// The embedded byte is 2, so the flag must be true for a value other than 1. The low half of the
// controller index is all ones and gives -1.
const Bytes kPort2 = {3, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 0, 2, 4, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 6};

TEST(PortConfigData, FromDecodedEntries) {
    auto fd = decodeFaultDomain(kHeader, {kPort1, kPort2});
    CktoFaultDomainConfigData record;
    // The record is created first and assigned afterwards because the conversion from a decoded
    // entry is done by the assignment operator.
    record = *fd;

    EXPECT_EQ(record.getFaultDomainID(), -2);
    EXPECT_EQ(record.getTransportType(), -127);
    EXPECT_TRUE(record.getEmbedded());
    EXPECT_EQ(record.getIpv4Address(), L"10.1.2.0");
    EXPECT_EQ(record.getIpv4NetMask(), L"255.255.254.0");
    EXPECT_EQ(record.getIpv4Gateway(), L"0.0.0.0");
    // This has to stop the test on a wrong count, since the loop below indexes two ports.
    ASSERT_EQ(record.getNumberOfPorts(), 2);

    // The fields stand in the order of the checks below, not in that of the wire, where the
    // addresses come right after the slot number.
    struct Expected {
        int slot, slotPort, transport, location, status, index, network, card;
        bool configured, embedded;
        const wchar_t *address, *netmask, *gateway;
    };
    const Expected expected[] = {
        {-1, 9, -128, 127, 5, 0x05060708, -16, -56, true, false, L"10.1.2.3", L"255.255.254.0", L"10.1.2.1"},
        {3, 3, 1, 2, 5, -1, 4, 6, false, true, L"0.0.0.0", L"1.2.3.4", L"5.6.7.8"},
    };
    const auto ports = record.getPortConfigurationData();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& p = *ports[i];
        const Expected& e = expected[i];
        EXPECT_EQ(p.getSlotNumber(), e.slot);
        EXPECT_EQ(p.getSlotPortNumber(), e.slotPort);
        EXPECT_EQ(p.getTransportType(), e.transport);
        EXPECT_EQ(p.getPortLocation(), e.location);
        EXPECT_EQ(p.getStatus(), e.status);
        EXPECT_EQ(p.getControllerIndex(), e.index);
        EXPECT_EQ(p.getNetwork(), e.network);
        EXPECT_EQ(p.getCardModel(), e.card);
        EXPECT_EQ(p.getConfigured(), e.configured);
        EXPECT_EQ(p.getEmbedded(), e.embedded);
        EXPECT_EQ(p.getControllerId(), 0);  // not on the wire
        EXPECT_EQ(p.getIpv4Address(), e.address);
        EXPECT_EQ(p.getIpv4NetMask(), e.netmask);
        EXPECT_EQ(p.getIpv4Gateway(), e.gateway);
    }
}

TEST(PortConfigData, TracesFourteenLinesPerPortInOrder) {
    auto fd = decodeFaultDomain(kHeader, {kPort1, kPort2});
    // The lines are written while the record is assigned, so the capture must exist before that
    // and can start after the decoding.
    kto::test::TraceCapture capture;
    CktoFaultDomainConfigData record;
    record = *fd;
    const auto lines = capture.messages(2);
    ASSERT_EQ(lines.size(), 28u);
    const std::vector<std::wstring> first = {
        L"PortInfo SlotNumber: -1",       L"PortInfo SlotPortNumber: 9",     L"PortInfo ControllerId: 0",
        L"PortInfo TransportType: -128",  L"PortInfo PortLocation: 127",     L"PortInfo Status: 5",
        L"PortInfo ControllerIndex: 84281096", L"PortInfo Network: -16",     L"PortInfo CardModel: -56",
        L"PortInfo Configured: 1",        L"PortInfo Embedded: 0",           L"PortInfo IPV4: 10.1.2.3",
        L"PortInfo Netmask: 255.255.254.0", L"PortInfo Gateway: 10.1.2.1",
    };
    EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + 14), first);
    // The second port's 14 lines start at index 14 and end at 27. The ports are traced one after
    // the other, not field by field.
    EXPECT_EQ(lines[14], L"PortInfo SlotNumber: 3");
    EXPECT_EQ(lines[27], L"PortInfo Gateway: 5.6.7.8");
}

TEST(PortConfigData, CopyMakesDistinctEqualPorts) {
    auto source = std::make_shared<CktoFaultDomainConfigData>();
    *source = *decodeFaultDomain(kHeader, {kPort1, kPort2});
    // The list hands out interface pointers, and the cast gives back the concrete type needed for
    // the assignment below.
    auto firstPort = std::dynamic_pointer_cast<CktoPortConfigData>(source->getPortConfigurationData()[0]);
    // The controller id only travels by copy.
    auto withId = std::make_shared<CktoPortConfigData>();
    *withId = *firstPort;
    // The source now has three ports, two made from decoded entries and one added by hand, so the
    // copy is tried on both kinds.
    source->addPortConfigurationData(withId);

    CktoFaultDomainConfigData copy;
    // The conversion to the interface pointer picks the assignment that reads its source through
    // the interface.
    copy = IktoFaultDomainConfigDataPtr(source);
    EXPECT_EQ(copy.getFaultDomainID(), source->getFaultDomainID());
    EXPECT_EQ(copy.getIpv4Address(), source->getIpv4Address());
    EXPECT_EQ(copy.getIpv4NetMask(), source->getIpv4NetMask());
    EXPECT_EQ(copy.getIpv4Gateway(), source->getIpv4Gateway());
    EXPECT_EQ(copy.getTransportType(), source->getTransportType());
    EXPECT_EQ(copy.getEmbedded(), source->getEmbedded());
    const auto a = source->getPortConfigurationData();
    const auto b = copy.getPortConfigurationData();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Different pointers with equal values show that each port was copied into a new object.
        EXPECT_NE(a[i], b[i]);
        EXPECT_EQ(a[i]->getCardModel(), b[i]->getCardModel());
        EXPECT_EQ(a[i]->getControllerIndex(), b[i]->getControllerIndex());
        EXPECT_EQ(a[i]->getIpv4NetMask(), b[i]->getIpv4NetMask());
        EXPECT_EQ(a[i]->getIpv4Gateway(), b[i]->getIpv4Gateway());
        EXPECT_EQ(a[i]->getSlotNumber(), b[i]->getSlotNumber());
    }
    // Editing the copy leaves the source alone.
    b[0]->setIpv4Address(L"10.9.9.9");
    // With shared ports the edit would show here as 10.9.9.9.
    EXPECT_EQ(a[0]->getIpv4Address(), L"10.1.2.3");
}

TEST(PortConfigData, PortListSharesAddedObjects) {
    CktoFaultDomainConfigData record;
    // A null port is ignored and not stored, so code that walks the list need not test for one.
    record.addPortConfigurationData(nullptr);
    EXPECT_EQ(record.getNumberOfPorts(), 0);
    auto port = std::make_shared<CktoPortConfigData>();
    // The port is added before its fields are set. The list can show the later values only because
    // it holds the same object.
    record.addPortConfigurationData(port);
    port->setIpv4Address(L"none");  // stored unchanged, judged later
    port->setNetwork(7);
    port->setConfigured(true);
    const auto list = record.getPortConfigurationData();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->getIpv4Address(), L"none");
    EXPECT_EQ(list[0]->getNetwork(), 7);
    EXPECT_TRUE(list[0]->getConfigured());
}

}  // namespace
