// ktoconfig status: how far an array's configuration has come. The
// controller's code, state and step statuses are printed as it sent them;
// only the done and failed states are interpreted, as the options say.
#include <memory>
#include <string>

#include "discovery/KTOConfigMgr.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/arrays/ConfigureGuard.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/process/Interrupt.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/arrays/StatusReport.h"

namespace kto::cli {
namespace {

// Finds an array and shows how far its configuration has come, either once or by following it
// until the watch ends. Both ways are given the same status rule, which holds the done and failed
// states set by the options. The exit status comes from the lookup when no array is found, and
// otherwise from the call that showed or watched it.
struct StatusOptions {
    std::string array;
    LookupOptions lookup;
    bool watch = false;
    bool json = false;
    bool jsonLines = false;
    WatchTiming timing;
    StatusRule rule;
};

int runStatus(const StatusOptions& o) {
    const ArrayLookup found = findArray(o.array, o.lookup);
    if (!found.array) return found.exitStatus;
    if (!o.watch) return showStatusOnce(*found.array, o.json, o.rule);
    // The poll timing and the status rule come from separate option groups and are joined here
    // into one set of watch options.
    WatchOptions w = o.timing.options(o.rule);
    // This command only looks on and starts no configuration, so an array that was never
    // configured ends the watch instead of being waited for.
    w.endWhenNeverConfigured = true;
    // A named object on purpose: it must live as long as watchArray runs, so that the text on how
    // to follow the array again is at hand during the whole watch.
    InterruptNote note(followAgainText(safeText(found.array->getArrayId())));
    return watchArray(*found.array, w, watchOutput(o.json, o.jsonLines));
}

}  // namespace

void addStatusCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<StatusOptions>();
    CLI::App* sub = app.add_subcommand("status", "Show the configuration progress of an array");
    addArrayOption(*sub, o->array);
    addLookupOptions(*sub, o->lookup);
    sub->add_flag("--watch", o->watch,
                  "Follow the configuration until its state is the done or the failed state (below)");
    addWatchTimingOptions(*sub, o->timing, "Seconds between polls with --watch");
    addStatusRuleOptions(*sub, o->rule);
    addJsonOptions(*sub, o->json, o->jsonLines, "Print JSON instead of a table",
                   "With --watch: one JSON event a line on every change", "--watch");
    sub->callback([o, &exitStatus] { exitStatus = runStatus(*o); });
}

}  // namespace kto::cli
