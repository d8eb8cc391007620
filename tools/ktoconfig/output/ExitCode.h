#pragma once
#include <cstdint>

namespace kto::cli {

// What ktoconfig's exit status means to a script; every command answers in
// these and only these (the man page's EXIT STATUS lists the same).
inline constexpr int kExitOk = 0;
// The controller or host said no, a step failed, nothing answered, nothing
// was found, or what is there differs from what was asked.
inline constexpr int kExitFailed = 1;
// A bad command line, or input the program refused before anything was
// sent (a settings file, a secret, a portal), or a library that could not work.
inline constexpr int kExitUsage = 2;
// bp check: a best practice could not be measured and none needs a change.
inline constexpr int kExitNotMeasured = 3;
// Ended by a signal, as shells report it: 128 + SIGINT, 128 + SIGTERM.
inline constexpr int kExitInterrupted = 130;
inline constexpr int kExitTerminated = 143;
inline constexpr int kExitHangUp = 129;

// The exit status for a library result code: input the library refused
// (validation) and faults of the library or host are 2; what the controller
// or the network did is 1.
int exitCodeFor(int32_t libraryCode);

}  // namespace kto::cli
