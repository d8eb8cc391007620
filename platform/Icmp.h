#pragma once
#include <chrono>
#include <string>

// Reachability by ICMP echo. Addresses are numeric only (IPv4 or IPv6), so a
// check never waits on name resolution; the number of echo requests and the
// whole wait are bounded.
namespace kto::platform {

struct EchoRequest {
    std::string target;
    std::string source;  // empty: the system picks the source address
    int count = 3;       // echo requests, one a second
    std::chrono::milliseconds limit{3000};
};

struct EchoResult {
    bool reachable = false;
    // "Reply from 127.0.0.1: time<1ms", or why there was none.
    std::string text;
};

// Opens its own ICMP socket: a datagram one where ping_group_range allows
// it, else a raw one (CAP_NET_RAW).
EchoResult icmpEcho(const EchoRequest& request);

}  // namespace kto::platform
