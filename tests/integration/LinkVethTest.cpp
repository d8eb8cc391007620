// Both CL2s (on real libpcap, and on a plain packet socket) over a veth pair
// between two network namespaces this test creates (and always removes),
// held to the same behaviour. The far end is a raw packet socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/L2.h"
#include "link/SocketL2.h"
#include "link/Tlv.h"
#include "tests/integration/SimRaw.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::link;

namespace {

// Zero only if the command ran and succeeded. Its output is thrown away, so callers report
// failures in their own words.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Two namespaces joined by one veth pair with fixed MAC addresses.
class VethLab {
public:
    // A failure does not throw: the constructor stores the reason in `why`, leaves `ready` false
    // and returns. The object then counts as constructed, so the destructor still runs and removes
    // a namespace that was already made.
    VethLab() {
        const std::string id = std::to_string(getpid());
        // kto<pid>-...: the lab's stale clean-up removes them if we are killed.
        nsA = "kto" + id + "-link-a";
        nsB = "kto" + id + "-link-b";
        // Linux allows 15 characters for an interface name; three letters and a process id of up
        // to seven digits make ten.
        ifA = "kla" + id;
        ifB = "klb" + id;
        if (geteuid() != 0) {
            why = "network namespaces need root (CAP_SYS_ADMIN and CAP_NET_RAW)";
            return;
        }
        if (run("ip netns add " + nsA) != 0 || run("ip netns add " + nsB) != 0) {
            why = "cannot create network namespaces here (ip netns add failed)";
            return;
        }
        // One command creates both ends, each in its own namespace and with its address already
        // set, so neither ever shows up in the namespace the test was started in.
        if (run("ip -n " + nsA + " link add " + ifA + " address " + macToString(macA, ':') + " type veth peer name " +
                ifB + " netns " + nsB + " address " + macToString(macB, ':')) != 0 ||
            run("ip -n " + nsA + " link set " + ifA + " up") != 0 || run("ip -n " + nsB + " link set " + ifB + " up") != 0) {
            why = "cannot create the veth pair";
            return;
        }
        ready = true;
    }
    // Deleting a namespace takes its end of the pair along, and a veth end never outlives its
    // peer. Results are ignored because set-up may have stopped before a namespace existed.
    ~VethLab() {
        run("ip netns del " + nsA);
        run("ip netns del " + nsB);
    }

    // Runs fn on a thread that has entered the namespace; sockets made there
    // stay in it when used from any thread afterwards.
    template <class F>
    auto in(const std::string& ns, F fn) {
        // Stays value-initialised if the namespace cannot be entered, since fn is not called then;
        // open() gets a null pointer that way. The result type must be default constructible and
        // assignable.
        decltype(fn()) result{};
        // setns changes the calling thread only. A thread of its own keeps the test's thread where
        // it was, with nothing to switch back.
        std::thread t([&] {
            int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                if (fd >= 0) close(fd);
                return;
            }
            // The thread is a member of the namespace by now and no longer needs the descriptor.
            close(fd);
            result = fn();
        });
        // The thread writes to `result` and uses fn by reference, so it must end before this
        // function returns.
        t.join();
        return result;
    }

    std::string nsA, nsB, ifA, ifB;
    // The 0x02 in the first byte marks a locally administered unicast address, which no vendor
    // assigns. The two ends differ in the last byte only.
    const MacAddress macA{0x02, 0x6B, 0x74, 0x6F, 0x00, 0x0A};
    const MacAddress macB{0x02, 0x6B, 0x74, 0x6F, 0x00, 0x0B};
    bool ready = false;
    std::string why;
};

