#pragma once
// The controllers' identification light: its states by the names the blink
// command takes and discovery reports.
#include <cstdint>
#include <utility>

namespace kto::cli {

inline constexpr std::pair<const char*, uint16_t> kLightStates[] = {{"off", 0}, {"on", 1}, {"blink", 2}};

// "off", "on" or "blink"; null for a value that is none of them (a
// controller that does not report its light says 0xFFFFFFFF).
inline const char* lightName(int64_t value) {
    for (const auto& [name, code] : kLightStates)
        if (code == value) return name;
    return nullptr;
}

}  // namespace kto::cli
