#pragma once
#include <cstdint>

namespace kto::cli {

// What ktoconfig's exit status means to a script.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the controller said no, a step failed, no answer
inline constexpr int kExitUsage = 2;   // bad command line or input, or the library could not work

// The exit status for a library result code: input the library refused
// (validation) and faults of the library or host are 2; what the controller
// or the network did is 1.
int exitCodeFor(int32_t libraryCode);

}  // namespace kto::cli
