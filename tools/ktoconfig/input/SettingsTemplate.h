#pragma once
// `ktoconfig settings template`: a settings file for a discovered array, with
// its controllers by serial number and their fault domains and ports by id,
// every address left for the administrator to fill in, or proposed from a
// subnet.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "model/IktoArray.h"

namespace kto::cli {

struct Subnet {
    uint32_t network = 0;  // host byte order, host bits clear
    int prefix = 0;
};

// "10.10.1.0/24" (host bits must be clear, prefix 8 to 30); nullopt otherwise.
std::optional<Subnet> parseSubnet(const std::string& text);

// The template; with a subnet, addresses proposed in it (gateway .1,
// management .10, controllers from .11, ports from .21). Throws
// std::runtime_error when the subnet has too few addresses for them.
nlohmann::json settingsTemplate(const IktoArray& array, const std::optional<Subnet>& subnet);

}  // namespace kto::cli
