#pragma once
#include <stdexcept>

// Raw frames reach arrays, so only root and the members of group ktoconfig
// may use them (the package gives the program the capability for raw
// frames; for anyone else it is given up before any command runs).
namespace kto::cli {

inline constexpr const char* kArrayGroup = "ktoconfig";

// Called first in main: root and members keep what the program holds;
// anyone else loses every capability at once.
void settleArrayRights();

// Thrown for a command that reaches arrays when this account may not; the
// reason is printed already.
struct ArrayRightsRefused : std::runtime_error {
    ArrayRightsRefused() : std::runtime_error("array rights refused") {}
};

// Before a command that reaches arrays opens anything: prints the refusal
// and throws ArrayRightsRefused unless this account may.
void requireArrayRights();

}  // namespace kto::cli
