#include "tools/ctrlsim/Simulator.h"

#include <cstdio>

#include <algorithm>

namespace kto::sim {

using nlohmann::json;

namespace {

// The listed response opcodes share one name. receive() compares the result with "unknown" to tell
// a stray response from an opcode it must report, so that word has to stay reserved for the
// default case.
const char* opName(uint16_t opcode) {
    switch (opcode) {
        case kHelloRequest: return "hello";
        case kSetupRequest: return "setup";
        case kPollRequest: return "poll";
        case kBlinkRequest: return "blink";
        case kDiskRequest: return "disk";
        case kHelloResponse:
        case kBlinkResponse:
        case kSetupResponse:
        case kPollResponse:
        case kDiskResponse: return "response";
        default: return "unknown";
    }
}

// Hello answers carry IPv4 values with their bytes reversed.
Bytes reversed(const Ip4& ip) { return Bytes(ip.rbegin(), ip.rend()); }

// Used when the profile asks for an overrun of type 0; answer() takes any other type as it stands.
// Setup and blink fall through to type 1.
uint8_t defaultOverrunType(Exchange e) {
    switch (e) {
        case Exchange::Hello: return 19;  // the public key text
        case Exchange::Poll: return 2;    // the error text
        case Exchange::Disk: return 2;    // the disk record
        default: return 1;
    }
}

// Also true for an empty view, so callers can pass the tail of a message without checking first
// that there is one.
bool allZero(ByteView v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

// Copies byte for byte. A zero byte does not end the text, so a caller that wants to stop at a
// terminator must cut the view first.
std::string bytesText(ByteView v) { return std::string(v.begin(), v.end()); }

// Builds from the inside out: a ports array is complete before its fault domain takes it over by
// move. An element without fault domains still gets its entry, so positions in the result match
// those in the config. Flag bytes become booleans, with any non-zero value read as true.
json portConfigJson(const PortConfig& config) {
    json out = json::array();
    for (const auto& c : config) {
        json fds = json::array();
        for (const auto& fd : c.faultDomains) {
            json ports = json::array();
            for (const auto& p : fd.ports) {
                ports.push_back({{"slot", p.slot},
                                 {"ip", ip4Text(p.ip)},
                                 {"netmask", ip4Text(p.netmask)},
                                 {"gateway", ip4Text(p.gateway)},
                                 {"transport", p.transport},
                                 {"location", p.location},
                                 {"slotPort", p.slotPort},
                                 {"configured", p.configured != 0},
                                 {"embedded", p.embedded != 0},
                                 {"network", p.network},
                                 {"status", p.status},
                                 {"controllerIndex", p.controllerIndex},
                                 {"cardModel", p.cardModel}});
            }
            // portCount is the field as decoded, not the size of the ports array, so the log shows
            // both.
            fds.push_back({{"id", fd.id},
                           {"ip", ip4Text(fd.ip)},
                           {"netmask", ip4Text(fd.netmask)},
                           {"gateway", ip4Text(fd.gateway)},
                           {"portCount", fd.portCount},
                           {"transport", fd.transport},
                           {"embedded", fd.embedded != 0},
                           {"ports", std::move(ports)}});
        }
        out.push_back({{"faultDomains", std::move(fds)}});
    }
    return out;
}

}  // namespace

// state_ takes its size from profile_ because the parameter has already been moved from. Members
// initialise in declaration order, so profile_ must stay declared before state_.
Simulator::Simulator(Profile profile, Clock::time_point start)
    : profile_(std::move(profile)), state_(profile_.controllers.size()), start_(start) {
    // hello() finds the key text by the controller's index, so the entry must be in publicKeys_
    // before hello() is called. A controller without a key gets an empty entry, which keeps the
    // indexes of both lists aligned.
    for (size_t i = 0; i < profile_.controllers.size(); ++i) {
        const Controller& c = profile_.controllers[i];
        const std::string where = "controllers[" + std::to_string(i) + "]";
        // A text from the profile wins over the real key, so a controller can advertise a text
        // that does not belong to the private key it decrypts with.
        if (c.publicKeyText) publicKeys_.push_back(*c.publicKeyText);
        else if (c.key) publicKeys_.push_back(c.key->publicPem(c.keyForm));
        else publicKeys_.emplace_back();
        // Built once and copied for each answer; receive() builds a new one only when the array
        // has been set up.
        hellos_.push_back(hello(c));
        // A builder leaves out a TLV that does not fit; a profile must not
        // lose facts that way, so every answer is tried at its largest here.
        if (hellos_.back().dropped())
            throw ProfileError(where + ": the hello answer does not fit one message");
        // pollView() fills in the error text only after a failure, so the largest answer is put
        // together by hand: the full error text plus one entry per step. Only the size matters
        // here, not the status values.
        PollView largest;
        largest.error = c.configuration.errorMessage;
        largest.steps.resize(c.configuration.steps.size());
        if (poll(c, largest).dropped())
            throw ProfileError(where + ".configuration: the steps and error text do not fit one poll answer");
        if (disk(c).dropped()) throw ProfileError(where + ".disks: the disks do not fit one answer");
        // Code 0 is as good as any other: it lands in a two-byte field, so the answer's size does
        // not depend on it.
        if (blink(c, 0).dropped() || setup(c).dropped())
            throw ProfileError(where + ".extraTlvs: do not fit one answer");
    }
}

MessageBuilder Simulator::hello(const Controller& c, bool configured) const {
    MessageBuilder b(kHelloResponse);
    const size_t index = static_cast<size_t>(&c - profile_.controllers.data());
    const std::string& pem = index < publicKeys_.size() ? publicKeys_[index] : std::string();
    // A set-up controller reports the settings its setup gave it.
    const Controller& v = configured && index < state_.size() && state_[index].applied ? *state_[index].applied : c;
    auto want = [&](uint8_t type) { return !c.omitTlvs.count(type); };
    auto ip4 = [&](uint8_t type, const Ip4& ip) {
        if (want(type)) b.add(type, reversed(ip));
    };
    auto ip6 = [&](uint8_t type, const Ip6& ip) {
        if (want(type)) b.add(type, ip);
    };
    auto le16 = [&](uint8_t type, uint16_t v) {
        if (want(type)) b.addLe16(type, v);
    };
    auto text = [&](uint8_t type, const std::string& s, bool always) {
        if (want(type) && (always || !s.empty())) b.addText(type, s);
    };
    auto flag = [&](uint8_t type, bool v) {
        if (want(type)) b.addU8(type, v ? 1 : 0);
    };
    text(1, c.serviceTag, true);
    le16(3, c.productVersion);
    ip4(6, v.mgmtIp4);
    text(7, c.serial, true);
    ip4(8, v.eth0Ip4);
    ip4(9, v.eth0Netmask);
    ip4(10, v.eth0Gateway);
    ip6(11, c.mgmtIp6);
    ip6(12, c.eth0Ip6);
    if (want(13)) b.addBe16(13, c.eth0Ip6Prefix);
    text(14, v.name, false);
    text(15, v.domainName, false);
    ip4(16, v.primaryDns);
    ip4(17, v.secondaryDns);
    if (!pem.empty()) {
        le16(18, static_cast<uint16_t>(pem.size()));
        text(19, pem, true);
    }
    le16(20, c.licensedControllers);
    le16(21, c.iscsiPorts);
    le16(22, c.productFamily);
    flag(23, c.ipConfigured || configured);
    text(24, c.ethernetDev, false);
    text(25, c.raidLevel, false);
    if (want(26)) b.addU8(26, c.versionMajor);
    if (want(27)) b.addU8(27, c.versionMinor);
    if (want(28)) b.addU8(28, c.versionRevision);
    le16(34, c.canisterId);
    if (want(35)) b.add(35, encodePortConfig(v.ports));
    flag(36, c.initialized || configured);
    le16(37, index < state_.size() && state_[index].light ? *state_[index].light : c.blinkValue);
    le16(38, c.discoveryErrorStatus);
    le16(39, c.model);
    flag(40, c.primary);
    appendExtra(c, Exchange::Hello, b);
    return b;
}

void Simulator::appendExtra(const Controller& c, Exchange e, MessageBuilder& b) const {
    auto it = c.extraTlvs.find(e);
    if (it == c.extraTlvs.end()) return;
    for (const auto& t : it->second) b.add(t.type, t.value);
}

std::vector<size_t> Simulator::arrayOf(size_t i) const {
    const Controller& c = profile_.controllers[i];
    std::vector<size_t> out;
    for (size_t j = 0; j < profile_.controllers.size(); ++j)
        if (j == i || (!c.serviceTag.empty() && profile_.controllers[j].serviceTag == c.serviceTag)) out.push_back(j);
    return out;
}

// The primary's configuration of the array ran to its end: from then on
// every controller of the array answers hello as initialised, as a
// configured array does.
bool Simulator::arraySetUp(const Controller& c, Clock::time_point now) const {
    for (size_t j : arrayOf(static_cast<size_t>(&c - profile_.controllers.data()))) {
        const Controller& other = profile_.controllers[j];
        if (state_[j].setupAt && pollView(other, state_[j], now).state == other.configuration.codes.stateDone)
            return true;
    }
    return false;
}

// Changes no state, so it can be called for any controller at any moment, as arraySetUp() does.
// Before an accepted setup it reports the idle state with every step pending.
Simulator::PollView Simulator::pollView(const Controller& c, const State& s, Clock::time_point now) const {
    const Configuration& cfg = c.configuration;
    PollView v;
    v.state = cfg.codes.stateIdle;
    const size_t n = cfg.steps.size();
    size_t doneCount = 0;
    if (s.setupAt) {
        if (cfg.advanceOnPoll) {
            // receive() counts a poll before it asks for the view, so the first poll after setup
            // already shows the first step done. Polls beyond the number of steps change nothing.
            doneCount = std::min<size_t>(s.pollsSinceSetup, n);
        } else {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.setupAt).count();
            // due is the running sum of the delays, raised inside the loop condition after the
            // bounds check. With delays of 100 and 200 ms and 250 ms elapsed, the first step is
            // done (250 >= 100) and the second is not (250 < 300), so doneCount is 1.
            long long due = 0;
            while (doneCount < n && elapsed >= (due += cfg.steps[doneCount].delayMs)) ++doneCount;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t st = cfg.codes.pending;
        // Steps run strictly one after another, so at most one is running: the first that is not
        // done. When all are done, no index equals doneCount and none is running.
        if (s.setupAt) st = i < doneCount ? cfg.codes.done : i == doneCount ? cfg.codes.running : cfg.codes.pending;
        v.steps.push_back({cfg.steps[i].id, st});
    }
    if (!s.setupAt) return v;
    // n stands for no failure. doneCount never exceeds n, so a failStep whose id matches no step
    // never triggers; if several steps share the id, the first one counts.
    size_t failAt = n;
    if (cfg.failStep)
        for (size_t i = 0; i < n; ++i)
            if (cfg.steps[i].id == *cfg.failStep) {
                failAt = i;
                break;
            }
    // A step fails at the moment it would have finished and shows as running until then. With
    // steps 1, 2, 3 and failStep 2, failAt is 1: once doneCount reaches 2 the list reads done,
    // failed, pending. Later steps go back to pending because time keeps raising doneCount after
    // the failure.
    if (failAt < doneCount) {
        v.steps[failAt].status = cfg.codes.failed;
        for (size_t i = failAt + 1; i < n; ++i) v.steps[i].status = cfg.codes.pending;
        v.state = cfg.codes.stateFailed;
        v.status = cfg.failStatus;
        v.error = cfg.errorMessage;
    } else {
        // With no steps at all, doneCount equals n at once, so the configuration is done as soon
        // as setup is accepted.
        v.state = doneCount == n ? cfg.codes.stateDone : cfg.codes.stateRunning;
    }
    return v;
}

// The error TLV is left out when the text is empty, but the step TLV is sent even for an empty
// list.
MessageBuilder Simulator::poll(const Controller& c, const PollView& v) const {
    MessageBuilder b(kPollResponse);
    b.addLe16(1, v.status);
    b.addLe16(4, v.state);
    if (!v.error.empty()) b.addText(2, v.error);
    b.add(3, encodeSteps(v.steps));
    appendExtra(c, Exchange::Poll, b);
    return b;
}

MessageBuilder Simulator::setup(const Controller& c) const {
    MessageBuilder b(kSetupResponse);
    appendExtra(c, Exchange::Setup, b);
    // Written after the extra TLVs, so the verdict replaces whatever building the message left in
    // these two bytes.
    b.bytes()[12] = c.configuration.setupStatus;  // the verdict sits where requests keep the TLV area length
    b.bytes()[13] = 0;
    return b;
}

// The constructor's size check holds for every later call, because both regular fields have a
// fixed width.
MessageBuilder Simulator::blink(const Controller& c, uint8_t code) const {
    MessageBuilder b(kBlinkResponse);
    b.addLe32(1, static_cast<uint32_t>(c.blinkResult));
    b.addLe16(2, c.blinkStatus.value_or(code));
    appendExtra(c, Exchange::Blink, b);
    return b;
}

// Depends on the profile alone, so the size check in the constructor covers every later disk
// answer.
MessageBuilder Simulator::disk(const Controller& c) const {
    MessageBuilder b(kDiskResponse);
    b.addLe16(1, c.diskStatus);
    b.add(2, encodeDisks(c.disks));
    appendExtra(c, Exchange::Disk, b);
    return b;
}

// msg is taken by value because the faults edit its bytes, and the stored hello must stay intact
// for the next request. Message faults go in before buildFrame(); the OUI and truncation faults
// need the finished frame. Truncation comes last, so byte 19 still exists when the OUI is changed.
void Simulator::answer(const Controller& c, Exchange e, size_t iface, const Mac& dst, MessageBuilder msg,
                       Clock::time_point now, Actions& out) const {
    const Faults& f = c.faults;
    const bool on = f.touches(e);
    // Only the answer is dropped: what receive() did before, such as starting a configuration or
    // counting a poll, stands.
    if (on && f.silent) return;
    Bytes& m = msg.bytes();
    if (on) {
        if (f.tlvOverrun) {
            // The three bytes are written directly behind the last TLV instead of being added
            // through the builder, so the area length is not raised for them. A length of 0xFFFF
            // is beyond any message here and reads the same in either byte order. If fewer than
            // three bytes are free, the fault is skipped.
            const size_t at = msg.end();
            if (at + 3 <= m.size()) {
                m[at] = *f.tlvOverrun ? *f.tlvOverrun : defaultOverrunType(e);
                m[at + 1] = 0xFF;
                m[at + 2] = 0xFF;
            }
        }
        // Setup is left out because its answer carries the verdict in these bytes.
        if (f.tlvAreaLength && e != Exchange::Setup) {
            m[12] = static_cast<uint8_t>(*f.tlvAreaLength >> 8);
            m[13] = static_cast<uint8_t>(*f.tlvAreaLength);
        }
        if (f.opcode) {
            m[2] = static_cast<uint8_t>(*f.opcode >> 8);
            m[3] = static_cast<uint8_t>(*f.opcode);
        }
        if (f.version) {
            m[0] = static_cast<uint8_t>(*f.version >> 8);
            m[1] = static_cast<uint8_t>(*f.version);
        }
    }
    Bytes frame = buildFrame(dst, c.mac, m);
    if (on) {
        if (f.wrongOui) frame[19] ^= 0x01;  // 00 09 8B
        if (f.truncateTo) {
            // "Just short": one byte below the smallest answer its receiver takes.
            const size_t limit =
                f.truncateTo == Faults::kJustShort ? (e == Exchange::Setup ? 1059 : 1491) : f.truncateTo;
            // Only ever shortens: a limit at or above the frame's length leaves it whole.
            if (limit < frame.size()) frame.resize(limit);
        }
    }
    const Clock::time_point due = now + std::chrono::milliseconds(on ? f.delayMs : 0);
    // The copy is queued before the original is moved away, so the list is not in time order. With
    // a delay of 100 ms and a lateness of 50 ms, the first entry is due at 150 ms and the second
    // at 100 ms; go by the due time, not the position.
    if (on && f.duplicate) out.frames.push_back({due + std::chrono::milliseconds(f.duplicateLateMs), iface, frame});
    out.frames.push_back({due, iface, std::move(frame)});
}

// Queues one flood per interface. There is no requester yet, so these go to the multicast address
// whatever toMulticast says.
void Simulator::start(size_t ifaceCount, Actions& out) {
    if (!profile_.flood || !profile_.flood->onStart) return;
    for (size_t i = 0; i < ifaceCount; ++i)
        out.floods.push_back({i, kMulticastMac, profile_.flood->count, Clock::now()});
}

Bytes Simulator::floodFrame(const Mac& dst, uint32_t index) const {
    const Flood& f = *profile_.flood;
    MessageBuilder b(f.opcode);
    if (!f.helloAnswers) return buildFrame(dst, f.source, b.bytes());
    Mac source = f.source;
    source[3] = static_cast<uint8_t>(index >> 16);
    source[4] = static_cast<uint8_t>(index >> 8);
    source[5] = static_cast<uint8_t>(index);
    char name[16];
    std::snprintf(name, sizeof name, "FLOOD%06u", index);
    b.addText(1, name);
    b.addLe16(3, 11);
    b.addText(7, std::string("SN-") + name);
    b.addLe16(20, 1);
    b.addLe16(22, 2);
    b.addU8(36, 0);
    b.addU8(40, 1);
    return buildFrame(dst, source, b.bytes());
}

// Only writes to the log record and the problem list; applySetup() makes the changes. c is null
// when no controller was addressed, and otherwise must point into profile_.controllers, because
// its index is taken from the address.
void Simulator::recordSetup(const Controller* c, ByteView payload, json& rec,
                            std::vector<std::string>& problems) const {
    const std::vector<Tlv> tlvs = walkTlvs(payload.first(std::min(payload.size(), kMessageLen)));
    json list = json::array(), order = json::array(), settings = json::object();
    size_t sum = 0;
    for (const Tlv& t : tlvs) {
        // Counts the length each TLV claims plus its 3-byte header, even for one that overruns.
        // Two TLVs of 4 and 1 bytes give 7 + 4 = 11, which is compared below with the area length
        // in the header.
        sum += 3 + t.length;
        list.push_back({{"type", t.type}, {"length", t.length}, {"hex", hexText(t.value)}});
        order.push_back(t.type);
        const std::string tag = "TLV " + std::to_string(t.type);
        if (t.overrun) {
            problems.push_back(tag + " runs past the message");
            continue;
        }
        // A value of the wrong size becomes a problem and its setting is left out, which also
        // keeps the fixed indexes in ip4 within bounds.
        auto sized = [&](size_t n) {
            if (t.value.size() == n) return true;
            problems.push_back(tag + ": length " + std::to_string(t.value.size()) + ", expected " + std::to_string(n));
            return false;
        };
        auto ip4 = [&](const char* key) {
            if (sized(4)) settings[key] = ip4Text({t.value[0], t.value[1], t.value[2], t.value[3]});
        };
        auto ip6 = [&](const char* key) {
            if (!sized(16)) return;
            Ip6 ip{};
            std::copy(t.value.begin(), t.value.end(), ip.begin());
            settings[key] = ip6Text(ip);
        };
        switch (t.type) {
            case 2: ip4("mgmtIp4"); break;
            case 4: ip4("eth0Ip4"); break;
            case 5: ip4("eth0Netmask"); break;
            case 6: ip4("eth0Gateway"); break;
            case 7: ip6("mgmtIp6"); break;
            case 8: ip6("eth0Ip6"); break;
            case 9:
                if (sized(1)) settings["eth0Ip6Prefix"] = t.value[0];
                break;
            case 34: ip4("peerEth0Ip4"); break;
            case 35: ip4("peerEth0Netmask"); break;
            case 36: ip4("peerEth0Gateway"); break;
            case 10: settings["domainName"] = bytesText(t.value); break;
            case 11: ip4("primaryDns"); break;
            case 12: ip4("secondaryDns"); break;
            case 14: settings["systemName"] = bytesText(t.value); break;
            case 15: settings["email"] = bytesText(t.value); break;
            case 13: {
                if (!c || !c->key) {
                    rec["passwordError"] = "controller holds no private key";
                    break;
                }
                Bytes plain;
                std::string err;
                // A failed decryption ends only this TLV: the error is logged and the remaining
                // TLVs are still read.
                if (!c->key->decrypt(t.value, plain, err)) {
                    rec["passwordError"] = err;
                    problems.push_back("TLV 13 does not decrypt: " + err);
                    break;
                }
                rec["passwordBlock"] = hexText(plain);
                if (plain.size() != 245)
                    problems.push_back("password block is " + std::to_string(plain.size()) + " bytes, expected 245");
                const ByteView block(plain);
                // The block is read as 5 bytes of key text, then the password, then zeros. A block
                // of the wrong size has been reported but is still taken apart, so the cuts are
                // limited to what is there.
                const ByteView head = block.first(std::min<size_t>(5, block.size()));
                rec["keyHead"] = bytesText(head);
                const size_t index = static_cast<size_t>(c - profile_.controllers.data());
                // Compared with the text sent in the hello, which is what the sender saw, and not
                // with the key used to decrypt.
                const std::string& pem = publicKeys_[index];
                if (bytesText(head) != pem.substr(0, 5))
                    problems.push_back("password block does not start with the key's first 5 bytes");
                const ByteView rest = block.subspan(head.size());
                // The password ends at the first zero byte; without one it is the whole rest, and
                // the check for trailing bytes then sees an empty view.
                const size_t len = static_cast<size_t>(std::find(rest.begin(), rest.end(), 0) - rest.begin());
                rec["password"] = bytesText(rest.first(len));
                rec["passwordHex"] = hexText(rest.first(len));
                if (!allZero(rest.subspan(len))) problems.push_back("password block has bytes after its terminator");
                break;
            }
            case 31: {
                PortConfigDecode d = decodePortConfig(t.value);
                if (!d.error.empty()) {
                    problems.push_back("TLV 31: " + d.error);
                    rec["portConfigError"] = d.error;
                }
                // Logged even after a decoding error, with whatever was decoded up to then. The
                // check for non-zero trailing bytes is made only after a clean decode.
                settings["portConfig"] = portConfigJson(d.config);
                rec["portConfigTrailing"] = t.value.size() - d.consumed;
                if (d.error.empty() && !allZero(t.value.subspan(d.consumed)))
                    problems.push_back("TLV 31 has non-zero bytes after its record");
                break;
            }
            default: problems.push_back("unknown setup TLV type " + std::to_string(t.type)); break;
        }
    }
    rec["tlvs"] = std::move(list);
    rec["order"] = std::move(order);
    rec["settings"] = std::move(settings);
    if (payload.size() >= 14) {
        const uint16_t area = static_cast<uint16_t>(payload[12] << 8 | payload[13]);
        rec["tlvAreaLength"] = area;
        if (area != sum)
            problems.push_back("TLV area length " + std::to_string(area) + ", the TLVs take " + std::to_string(sum));
        if (sum > kTlvSpace) problems.push_back("TLVs exceed the 1456-byte TLV area");
        // sum may claim more than was received, so end is capped at both the payload and the
        // message size. That keeps the subtraction below from wrapping around.
        const size_t end = std::min(payload.size(), std::min(kMessageLen, kTlvOffset + sum));
        if (!allZero(payload.subspan(end, std::min(payload.size(), kMessageLen) - end)))
            problems.push_back("bytes after the last TLV are not zero");
    }
}

Controller Simulator::applySetup(const Controller& c, ByteView payload, bool peer) {
    Controller applied = c;
    for (const Tlv& t : walkTlvs(payload.first(std::min(payload.size(), kMessageLen)))) {
        if (t.overrun) continue;
        auto ip4 = [&](Ip4& into) {
            if (t.value.size() == 4) std::copy(t.value.begin(), t.value.end(), into.begin());
        };
        switch (t.type) {
            case 2: ip4(applied.mgmtIp4); break;
            case 4: if (!peer) ip4(applied.eth0Ip4); break;
            case 5: if (!peer) ip4(applied.eth0Netmask); break;
            case 6: if (!peer) ip4(applied.eth0Gateway); break;
            case 34: if (peer) ip4(applied.eth0Ip4); break;
            case 35: if (peer) ip4(applied.eth0Netmask); break;
            case 36: if (peer) ip4(applied.eth0Gateway); break;
            case 10: applied.domainName = bytesText(t.value); break;
            case 11: ip4(applied.primaryDns); break;
            case 12: ip4(applied.secondaryDns); break;
            case 14: applied.name = bytesText(t.value); break;
            case 31: {
                PortConfigDecode d = decodePortConfig(t.value);
                // Ports are taken over only from a record that decodes without error; otherwise
                // the previous ones stay.
                if (d.error.empty()) applied.ports = std::move(d.config);
                break;
            }
            default: break;
        }
    }
    return applied;
}

std::optional<json> Simulator::receive(size_t iface, ByteView frame, Clock::time_point now, Actions& out) {
    const std::optional<Frame> f = splitFrame(frame);
    if (!f || f->snap != kSnapHeader) return std::nullopt;
    json rec;
    std::vector<std::string> problems;
    rec["seq"] = ++seq_;
    rec["t"] = std::chrono::duration<double>(now - start_).count();
    rec["iface"] = iface;
    rec["src"] = macText(f->src);
    rec["dst"] = macText(f->dst);
    rec["frameLength"] = frame.size();
    rec["lengthField"] = f->lengthField;
    const std::optional<Header> h = parseHeader(f->payload);
    if (!h) {
        rec["op"] = "runt";
        problems.push_back("frame of " + std::to_string(frame.size()) + " bytes ends inside the message header");
        rec["problems"] = problems;
        return rec;
    }
    rec["version"] = h->version;
    rec["opcode"] = h->opcode;
    rec["op"] = opName(h->opcode);
    rec["messageLength"] = h->length;

    if (h->version != kVersion) problems.push_back("version " + std::to_string(h->version) + ", expected 4");
    const bool shortRequest = h->opcode == kPollRequest || h->opcode == kDiskRequest;
    const size_t expectLen = shortRequest ? kShortMessageLen : kMessageLen;
    if (h->length != expectLen)
        problems.push_back("message length " + std::to_string(h->length) + ", expected " + std::to_string(expectLen));
    if (f->payload.size() < h->length)
        problems.push_back("frame holds " + std::to_string(f->payload.size()) + " message bytes, the header says " +
                           std::to_string(h->length));
    if (f->lengthField != h->length + 8u)
        problems.push_back("802.3 length " + std::to_string(f->lengthField) + ", expected message length + 8");
    if (!allZero(h->reserved)) problems.push_back("reserved header bytes are not zero");
    if (f->src[0] & 1) problems.push_back("source address is a multicast address");

    const bool multicast = f->dst == kMulticastMac;
    if (h->opcode == kHelloRequest && !multicast) problems.push_back("hello request not sent to the multicast address");
    if (h->opcode != kHelloRequest && multicast) problems.push_back("request sent to the multicast address");

    std::vector<size_t> targets;
    json to = json::array();
    for (size_t i = 0; i < profile_.controllers.size(); ++i) {
        const Controller& c = profile_.controllers[i];
        if (!c.ifaces.empty() && std::find(c.ifaces.begin(), c.ifaces.end(), iface) == c.ifaces.end()) continue;
        if (multicast || c.mac == f->dst) {
            targets.push_back(i);
            to.push_back(macText(c.mac));
        }
    }
    rec["to"] = std::move(to);
    // Controllers at fault that answer a request meant for their partner, with
    // their own answer and no change to their own state.
    std::vector<size_t> impostors;
    if (!multicast)
        for (size_t i = 0; i < profile_.controllers.size(); ++i) {
            const Controller& c = profile_.controllers[i];
            if (!c.faults.answersPartner || c.mac == f->dst) continue;
            if (!c.ifaces.empty() && std::find(c.ifaces.begin(), c.ifaces.end(), iface) == c.ifaces.end()) continue;
            for (size_t t : targets)
                if (profile_.controllers[t].serviceTag == c.serviceTag) {
                    impostors.push_back(i);
                    break;
                }
        }
    if (!impostors.empty()) {
        json also = json::array();
        for (size_t i : impostors) also.push_back(macText(profile_.controllers[i].mac));
        rec["alsoAnsweredBy"] = std::move(also);
    }
    const ByteView msg = f->payload.first(std::min(f->payload.size(), kMessageLen));

    switch (h->opcode) {
        case kHelloRequest:
            if (msg.size() > kShortMessageLen && !allZero(msg.subspan(kShortMessageLen)))
                problems.push_back("hello request carries bytes after its header");
            for (size_t i : targets) {
                const Controller& c = profile_.controllers[i];
                const bool setUp = !c.initialized && arraySetUp(c, now);
                if (setUp || state_[i].light)
                    answer(c, Exchange::Hello, iface, f->src, hello(c, setUp), now, out);
                else
                    answer(c, Exchange::Hello, iface, f->src, hellos_[i], now, out);
            }
            if (profile_.flood && !profile_.flood->onStart)
                out.floods.push_back({iface, profile_.flood->toMulticast ? kMulticastMac : f->src,
                                      profile_.flood->count, now});
            break;
        case kSetupRequest: {
            recordSetup(targets.empty() ? nullptr : &profile_.controllers[targets.front()], msg, rec, problems);
            for (size_t i : targets) {
                const Controller& c = profile_.controllers[i];
                if (c.configuration.setupStatus == 0) {
                    state_[i].setupAt = now;
                    state_[i].pollsSinceSetup = 0;
                    // The own Eth0 fields and fault domains are those of the
                    // controller in canister 1, whichever of the pair received
                    // them; the peer fields are the other one's.
                    const std::vector<size_t> array = arrayOf(i);
                    size_t own = i;
                    if (c.canisterId != 1)
                        for (size_t j : array)
                            if (j != i) {
                                own = j;
                                break;
                            }
                    for (size_t j : array) state_[j].applied = applySetup(profile_.controllers[j], msg, j != own);
                }
                answer(c, Exchange::Setup, iface, f->src, setup(c), now, out);
            }
            for (size_t i : impostors) {
                const Controller& c = profile_.controllers[i];
                answer(c, Exchange::Setup, iface, f->src, setup(c), now, out);
            }
            if (!targets.empty()) rec["status"] = profile_.controllers[targets.front()].configuration.setupStatus;
            break;
        }
        case kPollRequest:
            for (size_t i : targets) {
                const Controller& c = profile_.controllers[i];
                if (state_[i].setupAt) ++state_[i].pollsSinceSetup;
                const PollView v = pollView(c, state_[i], now);
                if (i == targets.front()) {
                    json steps = json::array();
                    for (const auto& s : v.steps) steps.push_back({{"id", s.id}, {"status", s.status}});
                    rec["answer"] = {{"status", v.status}, {"state", v.state}, {"error", v.error}, {"steps", steps}};
                }
                answer(c, Exchange::Poll, iface, f->src, poll(c, v), now, out);
            }
            for (size_t i : impostors) {
                const Controller& c = profile_.controllers[i];
                answer(c, Exchange::Poll, iface, f->src, poll(c, pollView(c, state_[i], now)), now, out);
            }
            break;
        case kBlinkRequest: {
            const std::vector<Tlv> tlvs = walkTlvs(msg);
            uint8_t code = 0;
            bool found = false;
            for (const Tlv& t : tlvs)
                if (t.type == 1 && !t.value.empty()) {
                    code = t.value[0];
                    found = true;
                }
            if (found) rec["code"] = code;
            if (tlvs.size() != 1 || !found || tlvs[0].length != 1)
                problems.push_back("blink request should carry exactly TLV 1 of one byte");
            if (msg.size() >= 14 && (msg[12] != 0 || msg[13] != 4)) problems.push_back("blink TLV area length is not 4");
            if (msg.size() > 18 && !allZero(msg.subspan(18))) problems.push_back("bytes after the blink TLV are not zero");
            for (size_t i : targets) {
                const Controller& c = profile_.controllers[i];
                if (found && code <= 2) state_[i].light = code;
                answer(c, Exchange::Blink, iface, f->src, blink(c, code), now, out);
            }
            for (size_t i : impostors) {
                const Controller& c = profile_.controllers[i];
                answer(c, Exchange::Blink, iface, f->src, blink(c, code), now, out);
            }
            break;
        }
        case kDiskRequest:
            for (size_t i : targets) {
                const Controller& c = profile_.controllers[i];
                answer(c, Exchange::Disk, iface, f->src, disk(c), now, out);
            }
            for (size_t i : impostors) {
                const Controller& c = profile_.controllers[i];
                answer(c, Exchange::Disk, iface, f->src, disk(c), now, out);
            }
            break;
        default: {
            json list = json::array();
            for (const Tlv& t : walkTlvs(msg)) list.push_back({{"type", t.type}, {"length", t.length}, {"hex", hexText(t.value)}});
            rec["tlvs"] = std::move(list);
            if (std::string(opName(h->opcode)) == "unknown")
                problems.push_back("opcode " + std::to_string(h->opcode) + " is no request");
            break;
        }
    }
    rec["problems"] = problems;
    return rec;
}

}  // namespace kto::sim
