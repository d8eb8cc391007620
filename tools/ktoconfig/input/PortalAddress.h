#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

// A target portal as the administrator writes it: ADDRESS, ADDRESS:PORT, or
// for IPv6 [ADDRESS] and [ADDRESS]:PORT. The port defaults to 3260.
namespace kto::cli {

class PortalAddressError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PortalAddress {
    std::string address;
    uint16_t port = 3260;
};

// Throws PortalAddressError naming what is wrong: an empty address, a port
// that is not a number from 1 to 65535, an unclosed bracket, digits and dots
// that are no IPv4 address, text with a ':' that is no IPv6 address.
PortalAddress parsePortalAddress(const std::string& text);

// Throws PortalAddressError unless the address is numeric or a host name
// that resolves here.
void requireReachableName(const PortalAddress& portal);

}  // namespace kto::cli
