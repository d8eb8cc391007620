/*
 * Checks controller discovery by hello messages, from the bytes of a frame to the list of
 * controllers a run returns. The stages are first tried on their own: the static parser turns a
 * frame into a record, the record's GetInfo picks by product and builds a controller, and
 * packet_handler decides whether a received packet gets that far. The run tests then put them
 * together over a memory wire that plays prepared frames, quiet reads and errors in order. Frames
 * must be queued and faults set before run is called, because it sends its request and collects in
 * one call. The wire also supplies the clock, so time limits pass without waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "discovery/Hello4.h"
#include "tests/discovery/HelloFrames.h"
#include "tests/model/TraceCapture.h"

using namespace kto::test;
using kto::link::kFullFrameSize;

namespace {

// The two arguments are the last bytes of the address, which reads 00:0A:1B:2C:3D:4E in full.
const kto::link::MacAddress kCtrl = ctrlMac(0x3D, 0x4E);

// The conversion writes into a buffer of the caller, so the text is copied into a string before
// the buffer goes away.
std::wstring ipText(const ARV_IP_ADDRESS_s& a) {
    wchar_t buf[kIpTextChars];
    ipAddrToString(&a, buf);
    return buf;
}

// Parsing is static and needs neither a link nor a running exchange, so the field tests can hand
// over bytes directly.
CKTOControllerDiscovery4Ptr parse(const std::vector<uint8_t>& frame) { return CHello4::ParseHello4Data(frame); }

// A hello run on a memory wire; the wire's clock is the exchange's clock.
struct HelloFixture {
    std::shared_ptr<kto::link::MemoryWire> wire = std::make_shared<kto::link::MemoryWire>();
    AdapterEntry adapter{kHelloHostMac, "test0", "test-device", "test adapter"};

    // The hello object receives a pointer to the fixture's adapter, so it must not outlive the
    // fixture. The clock holds its own share of the wire. The default selection of 3 accepts both
    // product versions, so a test that isn't about selection doesn't lose controllers to it.
    CHello4 make(uint16_t selection = 3, size_t cap = CHello4::kMaxStoredPackets) {
        auto w = wire;
        return CHello4(&adapter, selection, kto::link::memoryOpener(wire), [w] { return w->nowMs; }, cap);
    }
};

TEST(HelloRequest, IsAnEmptyFullMessageToTheMulticastAddress) {
    HelloFixture fx;
    CHello4 hello = fx.make();
    std::vector<CKTOTarnelControllerPtr> out;
    // With nothing queued the run simply reaches its time limit and returns 0, leaving exactly the
    // request in the sent list.
    ASSERT_EQ(hello.run(out, 3), 0);
    ASSERT_EQ(fx.wire->sent.size(), 1u);
    const auto& f = fx.wire->sent[0];
    ASSERT_EQ(f.size(), kFullFrameSize);
    EXPECT_TRUE(std::equal(kto::link::kMulticastMac.begin(), kto::link::kMulticastMac.end(), f.begin()));
    EXPECT_TRUE(std::equal(kHelloHostMac.begin(), kHelloHostMac.end(), f.begin() + 6));
    // Compared from offset 12, behind the two MAC addresses. 0x05C6 is 1478, the 8 bytes of the
    // SNAP header plus the message of 1470. After the SNAP header come version 4, opcode 1 and the
    // message length 0x05BE, which is 1470 again.
    const std::vector<uint8_t> head{0x05, 0xC6, 0xAA, 0xAA, 0x03, 0x00, 0x09, 0x8A, 0x00, 0x01,
                                    0x00, 0x04, 0x00, 0x01, 0x05, 0xBE};
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 12, f.begin() + 28), head);
    // The zeros include the TLV area length, so the request carries no entries and the rest is
    // padding up to the full frame.
    EXPECT_TRUE(std::all_of(f.begin() + 28, f.end(), [](uint8_t b) { return b == 0; }));
    // The receive filter is set to the multicast address too, not just the destination of the
    // request.
    EXPECT_EQ(fx.wire->filterMac, kto::link::kMulticastMac);
    EXPECT_EQ(fx.wire->snapHeader, kto::link::kSnapHeader);
}

TEST(HelloParse, FieldTable) {
    using Check = std::function<void(const CKTOControllerDiscovery4&)>;
    // Each row sends just the entries it is about and checks the fields they should fill, so a
    // wrong byte order or a mixed-up type shows in the row that names it.
    struct Case {
        const char* name;
        HelloTlvs tlvs;
        Check check;
    };
    // IPv6 addresses travel in their written order, whereas the four bytes of an IPv4 address
    // arrive reversed: 1, 0, 168, 192 is read as 192.168.0.1.
    const std::vector<uint8_t> ip6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    const Case cases[] = {
        {"family little-endian", {{22, {0x02, 0x00}}}, [](auto& r) { EXPECT_EQ(r.productFamily, 2); }},
        {"family bytes swapped", {{22, {0x00, 0x02}}}, [](auto& r) { EXPECT_EQ(r.productFamily, 512); }},
        {"product version", {{3, {0x0B, 0x00}}}, [](auto& r) { EXPECT_EQ(r.productVersion, 11u); }},
        {"IPv4 arrives byte-reversed", {{6, {1, 0, 168, 192}}},
         [](auto& r) {
             EXPECT_EQ(r.mgmtIp4Address.family, kArvFamilyIPv4);
             EXPECT_EQ(ipText(r.mgmtIp4Address), L"192.168.0.1");
         }},
        {"Eth0 address, netmask, gateway, DNS",
         {{8, {5, 1, 0, 10}}, {9, {0, 255, 255, 255}}, {10, {1, 1, 0, 10}}, {16, {8, 8, 8, 8}}, {17, {4, 4, 8, 8}}},
         [](auto& r) {
             EXPECT_EQ(ipText(r.eth0Ip4Address), L"10.0.1.5");
             EXPECT_EQ(ipText(r.eth0Ip4Netmask), L"255.255.255.0");
             EXPECT_EQ(ipText(r.eth0Ip4Gateway), L"10.0.1.1");
             EXPECT_EQ(ipText(r.primaryDns), L"8.8.8.8");
             EXPECT_EQ(ipText(r.secondaryDns), L"8.8.4.4");
         }},
        {"IPv6 in order, prefix big-endian", {{11, ip6}, {12, ip6}, {13, {0x00, 0x40}}},
         [](auto& r) {
             EXPECT_EQ(r.mgmtIp6Address.family, kArvFamilyIPv6);
             EXPECT_EQ(ipText(r.mgmtIp6Address), L"2001:db8::1");
             EXPECT_EQ(ipText(r.eth0Ip6Address), L"2001:db8::1");
             // The prefix is the exception among the two-byte numbers: 0x00, 0x40 is read high
             // byte first and gives 64. The others in this table are low byte first, such as 0x0B,
             // 0x00 for 11.
             EXPECT_EQ(r.eth0Ip6Prefix, 64);
         }},
        {"serial fills both serial fields", {{7, text("SN-1")}},
         [](auto& r) {
             EXPECT_EQ(r.serialNumber, L"SN-1");
             EXPECT_EQ(r.hardwareSn, L"SN-1");
         }},
        {"texts: one wide character per byte, no terminator",
         {{1, text("TAG")}, {14, text("zel")}, {15, {'d', 0xE9}}, {24, text("eth0")}, {25, text("RAID6")}, {19, text("PEM")}},
         [](auto& r) {
             EXPECT_EQ(r.serviceTag, L"TAG");
             EXPECT_EQ(r.zelName, L"zel");
             // Byte 0xE9 becomes the character with that same number. The texts aren't decoded as
             // UTF-8, where a lone 0xE9 would be invalid.
             EXPECT_EQ(r.domainName, std::wstring(L"d\u00e9"));
             EXPECT_EQ(r.ethernetDev, L"eth0");
             EXPECT_EQ(r.raidLevel, L"RAID6");
             EXPECT_EQ(r.publicKey, L"PEM");
         }},
        {"numbers", {{18, {0x10, 0x01}}, {20, {2, 0}}, {21, {4, 0}}, {34, {1, 0}}, {37, {0x34, 0x12}}, {38, {7, 0}},
                     {39, {0xE8, 0x07}}},
         [](auto& r) {
             // Taken from type 18 alone, 0x10 plus 0x01 times 256, which is 272. It isn't derived
             // from the key text, which arrives separately as type 19.
             EXPECT_EQ(r.publicKeyLength, 0x110u);
             EXPECT_EQ(r.licensedControllers, 2u);
             EXPECT_EQ(r.iscsiPorts, 4u);
             EXPECT_EQ(r.canisterId, 1u);
             EXPECT_EQ(r.blinkValue, 0x1234);
             EXPECT_EQ(r.discoveryErrorStatus, 7u);
             EXPECT_EQ(r.controllerModelNum, 2024u);
         }},
        {"flags take any non-zero byte", {{23, {5}}, {36, {0x80}}, {40, {1}}},
         [](auto& r) {
             EXPECT_TRUE(r.ipConfigured);
             EXPECT_TRUE(r.initialized);
             EXPECT_TRUE(r.primaryController);
         }},
        {"version bytes", {{26, {4}}, {27, {1}}, {28, {9}}},
         [](auto& r) {
             EXPECT_EQ(r.versionMajor, 4);
             EXPECT_EQ(r.versionMinor, 1);
             EXPECT_EQ(r.versionRevision, 9);
         }},
        {"defaults without 37 and 39", {{7, text("X")}},
         [](auto& r) {
             // The record starts with -1 and 999 here, not with zero, so a controller that never
             // sent these entries can be told from one that sent 0.
             EXPECT_EQ(r.blinkValue, -1);
             EXPECT_EQ(r.controllerModelNum, 999u);
             EXPECT_FALSE(r.initialized);
         }},
        {"a later TLV overwrites", {{3, {9, 0}}, {3, {11, 0}}}, [](auto& r) { EXPECT_EQ(r.productVersion, 11u); }},
        {"unknown, skipped and unkept types leave the rest",
         {{99, {1, 2, 3}}, {2, {1}}, {30, {1}}, {4, {0, 1}}, {5, {1}}, {3, {11, 0}}},
         [](auto& r) { EXPECT_EQ(r.productVersion, 11u); }},
        {"a value shorter than its encoding is skipped", {{3, {11}}, {6, {1, 2}}, {22, {2, 0}}},
         [](auto& r) {
             // Type 3 has one byte where two are needed and type 6 has two where four are needed,
             // so both fields keep their defaults. The walk still steps over them by their stated
             // lengths, and the family that follows is read.
             EXPECT_EQ(r.productVersion, 0u);
             EXPECT_EQ(r.mgmtIp4Address.family, kArvFamilyNone);
             EXPECT_EQ(r.productFamily, 2);
         }},
        {"port configuration entries add up", {{35, portRecord(1)}, {35, portRecord(1)}},
         [](auto& r) { EXPECT_EQ(r.portConfigReader.controllers().size(), 2u); }},
        {"type 0 ends the list", {{0, {}}, {3, {11, 0}}},
         [](auto& r) {
             // The entry behind type 0 isn't reached, so the version stays 0. The MAC address is
             // there all the same because it doesn't come from a TLV.
             EXPECT_EQ(r.productVersion, 0u);
             EXPECT_EQ(r.macAddress, kCtrl);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = parse(helloFrame(kCtrl, c.tlvs));
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->macAddress, kCtrl);
        c.check(*rec);
    }
}

// The parser is tested through its trace here and the record is thrown away. Known entries are
// traced with their decoded value, and an unknown type is named and passed over.
TEST(HelloParse, TracesFieldsAsTheyAreFound) {
    TraceCapture trace;
    parse(helloFrame(kCtrl, {{6, {1, 0, 168, 192}}, {3, {11, 0}}, {7, text("SN")}, {99, {}}}));
    for (const wchar_t* line : {L"Found TLV entry Type:6, Len:4", L"Enum:6, Value:192.168.0.1", L"Enum:3, Value:11",
                                L"Enum:7, Value:SN", L"Unknown ArvSetupMsg_hello_rsp TlvTypeCode 99"})
        EXPECT_TRUE(trace.contains(line, 2)) << std::wstring(line);
}

// Frames no controller sends: the parser stays inside the bytes and keeps
// what came before the damage.
TEST(HelloParse, HostileResponses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    };
    // An entry is a type byte, two length bytes with the high one first, and the value. The list
    // starts at 22 + 14, behind the link header, the message header and the area length. The good
    // entry takes 5 bytes, so the damaged one begins at plus 5.
    auto overrun = helloFrame(kCtrl, {{3, {11, 0}}});
    // type 19 claiming 0xFFFF bytes right after the good TLV
    overrun[22 + 14 + 5] = 19;
    overrun[22 + 14 + 6] = 0xFF;
    overrun[22 + 14 + 7] = 0xFF;
    // 10,000 TLVs claimed by the area length; as many empty ones as fit
    HelloTlvs many{{3, {11, 0}}};
    for (int i = 0; i < 10000; ++i) many.push_back({99, {}});
    auto manyFrame = helloFrame(kCtrl, many);
    // Writes 0x7530 as the area length, which is 30,000: ten thousand empty entries of 3 bytes
    // each. That is far more than a frame can hold, so the parser must be bounded by the bytes it
    // has and not by this field.
    manyFrame[22 + 12] = 0x75;
    manyFrame[22 + 13] = 0x30;
    auto allFF = helloFrame(kCtrl, {});
    // Starts at byte 36, where the TLV list begins, so the headers stay valid and the damage is
    // met while walking the list.
    std::fill(allFF.begin() + 36, allFF.end(), 0xFF);
    // the last TLV starts just below the walk limit and its value would run past the message
    auto edge = helloFrame(kCtrl, {{3, {11, 0}}});
    edge[22 + 14 + 5] = 29;  // skipped type, length 1445 brings the walk to 1465
    edge[22 + 14 + 6] = 0x05;
    edge[22 + 14 + 7] = 0xA5;
    edge[22 + 1465] = 1;
    edge[22 + 1466] = 0x00;
    edge[22 + 1467] = 0x10;
    const Case cases[] = {
        {"value running past the frame", overrun},
        {"10,000 TLVs", manyFrame},
        {"every TLV byte 0xFF", allFF},
        {"TLV at the walk limit running past the message", edge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = parse(c.frame);
        ASSERT_TRUE(rec);
        // Three of the frames open with an intact product version, which must survive whatever
        // comes after it. The frame filled with 0xFF has no such entry, so for it a returned
        // record is enough.
        if (c.frame[22 + 14] == 3) {
            EXPECT_EQ(rec->productVersion, 11u);
        }
    }
    // Cut frames of every length the header allows.
    const auto good = controllerFrame(kCtrl, "SN", "TAG");
    // Cuts the frame at every seventh length, beginning with an empty vector. The results are
    // ignored, since the point is that no length makes the parser read outside its input.
    for (size_t n = 0; n <= good.size(); n += 7) parse(std::vector<uint8_t>(good.begin(), good.begin() + n));

    // The fixed seed makes each run use the same packets, so a failure can be repeated.
    std::mt19937 rng(7);
    HelloFixture fx;
    CHello4 hello = fx.make();
    std::vector<CKTOTarnelControllerPtr> out;
    for (int i = 0; i < 3000; ++i) {
        CHello4::PacketStruct p;
        for (auto& b : p.data) b = static_cast<uint8_t>(rng());
        if (i % 2) {  // mostly valid headers, random TLVs
            // The first 36 bytes cover the headers and the area length. With them intact the
            // packet gets past the handler's early checks and the random bytes reach the TLV walk;
            // the even rounds stay fully random.
            std::copy(good.begin(), good.begin() + 36, p.data.begin());
        }
        // The stated length runs from -100 to 2899, independent of the data, so the handler meets
        // negative lengths and ones well above the 1492 bytes of a full frame.
        hello.packet_handler(static_cast<int32_t>(rng() % 3000) - 100, &p, out);
    }
}

TEST(HelloHandler, SkipsWhatIsNotAHelloResponse) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        // Kept apart from the frame because the handler receives a fixed buffer and this number.
        // For a quiet read nothing is copied into the buffer, so the length is the one sign that
        // no packet came.
        int32_t length;  // what read returned
        const wchar_t* trace;
    };
    const auto good = controllerFrame(kCtrl, "SN", "TAG");
    // The first two rows fail on length: 1491 is one byte short of a full frame. The other three
    // have the right length and fail on the version or opcode, since a hello response is version 4
    // with opcode 2.
    const Case cases[] = {
        {"1491 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1), 1491, L"Ignoring 1491 byte packet"},
        {"quiet read", {}, 0, L"Ignoring 0 byte packet"},
        {"our own request", helloFrame(kCtrl, {}, 1), 1492, L"Hello4 packet handler ignored invalid packet ver(4):opcode(1)"},
        {"version 5", helloFrame(kCtrl, {}, 2, 5), 1492, L"Hello4 packet handler ignored invalid packet ver(5):opcode(2)"},
        {"poll response", helloFrame(kCtrl, {}, 10), 1492, L"Hello4 packet handler ignored invalid packet ver(4):opcode(10)"},
    };
    HelloFixture fx;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        CHello4 hello = fx.make();
        CHello4::PacketStruct p;
        std::copy(c.frame.begin(), c.frame.end(), p.data.begin());
        std::vector<CKTOTarnelControllerPtr> out;
        EXPECT_FALSE(hello.packet_handler(c.length, &p, out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(trace.contains(c.trace, 2)) << std::wstring(c.trace);
    }
    TraceCapture trace;
    CHello4 hello = fx.make();
    std::vector<CKTOTarnelControllerPtr> out;
    // The length is that of a full frame, so the missing packet has to be noticed by the pointer
    // itself.
    hello.packet_handler(1492, nullptr, out);
    EXPECT_TRUE(trace.contains(L"Ignored empty data packet", 1));
}

TEST(HelloGetInfo, ProductSelection) {
    // Bit 1 of the flags asks for version 11 and bit 2 for version 9, both within family 2. The
    // value 3 takes either, and 0xFFFC, which has every bit but these two, takes none. Family 512
    // is 2 with its bytes swapped and must not be taken for it.
    struct Case {
        uint16_t family;
        uint16_t version;
        uint16_t flags;
        bool wanted;
    };
    const Case cases[] = {
        {2, 11, 1, true}, {2, 11, 2, false}, {2, 11, 3, true}, {2, 9, 1, false}, {2, 9, 2, true},
        {2, 9, 3, true},  {2, 10, 3, false}, {1, 11, 3, false}, {512, 11, 3, false}, {2, 11, 0xFFFC, false},
    };
    AdapterEntry adapter{kHelloHostMac, "test0", "test-device", "test adapter"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << "/" << c.version << " flags " << c.flags);
        auto rec = parse(helloFrame(kCtrl, {{22, le16v(c.family)}, {3, le16v(c.version)}, {7, text("SN")}}));
        TraceCapture trace;
        auto controller = rec->GetInfo(adapter, c.flags);
        EXPECT_EQ(static_cast<bool>(controller), c.wanted);
        // A controller that wasn't asked for gives an empty pointer and a trace line with its
        // family and version, so that its absence from the results can be explained.
        if (!c.wanted) {
            EXPECT_TRUE(trace.contains(L"Skipping controller with ProductFamily: " + std::to_wstring(c.family) +
                                           L" and ProductVersion: " + std::to_wstring(c.version),
                                       1));
        }
    }
}

TEST(HelloGetInfo, ControllerCarriesTheRecord) {
    const std::vector<uint8_t> ip6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    // One record with entries of every kind, to see that nothing is lost between the record and
    // the controller. Type 8 is sent as four zero bytes, which must come out as an empty text and
    // not as 0.0.0.0.
    auto rec = parse(helloFrame(kCtrl, {{22, le16v(2)}, {3, le16v(11)}, {7, text("SN-7")}, {1, text("TAG7")},
                                        {6, {1, 0, 168, 192}}, {8, {0, 0, 0, 0}}, {12, ip6}, {13, {0, 64}},
                                        {26, {4}}, {27, {1}}, {28, {0}}, {36, {1}}, {40, {1}}, {39, le16v(2024)},
                                        {35, portRecord(1, 2)}}));
    AdapterEntry adapter{kHelloHostMac, "test0", "test-device", "test adapter"};
    auto c = rec->GetInfo(adapter, 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getMacAddress(), L"00:0A:1B:2C:3D:4E");
    EXPECT_EQ(c->getSerialNumber(), L"SN-7");
    EXPECT_EQ(c->getHardwareSn(), L"SN-7");
    EXPECT_EQ(c->getServiceTag(), L"TAG7");
    EXPECT_EQ(c->getMgmtIp4Address(), L"192.168.0.1");
    EXPECT_EQ(c->getEth0Ip4Address(), L"") << "a zero address stays empty";
    EXPECT_TRUE(c->isInitialized());
    EXPECT_TRUE(c->isPrimaryController());
    EXPECT_EQ(c->getControllerModelNum(), 2024u);
    // The port record describes one controller with two ports, and two fault domains come of it.
    EXPECT_EQ(c->getFaultDomainConfigurationData().size(), 2u);
    ASSERT_TRUE(c->GetDiscoveryAdapter());
    // The controller carries the adapter it was found through, which later operations use to reach
    // it without a new search.
    EXPECT_EQ(c->GetDiscoveryAdapter()->deviceName, "test-device");
}

TEST(HelloGetInfo, OtherThanOneControllerEntryGivesNoFaultDomains) {
    AdapterEntry adapter{kHelloHostMac, "test0", "test-device", "test adapter"};
    // Zero entries means the TLV isn't sent at all, and two means one TLV describing two
    // controllers. Neither says which ports belong to this controller, so the fault domains stay
    // empty, but the controller itself is still returned.
    for (int entries : {0, 2}) {
        SCOPED_TRACE(entries);
        HelloTlvs tlvs{{22, le16v(2)}, {3, le16v(11)}, {7, text("SN")}};
        if (entries) tlvs.push_back({35, portRecord(entries)});
        auto rec = parse(helloFrame(kCtrl, tlvs));
        TraceCapture trace;
        auto c = rec->GetInfo(adapter, 1);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->getFaultDomainConfigurationData().empty());
        // Compares the whole list of messages, so a second complaint about the same record would
        // fail the test as well.
        EXPECT_EQ(trace.messages(1),
                  std::vector<std::wstring>{L"ControllerCount is: " + std::to_wstring(entries) +
                                            L". This is unexpected. Check why setupd responded with multiple/zero "
                                            L"controller."});
    }
}

TEST(HelloRun, SetUpFailures) {
    // The rows follow the order of the steps in a run, opening the adapter, setting the filter and
    // sending the request, and each step has its own code so that the caller can tell where it
    // stopped.
    struct Case {
        const char* name;
        std::function<void(kto::link::MemoryWire&)> fault;
        int code;
        const wchar_t* trace;
    };
    const Case cases[] = {
        {"adapter cannot be opened", [](auto& w) { w.failOpen = true; }, 1004, L"CL2::GetInterface failed"},
        {"filter refused", [](auto& w) { w.setfilterResult = -1; }, 1005, L"setfilter failed"},
        {"request not sent", [](auto& w) { w.failWrite = true; }, 1006, L"Error sending the hello frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelloFixture fx;
        c.fault(*fx.wire);
        // A valid answer is waiting in every row. An empty result therefore shows that the run
        // gave up before reading, and not that nobody answered.
        fx.wire->queueFrame(controllerFrame(kCtrl, "SN", "TAG"));
        TraceCapture trace;
        CHello4 hello = fx.make();
        std::vector<CKTOTarnelControllerPtr> out;
        EXPECT_EQ(hello.run(out, 3), c.code);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(trace.contains(c.trace, 1));
    }
}

TEST(HelloRun, CollectsUntilTheTimeLimitInArrivalOrder) {
    HelloFixture fx;
    fx.wire->queueFrame(controllerFrame(ctrlMac(2), "SN-B", "T"));
    // A read that brings nothing in the middle of the sequence must not be taken for the end: the
    // two frames behind it are still expected.
    fx.wire->queueQuiet();
    fx.wire->queueFrame(controllerFrame(ctrlMac(1), "SN-A", "T"));
    fx.wire->queueFrame(controllerFrame(ctrlMac(1), "SN-A", "T"));  // duplicate answers are the engine's to merge
    TraceCapture trace;
    CHello4 hello = fx.make();
    std::vector<CKTOTarnelControllerPtr> out;
    ASSERT_EQ(hello.run(out, 3), 0);
    // Both answers of SN-A are counted, so the result has three entries from two controllers, in
    // the order they arrived.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->getSerialNumber(), L"SN-B");
    EXPECT_EQ(out[1]->getSerialNumber(), L"SN-A");
    EXPECT_GE(fx.wire->nowMs, 3000) << "reads go on until the limit has passed";
    // The last read may carry the clock past the limit, so the test allows up to one second more.
    EXPECT_LE(fx.wire->nowMs, 4000);
    EXPECT_TRUE(trace.contains(L"Discovery timed out after 3 seconds", 2));
    EXPECT_TRUE(trace.contains(L"Discovery completed with 3 controllers responses handled", 2));
}

TEST(HelloRun, NothingOnTheSegment) {
    HelloFixture fx;
    TraceCapture trace;
    CHello4 hello = fx.make();
    std::vector<CKTOTarnelControllerPtr> out;
    // Silence is a normal outcome: the code is 0 and the list is empty, unlike the set-up
    // failures, which have codes of their own.
    ASSERT_EQ(hello.run(out, 3), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(trace.contains(L"Discovery completed with 0 controllers responses handled", 2));
}

TEST(HelloRun, AReceiveErrorEndsCollectionAndKeepsWhatCame) {
    HelloFixture fx;
    fx.wire->queueFrame(controllerFrame(ctrlMac(1), "SN-A", "T"));
    // Placed between two good answers to show both sides of the rule: SN-A, received before the
    // error, is kept, and SN-B behind it is never read. The run still returns 0.
    fx.wire->queueError();
    fx.wire->queueFrame(controllerFrame(ctrlMac(2), "SN-B", "T"));
    TraceCapture trace;
    CHello4 hello = fx.make();
    std::vector<CKTOTarnelControllerPtr> out;
    ASSERT_EQ(hello.run(out, 3), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->getSerialNumber(), L"SN-A");
    EXPECT_TRUE(trace.contains(L"Packet Length < 0 : -1", 1));
}

TEST(HelloRun, AFloodIsCappedAndTracedOnce) {
    HelloFixture fx;
    fx.wire->queueFrame(controllerFrame(ctrlMac(1), "SN-A", "T"));
    // A response without entries is a full, valid hello frame and takes up a place in the store,
    // but it names no wanted product and so gives no controller.
    const auto junk = helloFrame(ctrlMac(9), {}, 2);
    for (int i = 0; i < 200; ++i) fx.wire->queueFrame(junk);
    fx.wire->queueFrame(controllerFrame(ctrlMac(2), "SN-LATE", "T"));
    TraceCapture trace;
    // With a cap of 100, the 202 queued frames split into SN-A and 99 junk frames that are stored,
    // and 102 that are not, SN-LATE among them. A real controller answering late in a flood is
    // lost by this rule.
    CHello4 hello = fx.make(3, 100);
    std::vector<CKTOTarnelControllerPtr> out;
    ASSERT_EQ(hello.run(out, 3), 0);
    EXPECT_EQ(hello.storedPackets(), 100u);
    EXPECT_GE(hello.droppedPackets(), 101u);  // the rest of the flood and the late answer (and quiet reads)
    ASSERT_EQ(out.size(), 1u) << "frames stored before the cap are still handled";
    // Counts the lines instead of asking whether one exists, because a line for each dropped frame
    // would let a flood fill the log as well.
    size_t capLines = 0;
    for (const auto& m : trace.messages(1))
        if (m.find(L"later frames of this run are dropped") != std::wstring::npos) ++capLines;
    EXPECT_EQ(capLines, 1u);
    // Fixes the default used when no cap is given; the small one above just keeps the test short.
    EXPECT_EQ(CHello4::kMaxStoredPackets, 4096u);
}

}  // namespace
