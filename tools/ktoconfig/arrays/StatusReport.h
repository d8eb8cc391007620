#pragma once
// The configuration status of an array as `status` and `configure --watch`
// show it.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "model/IktoArray.h"
#include "tools/ktoconfig/output/StatusView.h"

namespace kto::cli {

// One poll of the array's primary controller through the library.
PollAnswer pollArray(IktoArray& array);

nlohmann::json statusJson(const std::string& arrayId, const StatusSnapshot& s, const StatusRule& rule);

// --done-state and --failed-state, for every command that reads the status.
void addStatusRuleOptions(CLI::App& sub, StatusRule& rule);

// --interval and --wait of a --watch, and the watch they make.
struct WatchTiming {
    double interval = 2;  // seconds, tenths allowed
    uint32_t wait = 600;
    WatchOptions options(const StatusRule& rule) const;
};
void addWatchTimingOptions(CLI::App& sub, WatchTiming& timing, const std::string& intervalHelp);

// One poll, shown as a table (or JSON). Exit status 0 unless the rule finds
// the configuration failed or the controller did not answer (1) or the
// library failed (2).
int showStatusOnce(IktoArray& array, bool json, const StatusRule& rule);

// "has never been configured; configure it with: ktoconfig configure …"
std::string neverConfiguredText(const std::string& arrayId, const StatusSnapshot& s);

enum class WatchOutput { Text, Json, Lines };
WatchOutput watchOutput(bool json, bool jsonLines);
// Polls until the rule finds it done or failed, with the progress on stdout
// (on stderr with Json, which prints the last status at the end, or stores
// it in `jsonOut` when given, for a caller that prints one document of its
// own; with Lines a step event per change, then done or failed).
int watchArray(IktoArray& array, const WatchOptions& options, WatchOutput form, nlohmann::json* jsonOut = nullptr);

}  // namespace kto::cli
