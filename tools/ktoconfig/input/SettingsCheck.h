#pragma once
// configure --check: every rule configure applies, each fault named by the
// field of the settings file it is about, so it can be fixed before anything
// is sent (or waited for).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ktoconfig/input/Settings.h"

namespace kto::cli {

struct SettingsFault {
    std::string field;    // "controllers[1].eth0.gateway"; "" for the file as a whole
    int32_t code = 0;     // the library's code of the rule (0: a rule of the file's own)
    std::string message;  // without the field
    std::string line() const { return field.empty() ? message : field + ": " + message; }
};

// A settings fault as the file's checks word it ("controllers[1].eth0.ip: …").
SettingsFault faultOf(const SettingsError& e);

// The pair rules on the file alone (with two controllers): the eth0
// addresses differ, the netmasks and gateways agree.
std::vector<SettingsFault> pairFaults(const ArraySettings& settings);

// The field a library validation code is about, for the controller at
// `index` of the file.
std::string fieldOfCode(int32_t code, size_t index);

// What configure would send, never the password.
nlohmann::json wouldSendJson(const ArraySettings& settings);

}  // namespace kto::cli
