#pragma once
// The simulator's profile: the controllers it plays and how they misbehave.
// Format: tools/ctrlsim/README.md.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/ctrlsim/Keys.h"
#include "tools/ctrlsim/Wire.h"

namespace kto::sim {

enum class Exchange { Hello, Setup, Poll, Blink, Disk };
const char* exchangeName(Exchange e);

struct ProfileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Faults {
    std::set<Exchange> exchanges;  // which answers the faults below touch
    bool silent = false;
    int delayMs = 0;
    bool duplicate = false;
    int duplicateLateMs = 0;  // the second copy this much after the first
    static constexpr size_t kJustShort = static_cast<size_t>(-1);
    size_t truncateTo = 0;  // frame length; 0 = whole frame; kJustShort = one byte below what is accepted
    std::optional<uint8_t> tlvOverrun;  // type of a final TLV whose length runs past the frame
    std::optional<uint16_t> opcode;     // wrong opcode
    std::optional<uint16_t> version;    // wrong version
    bool wrongOui = false;
    // Also answers the unicast requests sent to the other controllers of its
    // array, with its own answer (a confused or malicious peer).
    bool answersPartner = false;
    std::optional<uint16_t> tlvAreaLength;  // header value written instead of the true one
    bool touches(Exchange e) const { return exchanges.count(e) != 0; }
};

struct Step {
    uint8_t id = 0;
    int delayMs = 0;  // time the step takes after the previous one is done
};

// Step and orchestrator codes belong to the controller; these defaults are
// what the simulator reports unless a profile sets its own.
struct Codes {
    uint8_t pending = 0, running = 1, done = 2, failed = 3;
    uint16_t stateIdle = 0, stateRunning = 1, stateDone = 2, stateFailed = 3;
};

struct Configuration {
    std::vector<Step> steps;
    std::optional<uint8_t> failStep;  // id of the step that fails
    uint16_t failStatus = 1;          // poll status code once failed
    std::string errorMessage;         // poll error text once failed
    uint8_t setupStatus = 0;          // setup verdict; 0 accepts
    bool advanceOnPoll = false;       // one step per poll instead of by time
    Codes codes;
};

struct ExtraTlv {
    uint8_t type = 0;
    Bytes value;
};

struct Controller {
    Mac mac{};
    std::string serviceTag;
    uint16_t productVersion = 11;
    uint16_t productFamily = 2;
    uint16_t model = 0;  // controller model number
    std::string serial;
    uint8_t versionMajor = 1, versionMinor = 0, versionRevision = 0;
    std::string name, domainName, ethernetDev, raidLevel;
    Ip4 mgmtIp4{}, eth0Ip4{}, eth0Netmask{}, eth0Gateway{}, primaryDns{}, secondaryDns{};
    Ip6 mgmtIp6{}, eth0Ip6{};
    uint16_t eth0Ip6Prefix = 0;
    uint16_t licensedControllers = 2;
    uint16_t iscsiPorts = 0;
    bool ipConfigured = false, initialized = false, primary = false;
    uint16_t canisterId = 0;
    uint16_t blinkValue = 0;
    uint16_t discoveryErrorStatus = 0;
    PortConfig ports;
    std::string keyPath;  // private key; empty = no key sent
    int keyBits = 2048;
    PublicKeyForm keyForm = PublicKeyForm::Spki;
    std::optional<std::string> publicKeyText;  // sent instead of the real public key
    std::shared_ptr<KeyPair> key;              // resolved by loadKeys()
    std::vector<DiskEntry> disks;
    uint16_t diskStatus = 0;
    int32_t blinkResult = 0;
    std::optional<uint16_t> blinkStatus;  // absent: echo the request code
    Configuration configuration;
    Faults faults;
    std::set<uint8_t> omitTlvs;                      // hello TLV types left out
    std::map<Exchange, std::vector<ExtraTlv>> extraTlvs;  // appended after the real TLVs
    std::vector<size_t> ifaces;  // interface indexes it answers on; empty = all
};

struct Flood {
    uint32_t count = 0;
    uint16_t opcode = kHelloResponse;
    bool onStart = false;  // else on every hello request
    uint32_t burst = 64;      // frames sent back to back
    uint32_t pauseUs = 1000;  // pause between bursts, so the receiver's queues keep up
    Mac source{0x02, 0x4B, 0x54, 0xF1, 0x00, 0x01};
    bool toMulticast = false;  // else to the requester
    // Each frame a whole hello answer of its own made-up controller (its
    // own source address, service tag and serial number), for a lookup that
    // must find its own controllers among many others.
    bool helloAnswers = false;
    // The controllers' own answers to a hello request wait until the flood
    // it set off has been sent.
    bool ahead = false;
};

struct Profile {
    std::vector<Controller> controllers;
    std::optional<Flood> flood;
};

// Parses and checks a profile; every error names the field. Relative key
// paths are taken below `keyDir`.
Profile parseProfile(const nlohmann::json& doc, const std::string& keyDir);
// Reads a profile file, or inline JSON when `source` starts with '{'.
Profile loadProfile(const std::string& source, const std::string& keyDir);
// Loads or generates every controller's key (shared between controllers
// naming the same path).
void loadKeys(Profile& profile);

}  // namespace kto::sim