// The far end: a raw packet socket on the peer interface.
class RawPeer {
public:
    RawPeer(VethLab& lab) : lab_(lab) {
        // The socket must be made inside nsB: it belongs to the namespace of the thread creating
        // it, and if_nametoindex finds ifB only there.
        fd_ = lab.in(lab.nsB, [&] {
            // ETH_P_ALL also shows the socket frames leaving the interface, which is why receive()
            // has to skip outgoing ones.
            int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            if (fd < 0) return -1;
            sockaddr_ll sll{};
            sll.sll_family = AF_PACKET;
            sll.sll_protocol = htons(ETH_P_ALL);
            sll.sll_ifindex = static_cast<int>(if_nametoindex(lab.ifB.c_str()));
            // Binding limits the socket to this interface and lets send() work without an address.
            if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
                close(fd);
                return -1;
            }
            return fd;
        });
    }
    ~RawPeer() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    bool send(const std::vector<uint8_t>& frame) {
        return ::send(fd_, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
    }
    // The next incoming frame of our protocol (own sends and other traffic skipped).
    std::vector<uint8_t> receive(int timeoutMs = 2000) {
        // Each skipped frame starts the wait afresh, so timeoutMs bounds the silence between
        // frames, not the whole call. Silence and errors both end it with an empty vector.
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return {};
            uint8_t buf[2048];
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) return {};
            // 22 bytes are the 14 of the Ethernet header and the 8 of the SNAP header; the length
            // is tested before memcmp so that it compares received bytes only.
            if (from.sll_pkttype == PACKET_OUTGOING || n < 22 || std::memcmp(buf + 14, kSnapHeader.data(), 8) != 0)
                continue;
            return {buf, buf + n};
        }
    }

private:
    VethLab& lab_;
    int fd_ = -1;
};

// The destination comes first, as on the wire. The tag tells the frames of one test apart, and
// tests cut or alter the result to get frames that must be refused.
std::vector<uint8_t> helloResponse(const MacAddress& to, const MacAddress& from, const std::string& tag) {
    MessageBuilder m(Opcode::HelloResponse);
    m.addText(1, tag);
    m.addLe16(3, 11);
    return encodeFrame(to, from, m.bytes());
}

template <class Link>
class LinkVeth : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lab.ready) GTEST_SKIP() << "skipped: " << lab.why;
        peer = std::make_unique<RawPeer>(lab);
        if (!peer->ok()) GTEST_SKIP() << "skipped: raw packet sockets are not permitted here";
    }
    std::unique_ptr<Link> open(SecondsClock clock = {}) {
        return lab.in(lab.nsA, [&] {
            auto l = std::make_unique<Link>(lab.macA, lab.ifA, clock);
            return l->isOpen() ? std::move(l) : nullptr;
        });
    }

    // Declared before `peer` and so destroyed after it: the peer refers to the lab, and its socket
    // is closed before the namespaces are deleted.
    VethLab lab;
    std::unique_ptr<RawPeer> peer;
};

using Links = ::testing::Types<CL2_Inner, CL2_Socket>;
TYPED_TEST_SUITE(LinkVeth, Links);

}  // namespace

TYPED_TEST(LinkVeth, HelloGoesOutAndOnlyOurAnswersComeBack) {
    auto link = this->open();
    ASSERT_TRUE(link);
    ASSERT_EQ(link->setfilter(kMulticastMac, kSnapHeader), 0);

    MessageBuilder hello(Opcode::HelloRequest);
    ASSERT_EQ(link->write(std::nullopt, hello.bytes()), 1492);
    std::vector<uint8_t> got = this->peer->receive();
    EXPECT_EQ(got, encodeFrame(std::nullopt, this->lab.macA, hello.bytes())) << "the request arrives byte for byte";

    const MacAddress stranger{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::vector<uint8_t> otherProtocol = helloResponse(this->lab.macA, this->lab.macB, "PID2");
    otherProtocol[21] = 0x02;
    std::vector<uint8_t> otherOui = helloResponse(kMulticastMac, this->lab.macB, "OUI");
    otherOui[19] = 0x8B;
    std::vector<uint8_t> runt = helloResponse(kMulticastMac, this->lab.macB, "RUNT");
    runt.resize(33);
    std::vector<uint8_t> smallest = helloResponse(kMulticastMac, this->lab.macB, "X");
    smallest.resize(34);
    const std::vector<uint8_t> direct = helloResponse(this->lab.macA, this->lab.macB, "DIRECT");
    const std::vector<uint8_t> multicast = helloResponse(kMulticastMac, stranger, "MCAST");

    for (const auto* f : {&otherProtocol, &otherOui, &runt}) ASSERT_TRUE(this->peer->send(*f));
    ASSERT_TRUE(this->peer->send(helloResponse(stranger, this->lab.macB, "NOTUS")));
    ASSERT_TRUE(this->peer->send(direct));
    ASSERT_TRUE(this->peer->send(multicast));
    ASSERT_TRUE(this->peer->send(smallest));

    std::vector<uint8_t> buf(kReadBufferSize, 0);
    ASSERT_EQ(link->read(buf, 8), 1492);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1492), direct);
    ASSERT_EQ(link->read(buf, 8), 1492) << "multicast is accepted whatever its source";
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 1492), multicast);
    ASSERT_EQ(link->read(buf, 8), 34);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 34), smallest);
    EXPECT_EQ(link->read(buf, 8), 0) << "quiet link: the capture time-out ends the read";
    EXPECT_EQ(link->delivered(), 3u) << "the kernel filter keeps foreign frames out of user space";
    link->GetPcapStats();
}

