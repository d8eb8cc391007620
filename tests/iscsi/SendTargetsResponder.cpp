/*
 * Plays an iSCSI portal on loopback that gives one scripted answer to every text request, so a
 * test can send names and addresses a real target would not. The constructor opens the listener
 * and starts a thread; that thread takes one connection at a time and reads each request as a
 * 48-byte header plus padded data. Logins are granted with the initiator's own offers echoed back,
 * and a logout or an unknown request closes the connection. The destructor sets a flag, which the
 * thread sees between its short polls.
 */
#include "SendTargetsResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kto::test {

namespace {

using Bhs = std::array<uint8_t, 48>;

// recv may return fewer bytes than asked for, so it is repeated until n have arrived. An error or
// a closed connection gives false, and the caller drops the connection.
bool readAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

void send(int fd, Bhs h, const std::string& data) {
    // The 24-bit length counts the data without its padding. The padding then fills up to a
    // multiple of four: 5 bytes get 3 more, 8 get none.
    h[5] = uint8_t(data.size() >> 16), h[6] = uint8_t(data.size() >> 8), h[7] = uint8_t(data.size());
    std::string wire(reinterpret_cast<const char*>(h.data()), h.size());
    wire += data;
    wire.append((4 - data.size() % 4) % 4, '\0');
    ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
}

// The initiator's offers, each answered with its first choice.
std::string echoKeys(const std::string& data) {
    std::string out;
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t end = data.find('\0', pos);
        const std::string kv = data.substr(pos, (end == std::string::npos ? data.size() : end) - pos);
        pos = end == std::string::npos ? data.size() : end + 1;
        const size_t eq = kv.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = kv.substr(0, eq);
        if (key == "InitiatorName" || key == "InitiatorAlias" || key == "SessionType" || key == "TargetName") continue;
        // From "HeaderDigest=None,CRC32C" this keeps "HeaderDigest=None". Without a comma the
        // count is huge and substr stops at the end of the value.
        out += key + "=" + kv.substr(eq + 1, kv.find(',', eq) - eq - 1) + '\0';
    }
    return out;
}

}  // namespace

SendTargetsResponder::SendTargetsResponder(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, and getsockname reads it back for port().
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 4) != 0)
        throw std::runtime_error(std::string("responder: ") + std::strerror(errno));
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
}

SendTargetsResponder::~SendTargetsResponder() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

void SendTargetsResponder::serve() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        uint32_t statSn = 1;
        for (bool open = true; open && !stopping_;) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0) continue;
            Bhs req{};
            if (!readAll(fd, req.data(), req.size())) break;
            const size_t len = size_t(req[5]) << 16 | size_t(req[6]) << 8 | req[7];
            std::vector<uint8_t> data(len + (4 - len % 4) % 4);
            if (!readAll(fd, data.data(), data.size())) break;
            const std::string text(reinterpret_cast<const char*>(data.data()), len);
            const uint32_t cmdSn = be32(&req[24]);
            Bhs rsp{};
            std::memcpy(&rsp[16], &req[16], 4);  // ITT
            put32(&rsp[24], statSn++);
            put32(&rsp[28], cmdSn + 1);
            put32(&rsp[32], cmdSn + 16);
            switch (req[0] & 0x3F) {
            case 0x03:  // login: grant every stage change asked for
                rsp[0] = 0x23;
                // Keeps the transit bit and both stage fields of the request, and clears the rest.
                rsp[1] = req[1] & 0x8F;
                std::memcpy(&rsp[8], &req[8], 6);  // ISID
                rsp[14] = 0, rsp[15] = 1;          // TSIH
                // Login requests are immediate and don't use up a command number, so the expected
                // number set above is put back.
                put32(&rsp[28], cmdSn);
                send(fd, rsp, echoKeys(text));
                break;
            case 0x04:  // text: the scripted SendTargets answer
                rsp[0] = 0x24;
                rsp[1] = 0x80;
                std::memset(&rsp[20], 0xFF, 4);
                send(fd, rsp, answer_);
                break;
            case 0x06:  // logout
                rsp[0] = 0x26;
                rsp[1] = 0x80;
                send(fd, rsp, "");
                open = false;
                break;
            default: open = false;
            }
        }
        ::close(fd);
    }
}

}  // namespace kto::test
