/*
 * Splits a portal as typed by an administrator into address and port, and checks that a host name
 * resolves. parsePortalAddress looks only at the text and passes the result to the platform's own
 * portal check. requireReachableName is a separate step because it may ask the system resolver.
 * Problems are reported as PortalAddressError.
 */
#include "tools/ktoconfig/input/PortalAddress.h"

#include <netdb.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Iscsi.h"
#include "platform/Utf8.h"

namespace kto::cli {

namespace {

uint16_t parsePort(const std::string& text, const std::string& whole) {
    // Five digits at most keep stoul far from overflow, and the digit test refuses signs and
    // blanks that stoul would accept. Bad text becomes 0 and so fails the same range test as a
    // port of 0 or 70000.
    const bool digits = !text.empty() && text.size() <= 5 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const unsigned long port = digits ? std::stoul(text) : 0;
    if (port < 1 || port > 65535)
        throw PortalAddressError("\"" + whole + "\": the port must be a number from 1 to 65535");
    return static_cast<uint16_t>(port);
}

}  // namespace

PortalAddress parsePortalAddress(const std::string& text) {
    PortalAddress p;
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) throw PortalAddressError("\"" + text + "\": the '[' is never closed");
        // For "[::1]:3261" the bracket closes at index 4, so three characters form the address and
        // ":3261" is left. A lone ":" after the bracket leaves an empty port, which parsePort
        // refuses.
        p.address = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw PortalAddressError("\"" + text + "\": only \":PORT\" may follow the bracketed address");
        if (!rest.empty()) p.port = parsePort(rest.substr(1), text);
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        p.address = text.substr(0, colon);
        p.port = parsePort(text.substr(colon + 1), text);
    } else {
        p.address = text;  // a name, an IPv4 address, or a bare IPv6 address
    }
    if (p.address.empty()) throw PortalAddressError("\"" + text + "\": the portal address is empty");
    if (std::string why; platform::checkPortalAddress(platform::fromUtf8(p.address), p.port, why) != 0)
        throw PortalAddressError(why);
    return p;
}

void requireReachableName(const PortalAddress& portal) {
    std::vector<uint8_t> bytes;
    // Numeric addresses return here without using the resolver; the parsed bytes themselves are
    // not needed.
    if (platform::parseIpv4(portal.address, bytes) || platform::parseIpv6(portal.address, bytes)) return;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only success or failure counts: the results are released at once, and no connection is
    // attempted.
    const int e = ::getaddrinfo(portal.address.c_str(), nullptr, &hints, &found);
    if (found) ::freeaddrinfo(found);
    if (e != 0)
        throw PortalAddressError("\"" + portal.address + "\" is neither an IPv4 or IPv6 address nor a host name " +
                                 "that resolves (" + ::gai_strerror(e) + ")");
}

}  // namespace kto::cli
