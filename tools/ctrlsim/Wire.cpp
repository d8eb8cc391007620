#include "tools/ctrlsim/Wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kto::sim {

std::string macText(const Mac& mac) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<Mac> parseMac(const std::string& text) {
    if (text.size() != 17) return std::nullopt;
    Mac mac{};
    const char sep = text[2];
    if (sep != ':' && sep != '-') return std::nullopt;
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * 3;
        const int hi = hexDigit(text[at]), lo = hexDigit(text[at + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        if (i < 5 && text[at + 2] != sep) return std::nullopt;
        mac[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return mac;
}

std::string ip4Text(const Ip4& ip) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
    return buf;
}

std::optional<Ip4> parseIp4(const std::string& text) {
    Ip4 ip{};
    if (inet_pton(AF_INET, text.c_str(), ip.data()) != 1) return std::nullopt;
    return ip;
}

std::string ip6Text(const Ip6& ip) {
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
    return buf;
}

std::optional<Ip6> parseIp6(const std::string& text) {
    Ip6 ip{};
    if (inet_pton(AF_INET6, text.c_str(), ip.data()) != 1) return std::nullopt;
    return ip;
}

std::string hexText(ByteView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<Bytes> parseHex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + d));
            hi = -1;
        }
    }
    if (hi >= 0) return std::nullopt;
    return out;
}

// ---- Cursor ----