TYPED_TEST(LinkVeth, TimeLimitIsTestedWhenAFrameArrives) {
    // The clock is read at the start of a read and again when a frame has arrived.
    int calls = 0;
    auto link = this->open([&] { return calls++ == 0 ? int64_t{100} : int64_t{106}; });
    ASSERT_TRUE(link);
    link->setfilter(kMulticastMac, kSnapHeader);
    std::vector<uint8_t> buf(kReadBufferSize);
    ASSERT_TRUE(this->peer->send(helloResponse(this->lab.macA, this->lab.macB, "LATE")));
    EXPECT_EQ(link->read(buf, 5), 0) << "a frame 6 s after the start of a 5 s read ends it";
    calls = 0;
    ASSERT_TRUE(this->peer->send(helloResponse(this->lab.macA, this->lab.macB, "ONTIME")));
    EXPECT_EQ(link->read(buf, 6), 1492) << "6 s is not more than a 6 s limit";
}

TYPED_TEST(LinkVeth, ReadNeverReturnsMoreThanItCopied) {
    auto link = this->open();
    ASSERT_TRUE(link);
    link->setfilter(kMulticastMac, kSnapHeader);
    ASSERT_TRUE(this->peer->send(helloResponse(this->lab.macA, this->lab.macB, "BIG")));
    std::vector<uint8_t> buf(200, 0xEE);
    EXPECT_EQ(link->read(std::span<uint8_t>(buf).first(100), 8), 100);
    EXPECT_EQ(buf[100], 0xEE);
}

TYPED_TEST(LinkVeth, FrameLargerThanTheSnapshotIsCutToWhatWasCaptured) {
    auto link = this->open();
    ASSERT_TRUE(link);
    link->setfilter(kMulticastMac, kSnapHeader);
    std::vector<uint8_t> jumbo = encodeFrame(this->lab.macA, this->lab.macB, std::vector<uint8_t>(kMaxPayload, 0x42));
    ASSERT_EQ(jumbo.size(), 1514u);
    ASSERT_TRUE(this->peer->send(jumbo));
    std::vector<uint8_t> buf(kReadBufferSize, 0);
    // libpcap keeps up to the snapshot length (a little less on some ring
    // layouts); the result is what it kept, never the 1514 bytes on the wire.
    const int n = link->read(buf, 8);
    ASSERT_GT(n, 1400);
    EXPECT_LE(n, 1500);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, jumbo.begin()));
}

TYPED_TEST(LinkVeth, WriteRefusesAPayloadThatCannotBeAFrame) {
    auto link = this->open();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->write(std::nullopt, std::vector<uint8_t>(kMaxPayload + 1)), -1);
    EXPECT_EQ(link->write(this->lab.macB, std::vector<uint8_t>(12)), 34);
}

