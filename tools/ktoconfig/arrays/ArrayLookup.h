#pragma once
// Finding the array a command acts on: one discovery, then the array with
// the asked service tag, and the controllers of it the user picked.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/IktoArray.h"
#include "model/IktoController.h"

namespace kto::cli {

struct ArrayLookup {
    IktoArrayPtr array;  // null when the exit status is not 0
    int exitStatus = 0;
};

// Discovers (with a countdown on a terminal) and picks the array whose
// service tag is `tag` (exact, else the only one equal ignoring case).
// Errors are printed; the exit status is 2 for a library fault, 1 when no
// such array answered.
ArrayLookup findArray(const std::string& tag, uint32_t timeout);

// The array's controllers named by `which` (serial number or MAC address,
// letter case ignored), or all of them when `which` is empty. Empty, with
// the error printed, when none has that name.
IktoControllerList pickControllers(const IktoArray& array, const std::string& which);

struct ControllerLookup {
    IktoArrayPtr array;
    IktoControllerList controllers;  // empty when the exit status is not 0
    int exitStatus = 0;
};

// findArray, then pickControllers of it; the exit status is findArray's,
// or the usage status when no controller has the name `which`.
ControllerLookup findControllers(const std::string& tag, const std::string& which, uint32_t timeout);

// The primary controller, or null.
IktoControllerPtr primaryOf(const IktoArray& array);

}  // namespace kto::cli
