#include "platform/linux/ChapOnlyRelay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kto::platform::libiscsi {
namespace {

constexpr size_t kBhs = 48;
constexpr uint8_t kLoginRequest = 0x03;
constexpr uint8_t kLoginResponse = 0x23;
constexpr size_t kMaxPdu = 1 << 20;  // more than any login or SendTargets answer we take

size_t dataLength(const std::string& pdu) {
    return size_t(uint8_t(pdu[5])) << 16 | size_t(uint8_t(pdu[6])) << 8 | uint8_t(pdu[7]);
}

std::vector<std::string> pairsOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int connectTo(const std::string& address, uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string chapOnlyOffer(const std::string& text) {
    std::string out;
    for (const std::string& kv : pairsOf(text)) {
        if (kv.rfind("AuthMethod=", 0) == 0 && (kv == "AuthMethod=CHAP" || kv.find("CHAP") != std::string::npos))
            out += "AuthMethod=CHAP";
        else
            out += kv;
        out += '\0';
    }
    return out;
}

std::string chosenAuthMethod(const std::string& text) {
    for (const std::string& kv : pairsOf(text))
        if (kv.rfind("AuthMethod=", 0) == 0) return kv.substr(11);
    return std::string();
}

ChapOnlyRelay::~ChapOnlyRelay() {
    closeFd(listener_);
    closeFd(initiator_);
    closeFd(target_);
}

std::string ChapOnlyRelay::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return std::string("cannot open a socket: ") + std::strerror(errno);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return std::string("cannot listen on loopback: ") + std::strerror(errno);
    port_ = ntohs(sa.sin_port);
    return std::string();
}

std::string ChapOnlyRelay::localPortal() const { return "127.0.0.1:" + std::to_string(port_); }

void ChapOnlyRelay::addPollFds(std::vector<pollfd>& fds) const {
    fds.push_back({listener_, POLLIN, 0});
    fds.push_back({initiator_, POLLIN, 0});
    fds.push_back({target_, POLLIN, 0});
}

bool ChapOnlyRelay::service(const std::vector<pollfd>& fds, size_t first, const std::string& address, uint16_t port) {
    if (fds[first].revents & POLLIN && initiator_ < 0) {
        initiator_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        closeFd(listener_);  // one connection: libiscsi's
        if (initiator_ < 0 || (target_ = connectTo(address, port)) < 0) {
            error_ = "cannot connect to portal " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    if (fds[first + 1].revents & (POLLIN | POLLHUP | POLLERR))
        if (!forward(initiator_, target_, toTarget_, true)) return false;
    if (fds[first + 2].revents & (POLLIN | POLLHUP | POLLERR))
        if (!forward(target_, initiator_, toInitiator_, false)) return false;
    return true;
}

bool ChapOnlyRelay::forward(int from, int to, std::string& buffer, bool fromInitiator) {
    char chunk[16384];
    const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        closeFd(initiator_);
        closeFd(target_);
        return false;
    }
    buffer.append(chunk, static_cast<size_t>(n));
    std::string out;
    while (buffer.size() >= kBhs) {
        const size_t ahs = size_t(uint8_t(buffer[4])) * 4;
        const size_t data = dataLength(buffer);
        const size_t total = kBhs + ahs + ((data + 3) & ~size_t{3});
        if (total > kMaxPdu) {
            error_ = "an iSCSI PDU of " + std::to_string(total) + " bytes";
            return false;
        }
        if (buffer.size() < total) break;
        std::string pdu = buffer.substr(0, total);
        buffer.erase(0, total);
        const uint8_t opcode = uint8_t(pdu[0]) & 0x3F;
        const std::string text = pdu.substr(kBhs + ahs, data);
        if (fromInitiator && opcode == kLoginRequest && chosenAuthMethod(text) != "") {
            std::string offer = chapOnlyOffer(text);
            const size_t length = offer.size();
            offer.append((4 - length % 4) % 4, '\0');
            pdu = pdu.substr(0, kBhs + ahs) + offer;
            pdu[5] = char(length >> 16), pdu[6] = char(length >> 8), pdu[7] = char(length);
        } else if (!fromInitiator && opcode == kLoginResponse) {
            const std::string method = chosenAuthMethod(text);
            if (!method.empty() && method != "CHAP") {
                error_ = "the target answered CHAP with AuthMethod=" + method +
                         ": only CHAP is offered, so nothing more is sent to it";
                closeFd(initiator_);
                closeFd(target_);
                return false;
            }
        }
        out += pdu;
    }
    return out.empty() || sendAll(to, out);
}

}  // namespace kto::platform::libiscsi
