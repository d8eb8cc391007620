#pragma once
// Finding the array a command acts on: one discovery, then the array with
// the asked service tag, and the controllers of it the user picked.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "discovery/KTOConfigMgr.h"
#include "link/Frame.h"
#include "model/IktoArray.h"
#include "model/IktoController.h"
#include "tools/ktoconfig/arrays/KnownCheck.h"

namespace kto::cli {

struct ArrayLookup {
    IktoArrayPtr array;  // null when the exit status is not 0
    int exitStatus = 0;
    // Whether the array answered whole (every controller it is licensed
    // for, one primary, none in conflict); when not, why (notWholeText).
    bool whole = true;
    std::string notWhole;
};

struct LookupOptions {
    uint32_t timeout = CKTOConfigManager::kDefaultTimeLimit;  // of a full discovery, seconds
    // Whether the discovery cache (DiscoveryCache.h) is read and written.
    bool useCache = true;
    // Seconds the controllers the cache names have to answer before a full
    // discovery is made instead.
    uint32_t answerSeconds = 2;
    std::string cachePath;  // empty: DiscoveryCache::defaultPath()
    // Only the array of this product version (0: any); --product-version.
    uint32_t productVersion = 0;
    // The controller the command acts on alone ("" for the whole array):
    // it names one array among several sharing a service tag.
    std::string controller;
    // An array that is not whole is refused (its notWholeText as the error,
    // exit status 1) rather than found with a warning: configure.
    bool wholeOnly = false;
    // What the array's controllers are met against before anything is sent.
    KnownCheckOptions known;
};

// Finds the array whose service tag is `tag` (exact, else the only one
// equal ignoring case). When the cache knows the array, only its
// controllers are asked (frames from any other source are dropped unread)
// and the lookup ends as soon as all of them have answered as recorded and
// the array is whole; otherwise (not cached, stale, one of them silent or
// answering for another array, the array grown) a full discovery, with a
// countdown on a terminal, which refreshes the cache. An array that is not
// whole is found with `whole` false and one warning naming what is missing.
// Errors are printed; the exit status is 2 for a library fault, 1 when no
// such array answered or the tag is shared by more than one array (two
// product versions, two primaries, more controllers than licensed) and
// neither --product-version nor --controller says which.
// Its controllers are then met against the known-controllers store
// (KnownCheck.h): a refusal there is exit status 1.
ArrayLookup findArray(const std::string& tag, const LookupOptions& options);
// With the cache and a full discovery of `timeout` seconds.
ArrayLookup findArray(const std::string& tag, uint32_t timeout);

// --timeout, --no-cache and --product-version, for every command that takes --array.
void addLookupOptions(CLI::App& sub, LookupOptions& options);

// Puts what a full discovery found into the cache (warnings printed).
void rememberArrays(const IktoArrayList& arrays, const LookupOptions& options);

// "02:4B:54:00:20:01" (or with '-'), letter case ignored.
std::optional<kto::link::MacAddress> parseMacText(const std::string& text);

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
ControllerLookup findControllers(const std::string& tag, const std::string& which, const LookupOptions& options);
ControllerLookup findControllers(const std::string& tag, const std::string& which, uint32_t timeout);

// The primary controller, or null.
IktoControllerPtr primaryOf(const IktoArray& array);

}  // namespace kto::cli
