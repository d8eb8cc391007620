// Request/answer round trips over one veth pair: the library's links (with
// the capture ring and on a plain socket) to ctrlsim and to a bare echo,
// beside a bare packet-socket ping-pong with the same echo. The links must
// keep up with the bare sockets; a read that sat out the capture time-out
// shows as "quietReads".
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/L2.h"
#include "link/SocketL2.h"
#include "link/Tlv.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::link;

namespace {

// Must equal the mac in the profile that Rig starts; libraryRoundTrip recognises the answer by
// this source address.
const MacAddress kController{0x02, 0x4b, 0x54, 0x00, 0x10, 0x01};
const MacAddress kEcho{0x02, 0x4b, 0x54, 0x00, 0xee, 0x01};

// Opens a raw socket bound to one interface, in the network namespace of the calling thread. The
// caller owns the descriptor and must close it; failures are thrown.
int packetSocket(const std::string& iface) {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) throw std::runtime_error(std::string("packet socket: ") + std::strerror(errno));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
    // Index 0 means the name is unknown. It is refused here because a packet socket bound to index
    // 0 would receive from every interface.
    if (sll.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
        close(fd);
        throw std::runtime_error("cannot bind a packet socket to " + iface);
    }
    return fd;
}

// Sends every incoming frame addressed to kEcho back to its sender.
class Echo {
public:
    // Starts the thread and returns only once its socket is open, so no request can be sent before
    // the echo listens. The flag is a local captured by reference, which works because the thread
    // sets it for the last time before the constructor leaves; the two names are copied, as the
    // thread outlives the arguments.
    Echo(const std::string& netns, const std::string& iface) {
        std::atomic<int> ready{0};
        thread_ = std::thread([&, netns, iface] {
            const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            // setns moves only the calling thread, so the benchmark's own thread stays where it
            // is. It has to come before packetSocket, since a socket belongs to the namespace it
            // was created in.
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                ready = -1;
                return;
            }
            close(ns);
            try {
                fd_ = packetSocket(iface);
            } catch (const std::exception&) {
                ready = -1;
                return;
            }
            // Set after fd_ is assigned, so a constructor that sees 1 also sees the descriptor.
            ready = 1;
            serve();
        });
        while (ready == 0) std::this_thread::yield();
        if (ready < 0) {
            // A thread object that is still joinable when destroyed ends the program, so it is
            // joined before the throw.
            thread_.join();
            throw std::runtime_error("the echo cannot open " + iface + " in " + netns);
        }
    }
    // The thread notices stop_ within about 100 ms, the poll time-out in serve. The socket is
    // closed after the join, when nobody reads from it any more.
    ~Echo() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

private:
    void serve() {
        uint8_t buf[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Drops frames shorter than an Ethernet header, the socket's view of its own replies,
            // and whatever is addressed to someone else, such as requests for ctrlsim on the same
            // pair.
            if (n < 14 || from.sll_pkttype == PACKET_OUTGOING || std::memcmp(buf, kEcho.data(), 6) != 0) continue;
            // The sender's address must be copied to the front first; the next line overwrites the
            // place it is read from.
            std::memcpy(buf, buf + 6, 6);
            std::memcpy(buf + 6, kEcho.data(), 6);
            (void)::send(fd_, buf, static_cast<size_t>(n), 0);
        }
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    int fd_ = -1;
};

// One lab for the whole run: ctrlsim with one controller and the echo on
// the sim side of the same pair.
struct Rig {
    // Declared before echo, so the echo thread is stopped while the namespaces still exist.
    kto::test::NetnsLab lab{1};
    std::unique_ptr<Echo> echo;
    Rig() {
        lab.startSim(R"({"controllers":[{"mac":"02:4b:54:00:10:01","serviceTag":"BENCH"}]})");
        echo = std::make_unique<Echo>(lab.simNamespace(), lab.simIfaces()[0]);
    }
};

// Checks for a reason to skip first, then builds the one Rig on the first call and reuses it until
// the program ends. Null means the state is already marked and the caller should return.
Rig* rig(benchmark::State& state) {
    const std::string why = kto::test::NetnsLab::skipReason();
    if (!why.empty()) {
        state.SkipWithError(("skipped: " + why).c_str());
        return nullptr;
    }
    static std::unique_ptr<Rig> r = [] { return std::make_unique<Rig>(); }();
    return r.get();
}

std::vector<uint8_t> blinkRequest() {
    MessageBuilder m(Opcode::BlinkRequest);
    m.addU8(1, 2);
    // Copies the bytes out, because the builder is gone once the function returns.
    return {m.bytes().begin(), m.bytes().end()};
}

// The library: write a 1470-byte request, read until the answer from `peer`.
template <class Link = CL2_Inner>
void libraryRoundTrip(benchmark::State& state, const MacAddress& peer) {
    Rig* r = rig(state);
    if (!r) return;
    auto host = r->lab.inHost();
    Link link(r->lab.hostMac(0), r->lab.hostIfaces()[0]);
    if (!link.isOpen()) {
        state.SkipWithError(link.errorText());
        return;
    }
    link.setfilter(kMulticastMac, kSnapHeader);
    const std::vector<uint8_t> request = blinkRequest();
    std::vector<uint8_t> buf(kReadBufferSize);
    int64_t quiet = 0;
    for (auto _ : state) {
        if (link.write(peer, request) < 0) {
            state.SkipWithError("write failed");
            break;
        }
        for (;;) {
            const int n = link.read(buf, 8);
            if (n < 0) {
                state.SkipWithError("read failed");
                return;
            }
            if (n == 0) {
                ++quiet;
                continue;
            }
            if (std::equal(peer.begin(), peer.end(), buf.begin() + 6)) break;
        }
    }
    state.counters["quietReads"] = static_cast<double>(quiet);
}

void BM_LinkToCtrlsim(benchmark::State& state) { libraryRoundTrip(state, kController); }
void BM_LinkToEcho(benchmark::State& state) { libraryRoundTrip(state, kEcho); }
// The plain-socket link the exchanges take.
void BM_SocketLinkToEcho(benchmark::State& state) { libraryRoundTrip<CL2_Socket>(state, kEcho); }

// Bare packet sockets both ways: the floor the link is measured against.
void BM_BarePacketSocketToEcho(benchmark::State& state) {
    Rig* r = rig(state);
    if (!r) return;
    auto host = r->lab.inHost();
    const int fd = packetSocket(r->lab.hostIfaces()[0]);
    // Byte for byte the frame the link sends (ctrlsim sees it too).
    const std::vector<uint8_t> frame = encodeFrame(kEcho, r->lab.hostMac(0), blinkRequest());
    uint8_t buf[2048];
    for (auto _ : state) {
        if (::send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) {
            state.SkipWithError("send failed");
            break;
        }
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                state.SkipWithError("no echo");
                // The descriptor is a plain int with no owner object, so this early return has to
                // close it by hand.
                close(fd);
                return;
            }
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Our own request carries kEcho as its destination; the echo's reply carries it as the
            // source, which is what is compared here.
            if (n >= 14 && from.sll_pkttype != PACKET_OUTGOING && std::memcmp(buf + 6, kEcho.data(), 6) == 0) break;
        }
    }
    close(fd);
}

}  // namespace

BENCHMARK(BM_BarePacketSocketToEcho)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_LinkToEcho)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SocketLinkToEcho)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_LinkToCtrlsim)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