bool Cursor::need(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t Cursor::u8() {
    if (!need(1)) return 0;
    return data_[pos_++];
}

uint16_t Cursor::be16() {
    if (!need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

uint16_t Cursor::le16() {
    if (!need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

uint32_t Cursor::le32() {
    if (!need(4)) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | data_[pos_ + i];
    pos_ += 4;
    return v;
}

uint64_t Cursor::le64() {
    if (!need(8)) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | data_[pos_ + i];
    pos_ += 8;
    return v;
}

ByteView Cursor::take(size_t n) {
    if (!need(n)) return {};
    ByteView v = data_.subspan(pos_, n);
    pos_ += n;
    return v;
}

void putBe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void putLe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putLe64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- frame and header ----

std::optional<Frame> splitFrame(ByteView frame) {
    Cursor c(frame);
    Frame f;
    f.dst = c.array<6>();
    f.src = c.array<6>();
    f.lengthField = c.be16();
    f.snap = c.array<8>();
    if (!c.ok()) return std::nullopt;
    f.payload = frame.subspan(kFrameHeaderLen);
    return f;
}

Bytes buildFrame(const Mac& dst, const Mac& src, ByteView payload) {
    Bytes frame;
    frame.reserve(kFrameHeaderLen + payload.size());
    frame.insert(frame.end(), dst.begin(), dst.end());
    frame.insert(frame.end(), src.begin(), src.end());
    putBe16(frame, static_cast<uint16_t>(payload.size() + 8));
    frame.insert(frame.end(), kSnapHeader.begin(), kSnapHeader.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::optional<Header> parseHeader(ByteView payload) {
    Cursor c(payload);
    Header h;
    h.version = c.be16();
    h.opcode = c.be16();
    h.length = c.be16();
    h.reserved = c.array<6>();
    if (!c.ok()) return std::nullopt;
    if (c.left() >= 2) h.tlvAreaLength = c.be16();
    return h;
}

std::vector<Tlv> walkTlvs(ByteView payload) {
    std::vector<Tlv> out;
    size_t pos = kTlvOffset;
    while (pos < payload.size()) {
        Tlv t;
        t.offset = pos;
        t.type = payload[pos];
        if (t.type == 0) break;
        if (payload.size() - pos < 3) {
            t.overrun = true;
            out.push_back(t);
            break;
        }
        t.length = static_cast<uint16_t>(payload[pos + 1] << 8 | payload[pos + 2]);
        const size_t valueAt = pos + 3;
        const size_t avail = payload.size() - valueAt;
        t.overrun = t.length > avail;
        t.value = payload.subspan(valueAt, std::min<size_t>(t.length, avail));
        out.push_back(t);
        if (t.overrun) break;
        pos = valueAt + t.length;
    }
    return out;
}

MessageBuilder::MessageBuilder(uint16_t opcode, size_t length) : msg_(length, 0) {
    msg_[0] = 0;
    msg_[1] = static_cast<uint8_t>(kVersion);
    msg_[2] = static_cast<uint8_t>(opcode >> 8);
    msg_[3] = static_cast<uint8_t>(opcode);
    msg_[4] = static_cast<uint8_t>(length >> 8);
    msg_[5] = static_cast<uint8_t>(length);
}

bool MessageBuilder::add(uint8_t type, ByteView value) {
    const size_t need = 3 + value.size();
    if (msg_.size() < kTlvOffset || area_ + need > msg_.size() - kTlvOffset) {
        ++dropped_;
        return false;
    }
    uint8_t* at = msg_.data() + kTlvOffset + area_;
    at[0] = type;
    at[1] = static_cast<uint8_t>(value.size() >> 8);
    at[2] = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), at + 3);
    area_ = static_cast<uint16_t>(area_ + need);
    msg_[12] = static_cast<uint8_t>(area_ >> 8);
    msg_[13] = static_cast<uint8_t>(area_);
    return true;
}

bool MessageBuilder::addLe16(uint8_t type, uint16_t v) {
    Bytes b;
    putLe16(b, v);
    return add(type, b);
}
bool MessageBuilder::addLe32(uint8_t type, uint32_t v) {
    Bytes b;
    putLe32(b, v);
    return add(type, b);
}
bool MessageBuilder::addBe16(uint8_t type, uint16_t v) {
    Bytes b;
    putBe16(b, v);
    return add(type, b);
}
bool MessageBuilder::addText(uint8_t type, const std::string& text) {
    return add(type, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// ---- records ----

static void putIp(Bytes& out, const Ip4& ip) { out.insert(out.end(), ip.begin(), ip.end()); }

Bytes encodePortConfig(const PortConfig& config) {
    size_t counted = 1;
    for (const auto& c : config) {
        counted += 1;
        for (const auto& fd : c.faultDomains)
            counted += kFaultDomainHeaderLen + kPortEntryCounted * fd.ports.size();
    }
    Bytes out;
    out.reserve(counted);
    out.push_back(static_cast<uint8_t>(config.size()));
    for (const auto& c : config) {
        out.push_back(static_cast<uint8_t>(c.faultDomains.size()));
        for (const auto& fd : c.faultDomains) {
            out.push_back(fd.id);
            putIp(out, fd.ip);
            putIp(out, fd.netmask);
            putIp(out, fd.gateway);
            out.push_back(static_cast<uint8_t>(fd.ports.size()));
            out.push_back(fd.transport);
            out.push_back(fd.embedded);
            for (const auto& p : fd.ports) {
                out.push_back(p.slot);
                putIp(out, p.ip);
                putIp(out, p.netmask);
                putIp(out, p.gateway);
                out.push_back(p.transport);
                out.push_back(p.location);
                out.push_back(p.slotPort);
                out.push_back(p.configured);
                out.push_back(p.embedded);
                out.push_back(p.network);
                out.push_back(p.status);
                putLe64(out, p.controllerIndex);
                out.push_back(p.cardModel);
            }
        }
    }
    out.resize(counted, 0);
    return out;
}

PortConfigDecode decodePortConfig(ByteView value) {
    PortConfigDecode d;
    Cursor c(value);
    const uint8_t controllers = c.u8();
    for (unsigned ci = 0; c.ok() && ci < controllers; ++ci) {
        ControllerEntry ce;
        const uint8_t fds = c.u8();
        for (unsigned fi = 0; c.ok() && fi < fds; ++fi) {
            FaultDomainEntry fd;
            fd.id = c.u8();
            fd.ip = c.array<4>();
            fd.netmask = c.array<4>();
            fd.gateway = c.array<4>();
            fd.portCount = c.u8();
            fd.transport = c.u8();
            fd.embedded = c.u8();
            for (unsigned pi = 0; c.ok() && pi < fd.portCount; ++pi) {
                PortEntry p;
                p.slot = c.u8();
                p.ip = c.array<4>();
                p.netmask = c.array<4>();
                p.gateway = c.array<4>();
                p.transport = c.u8();
                p.location = c.u8();
                p.slotPort = c.u8();
                p.configured = c.u8();
                p.embedded = c.u8();
                p.network = c.u8();
                p.status = c.u8();
                p.controllerIndex = c.le64();
                p.cardModel = c.u8();
                if (c.ok()) fd.ports.push_back(p);
            }
            if (c.ok()) ce.faultDomains.push_back(std::move(fd));
        }
        if (c.ok()) d.config.push_back(std::move(ce));
    }
    if (!c.ok()) {
        d.error = "record runs past its " + std::to_string(value.size()) + "-byte value";
        return d;
    }
    d.consumed = c.pos();
    return d;
}

Bytes encodeSteps(const std::vector<StepEntry>& steps) {
    Bytes out;
    putLe64(out, steps.size());
    for (const auto& s : steps) {
        out.push_back(s.id);
        out.push_back(s.status);
    }
    return out;
}

Bytes encodeDisks(const std::vector<DiskEntry>& disks) {
    Bytes out;
    putLe64(out, disks.size());
    for (const auto& d : disks) {
        putLe64(out, d.enclosureIndex);
        putLe64(out, d.enclosurePosition);
        putLe64(out, d.status);
    }
    return out;
}

}  // namespace kto::sim
