#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Icmp.h"
#include "platform/Random.h"

namespace kto::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Address {
    int family = 0;
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Both pointers look at the same storage, and the family that parses decides its meaning. The port
// stays 0. An IPv6 address with a zone suffix such as "%eth0" is not accepted by inet_pton and
// gives false.
bool parseNumeric(const std::string& text, Address& a) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        a.family = v4->sin_family = AF_INET;
        a.length = sizeof *v4;
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        a.family = v6->sin6_family = AF_INET6;
        a.length = sizeof *v6;
        return true;
    }
    return false;
}

// Compares the addresses alone, not ports or IPv6 scope, which need not match between a request
// and its reply.
bool sameHost(const Address& want, const sockaddr_storage& got) {
    if (got.ss_family != want.family) return false;
    if (want.family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(got).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(want.storage).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(got).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(want.storage).sin6_addr, 16) == 0;
}

uint16_t checksum(const uint8_t* p, size_t n) {
    // Adds 16-bit big-endian words, folds the carries back in and inverts: the bytes 08 00 00 01
    // sum to 0x0801 and give 0xF7FE. Folding needs a loop because it can carry again, as 0x1FFFF
    // gives 0x10000 and then 1. An odd last byte counts as the high half of a word.
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Owns fd. Pass it by reference, because a copy would close the same descriptor a second time.
class Socket {
public:
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    bool raw = false;
};

// A datagram ICMP socket where the group range allows it, else a raw one.
int openIcmp(int family, Socket& s) {
    const int proto = family == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    s.fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);
    if (s.fd >= 0) return 0;
    const int dgramError = errno;
    s.fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);
    if (s.fd >= 0) {
        s.raw = true;
        return 0;
    }
    // When the raw socket is refused for lack of rights, the datagram error is the one reported;
    // any other raw error is returned itself.
    return errno == EPERM || errno == EACCES ? dgramError : errno;
}

std::string elapsedText(SteadyClock::duration d) {
    // Rounds down: 12.9 ms gives "time=12ms", and 0.4 ms gives "time<1ms".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 1 ? "time<1ms" : "time=" + std::to_string(ms) + "ms";
}

}  // namespace

EchoResult icmpEcho(const EchoRequest& req) {
    EchoResult r;
    Address target, source;
    if (!parseNumeric(req.target, target)) {
        r.text = "\"" + req.target + "\" is not a numeric IPv4 or IPv6 address";
        return r;
    }
    if (!req.source.empty() && (!parseNumeric(req.source, source) || source.family != target.family)) {
        r.text = "source \"" + req.source + "\" is not a numeric address of the target's family";
        return r;
    }
    Socket s;
    if (const int e = openIcmp(target.family, s)) {
        r.text = std::string("cannot open an ICMP socket: ") + std::strerror(e);
        return r;
    }
    if (!req.source.empty() && ::bind(s.fd, reinterpret_cast<sockaddr*>(&source.storage), source.length) != 0) {
        r.text = "cannot send from " + req.source + ": " + std::strerror(errno);
        return r;
    }
    // A datagram socket's identifier is its port, which the kernel sets and matches.
    const uint16_t id = static_cast<uint16_t>(randomWord());
    const bool v4 = target.family == AF_INET;
    const auto start = SteadyClock::now();
    const auto deadline = start + req.limit;
    const int count = std::clamp(req.count, 1, 10);
    std::string failure;
    for (int seq = 1; seq <= count && SteadyClock::now() < deadline; ++seq) {
        uint8_t packet[64] = {};
        packet[0] = v4 ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
        packet[4] = static_cast<uint8_t>(id >> 8);
        packet[5] = static_cast<uint8_t>(id);
        packet[6] = static_cast<uint8_t>(seq >> 8);
        packet[7] = static_cast<uint8_t>(seq);
        std::memcpy(packet + 8, "kto-echo", 8);
        if (v4) {
            const uint16_t c = checksum(packet, sizeof packet);
            packet[2] = static_cast<uint8_t>(c >> 8);
            packet[3] = static_cast<uint8_t>(c);
        }
        const auto sent = SteadyClock::now();
        if (::sendto(s.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target.storage), target.length) < 0) {
            failure = std::string("cannot send to ") + req.target + ": " + std::strerror(errno);
            if (errno != EHOSTUNREACH && errno != ENETUNREACH && errno != EAGAIN) break;
        }
        const auto nextSend = std::min(sent + std::chrono::seconds(1), deadline);
        for (;;) {
            const auto now = SteadyClock::now();
            if (now >= nextSend) break;
            pollfd p{s.fd, POLLIN, 0};
            const int wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(nextSend - now).count() + 1);
            const int n = ::poll(&p, 1, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            uint8_t buf[1500];
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t got = ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (got <= 0) continue;
            size_t off = 0;
            if (s.raw && v4) off = static_cast<size_t>(buf[0] & 0x0F) * 4;  // raw IPv4 gives the IP header too
            if (static_cast<size_t>(got) < off + 8) continue;
            const uint8_t* icmp = buf + off;
            const uint8_t replyType = v4 ? ICMP_ECHOREPLY : ICMP6_ECHO_REPLY;
            const bool idOk = !s.raw || (icmp[4] == packet[4] && icmp[5] == packet[5]);
            const int replySeq = icmp[6] << 8 | icmp[7];
            if (icmp[0] == replyType && idOk && replySeq >= 1 && replySeq <= seq && sameHost(target, from)) {
                r.reachable = true;
                r.text = "Reply from " + req.target + ": " + elapsedText(SteadyClock::now() - sent);
                return r;
            }
            const uint8_t unreachable = v4 ? ICMP_DEST_UNREACH : ICMP6_DST_UNREACH;
            if (icmp[0] == unreachable) failure = "Destination host unreachable.";
        }
    }
    if (failure.empty())
        failure = "No reply from " + req.target + " within " + std::to_string(req.limit.count()) + " ms";
    r.text = failure;
    return r;
}

}  // namespace kto::platform
