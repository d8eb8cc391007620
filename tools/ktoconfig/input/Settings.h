#pragma once
// The settings file `ktoconfig configure` reads: what the administrator wants
// an array's controllers to become, checked whole before anything is handed
// to the library, so a typo never reaches a controller.
//
//   {
//     "array": "DEMO001",                      optional: must match --array
//     "systemName": "...", "domainName": "...", "email": "...", "locale": "...",
//     "managementIp": "198.51.100.10",
//     "dns": { "primary": "198.51.100.53", "secondary": "198.51.100.54" },
//     "controllers": [
//       { "serial": "SN-...",                  optional: else by position
//         "eth0": { "ip": "...", "netmask": "...", "gateway": "..." },
//         "faultDomains": [ { "id": 1, "ip": "...", "netmask": "...", "gateway": "...",
//                             "ports": [ { "slot": 0, "port": 0, "ip": "...", ... } ] } ] } ] }
//
// The password is never part of the file.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class IktoArray;

namespace kto::cli {

// A fault in the file: the message starts with the path of the field
// (e.g. `controllers[1].eth0.ip: "300.1.1.1" is not an IPv4 address`).
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Optional addresses stay as the controller reported them when absent.
struct AddressSettings {
    std::optional<std::string> ip;
    std::optional<std::string> netmask;
    std::optional<std::string> gateway;
};

struct PortSettings {
    std::string path;  // "controllers[0].faultDomains[0].ports[1]"
    int slot = 0;
    int port = 0;
    AddressSettings address;
    std::optional<bool> configured;
};

struct FaultDomainSettings {
    std::string path;
    int id = 0;
    AddressSettings address;
    std::vector<PortSettings> ports;
};

struct ControllerSettings {
    std::string path;  // "controllers[0]"
    std::optional<std::string> serial;
    std::string eth0Ip;
    std::string eth0Netmask;
    std::string eth0Gateway;  // empty: no gateway
    std::vector<FaultDomainSettings> faultDomains;
};

struct ArraySettings {
    std::optional<std::string> array;
    std::string managementIp;
    std::optional<std::string> systemName;
    std::optional<std::string> domainName;
    std::optional<std::string> email;
    std::optional<std::string> locale;
    std::optional<std::string> primaryDns;
    std::optional<std::string> secondaryDns;
    std::vector<ControllerSettings> controllers;
};

// Parses and checks the file's text (UTF-8 JSON). Throws SettingsError.
ArraySettings parseSettings(const std::string& text);
// The same checks, going on past a fault: every fault the file has lands
// in `faults` (each as SettingsError words it); the settings come back only
// when there was none.
std::optional<ArraySettings> parseSettingsAll(const std::string& text, std::vector<std::string>& faults);
// Reads the file, then parseSettings; the file name leads every message.
ArraySettings loadSettingsFile(const std::string& path);

// Strict dotted-decimal IPv4: four decimal octets 0-255, no leading zeros.
bool isIpv4Text(const std::string& text);

// Hands the settings to the array's controllers through their setters. Every
// controller of the file must meet exactly one controller of the array (by
// serial number, else by position), and every fault domain and port one of
// that controller's; all of it is checked before the first setter runs.
// Throws SettingsError.
void applySettings(const ArraySettings& settings, IktoArray& array);

}  // namespace kto::cli