// The library against ctrlsim: our hello is recorded as sent and the answer
// comes back whole; answers to another adapter, and answers of another
// protocol, never come out of read().
TEST(LinkVethSim, HelloIsRecordedAndOnlyOurAnswerIsRead) {
    KTO_REQUIRE_NETNS_LAB();
    using nlohmann::json;
    const kto::test::MacAddr good{0x02, 0x4b, 0x54, 0x00, 0x10, 0x01};
    const kto::test::MacAddr stranger{0x02, 0x4b, 0x54, 0x00, 0x99, 0x99};
    kto::test::NetnsLab lab(1);
    // The second controller answers with a wrong OUI. It must receive our hello like the first,
    // yet its answer must not come out of read().
    lab.startSim(R"({"controllers":[
        {"mac":"02:4b:54:00:10:01","serviceTag":"GOOD","serial":"SN-GOOD"},
        {"mac":"02:4b:54:00:10:02","serviceTag":"OTHERPROTO","faults":{"wrongOui":true}}]})");
    auto host = lab.inHost();
    const MacAddress self = lab.hostMac(0);
    CL2_Inner link(self, lab.hostIfaces()[0]);
    ASSERT_TRUE(link.isOpen()) << link.errorText();
    // Both the filter and the raw port below stand before the first frame goes out, so neither can
    // miss an answer.
    ASSERT_EQ(link.setfilter(kMulticastMac, kSnapHeader), 0);
    // An independent view of the wire, to compare what read() hands out.
    kto::test::RawPort wire(lab.hostIfaces()[0]);

    // Another adapter asks too; both controllers answer it.
    wire.send(kto::test::requestFrame(kto::test::kProtocolMulticast, stranger, 1));
    MessageBuilder hello(Opcode::HelloRequest);
    ASSERT_EQ(link.write(std::nullopt, hello.bytes()), 1492);

    // Two hellos are expected, the other adapter's and ours. Waiting for both records makes sure
    // that ctrlsim has seen them before answers are read.
    const auto recs = lab.waitRecords(2, std::chrono::seconds(5), [](const json& r) { return r["op"] == "hello"; });
    ASSERT_EQ(recs.size(), 2u) << lab.simLog();
    // The order of the records is not relied on; ours is picked by its source address.
    const json& ours = recs[0]["src"] == "02:4b:54:ff:00:01" ? recs[0] : recs[1];
    EXPECT_EQ(ours["src"], "02:4b:54:ff:00:01");
    EXPECT_EQ(ours["dst"], "01:09:8a:00:00:01");
    EXPECT_EQ(ours["frameLength"], 1492);
    EXPECT_EQ(ours["problems"], json::array()) << ours.dump();
    // The multicast reached both controllers, so a single answer from read() is due to filtering
    // and not to a lost request.
    EXPECT_EQ(ours["to"].size(), 2u) << ours.dump();

    std::vector<std::vector<uint8_t>> got;
    std::vector<uint8_t> buf(kReadBufferSize);
    // Reads until a quiet link gives 0, so a surplus answer would be collected too and break the
    // count below.
    for (int n; (n = link.read(buf, 8)) > 0;) got.emplace_back(buf.begin(), buf.begin() + n);
    ASSERT_EQ(got.size(), 1u) << "only the good controller's answer to us";

    std::vector<uint8_t> onWire;
    // The good controller answered both adapters. A frame starts with its destination, so
    // comparing the first six bytes with our address picks the answer meant for us.
    for (auto& f : wire.collect(good, 2, std::chrono::seconds(2)))
        if (std::equal(self.begin(), self.end(), f.begin())) onWire = f;
    // If no frame matched, onWire is empty and the test stops here.
    ASSERT_EQ(onWire.size(), 1492u);
    EXPECT_EQ(got[0], onWire) << "read() hands out the answer byte for byte";
    DecodedFrame d;
    ASSERT_EQ(decodeResponse(got[0], Opcode::HelloResponse, d), DecodeStatus::Ok);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), d.source.begin()));
    std::string tag;
    for (const Tlv& t : TlvReader(d.message))
        if (t.type == 1) tag.assign(t.value.begin(), t.value.end());
    EXPECT_EQ(tag, "GOOD");
}
