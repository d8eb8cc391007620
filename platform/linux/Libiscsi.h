#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Secret.h"

// SendTargets discovery and login checks over libiscsi, in userspace: they
// need no kernel transport and no iscsid.
namespace kto::platform::libiscsi {

struct Chap {
    std::string user;
    Secret secret;
    // Mutual CHAP: the target's own account, which it must prove in turn.
    std::string targetUser;
    Secret targetSecret;
};

struct TargetAddress {
    std::string address;  // numeric, without brackets
    uint16_t port = 3260;
    int tpgt = 1;
};

struct Target {
    std::string name;
    std::vector<TargetAddress> addresses;
};

// A "host:port,tpgt" SendTargets address ("[v6]:port,tpgt" for IPv6); false
// when it is not one (a TPGT is 16 bits).
bool parseTargetAddress(const std::string& text, TargetAddress& out);

// What one SendTargets answer may bring; the rest is left out and said so.
inline constexpr size_t kMaxTargets = 1024;
inline constexpr size_t kMaxAddressesPerTarget = 64;

// One target of an answer as it came: its name and its address texts.
struct AnsweredTarget {
    std::string name;
    std::vector<std::string> addresses;
};
// Takes an answer within the caps above; the text says what was left out
// (empty when nothing was).
std::string takeAnswer(const std::vector<AnsweredTarget>& answer, std::vector<Target>& targets);

struct Outcome {
    uint32_t status = 0;
    std::string error;  // names the portal; never holds a secret
};

// Logs in to the portal's discovery session and asks for every target.
// Names and addresses are returned as the target sent them, within the caps
// above; `left` then says what was left out (empty when nothing was).
Outcome discover(const std::string& initiatorName, const std::string& address, uint16_t port, const Chap* chap,
                 std::chrono::milliseconds limit, std::vector<Target>& targets, std::string& left);

// Logs in to the target (a normal session) and out again: the target's own
// answer to these credentials.
Outcome checkLogin(const std::string& initiatorName, const std::string& address, uint16_t port,
                   const std::string& target, const Chap* chap, std::chrono::milliseconds limit);

}  // namespace kto::platform::libiscsi
