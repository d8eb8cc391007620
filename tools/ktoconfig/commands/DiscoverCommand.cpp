// ktoconfig discover: the arrays on this host's Ethernet segments.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/KTOConfigMgr.h"
#include "model/TarnelArray.h"
#include "model/TarnelController.h"
#include "platform/Utf8.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/output/ArrayShape.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/input/Adapters.h"
#include "tools/ktoconfig/output/ArrayJson.h"
#include "tools/ktoconfig/output/Events.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

// Runs a discovery, then prints the controllers that answered, grouped by array, as a table, one
// JSON document or a series of JSON events. The command line fills one options object, which the
// callback hands to the search, and the result becomes the caller's exit status. Adapter names are
// checked before the wait. A complete result goes to the cache as it was found, and only then does
// the adapter filter decide what is shown and counted.
struct DiscoverOptions {
    uint32_t timeout = CKTOConfigManager::kDefaultTimeLimit;
    std::vector<std::string> adapters;
    bool json = false;
    bool jsonLines = false;
    bool uninitializedOnly = false;
    uint32_t expect = 0;  // end once this many controllers have answered
    bool noCache = false;
};

// The controllers of an array found on one of the asked adapters (all when
// none was asked).
IktoControllerList wantedControllers(const IktoArray& array, const std::vector<std::string>& adapters) {
    IktoControllerList out;
    for (const IktoControllerPtr& c : array.getControllers()) {
        // Null entries are dropped here, so callers can dereference every pointer they get back.
        if (!c) continue;
        if (adapters.empty() || std::find(adapters.begin(), adapters.end(), adapterOf(c)) != adapters.end())
            out.push_back(c);
    }
    return out;
}

// Only exactly one takes the singular, so 0 reads "0 arrays".
std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "3 arrays (5 controllers) on 1 adapter"
std::string countLine(size_t arrays, size_t controllers, size_t adapters) {
    return counted(arrays, "array", "arrays") + " (" + counted(controllers, "controller", "controllers") + ") on " +
           counted(adapters, "adapter", "adapters");
}

// Wide enough for the usual values, so rows shown as they come line up.
const std::vector<size_t> kStreamWidths = {11, 5, 15, 13, 16, 17, 7, 0};

// One array's lines in the table (none without controllers).
void addRows(Table& table, const IktoArray& array, const IktoControllerList& controllers) {
    if (controllers.empty()) return;
    Listing one = arrayListing();
    addArray(one, array, controllers);
    one.addTo(table);
}

using ArrayKey = std::pair<uint32_t, std::wstring>;  // product version, service tag
ArrayKey keyOf(const IktoArray& array) { return {array.getProductVersion(), array.getArrayId()}; }

nlohmann::json withoutPartial(nlohmann::json array) {
    array.erase("partial");
    return array;
}

// Shows each array as soon as it has answered whole, while the discovery
// still waits: its table lines, or its found event. What the discovery ends
// with is shown afterwards only where it differs (an array not whole in
// time, or changed by a later answer).
class ArrayStream {
public:
    ArrayStream(const DiscoverOptions& o, Table& table) : o_(o), table_(table) {}
    void setCountdown(Countdown* countdown) { countdown_ = countdown; }

    // From the discovery threads, one call at a time.
    void answer(const CKTOTarnelControllerPtr& c) {
        auto& array = pending_[{c->getProductVersion(), c->getServiceTag()}];
        if (!array) array = std::make_shared<CKTOTarnelArray>();
        for (const IktoControllerPtr& have : array->getControllers())
            if (have && have->getSerialNumber() == c->getSerialNumber()) return;  // seen on another adapter
        array->addDiscoveredController(c);
        const ArrayKey key = keyOf(*array);
        if (shown_.count(key) || !shapeOf(*array).whole()) return;
        if (o_.uninitializedOnly && array->getArrayState() != 1) return;
        const IktoControllerList controllers = wantedControllers(*array, o_.adapters);
        if (controllers.empty()) return;
        nlohmann::json j = arrayJson(*array, controllers);
        show(*array, controllers, j);
        shown_[key] = std::move(j);
    }

    // The final word on one array: shown unless it is what was shown.
    void settle(const IktoArray& array, const IktoControllerList& controllers, const nlohmann::json& j) {
        auto it = shown_.find(keyOf(array));
        if (it != shown_.end() && (o_.jsonLines ? it->second == withoutPartial(j) : shownWhole(array, it->second)))
            return;
        show(array, controllers, j);
    }

private:
    // A table keeps the lines it showed; a later change is said by the
    // warnings (conflicts), or the array's lines again when it grew.
    bool shownWhole(const IktoArray& array, const nlohmann::json& shown) const {
        return shown.value("controllers", nlohmann::json::array()).size() ==
               static_cast<size_t>(array.getControllerCount());
    }

    void show(const IktoArray& array, const IktoControllerList& controllers, const nlohmann::json& j) {
        auto print = [&] {
            if (o_.jsonLines) {
                printEventLine(foundEvent(j));
            } else {
                addRows(table_, array, controllers);
                table_.printNew(std::cout, kStreamWidths);
            }
        };
        if (countdown_) countdown_->printAbove(print);
        else print();
    }

    const DiscoverOptions& o_;
    Table& table_;
    Countdown* countdown_ = nullptr;
    std::map<ArrayKey, std::shared_ptr<CKTOTarnelArray>> pending_;
    std::map<ArrayKey, nlohmann::json> shown_;
};

int runDiscover(const DiscoverOptions& o) {
    // A misspelt adapter is said at once, not after the wait.
    const std::vector<std::string> known = discoveryAdapters();
    if (const std::string bad = unknownAdapter(o.adapters, known); !bad.empty()) {
        printError(bad);
        return kExitUsage;
    }
    const std::vector<std::string>& searched = o.adapters.empty() ? known : o.adapters;
    if (o.jsonLines) printEventLine(waitingEvent(o.timeout, searched));

    Table table(arrayListing().headings());
    ArrayStream stream(o, table);
    // Events always stream; table lines only to a terminal (a pipe or a file
    // gets the table aligned at the end); a JSON document is printed whole.
    const bool streaming = o.jsonLines || (!o.json && ::isatty(STDOUT_FILENO));
    IktoArrayList arrays;
    std::wstring message;
    int32_t code = 0;
    bool partial = false;  // ended early: some arrays may not be whole
    {
        Countdown countdown("Discovering controllers", o.timeout);
        stream.setCountdown(&countdown);
        // An empty goal waits out the time limit, as a discovery of every array does.
        DiscoveryGoal goal;
        if (o.expect > 0) goal.expectControllers(o.expect);
        CManager::AnswerListener onAnswer;
        if (streaming) onAnswer = [&stream](const CKTOTarnelControllerPtr& c) { stream.answer(c); };
        code = _DiscoverUntil(arrays, goal, o.timeout, message, o.uninitializedOnly, o.timeout, onAnswer);
        partial = o.expect > 0 && goal.met();
        stream.setCountdown(nullptr);
    }
    if (code != 0) {
        printLibraryError(code, message);
        return kExitUsage;
    }
    // The whole arrays go into the cache, also from a discovery that ended
    // early (the cache takes only whole ones).
    LookupOptions cacheOptions;
    cacheOptions.useCache = !o.noCache;
    rememberArrays(arrays, cacheOptions);

    nlohmann::json out = nlohmann::json::array();
    size_t shown = 0, controllerCount = 0;
    std::set<std::string> adaptersSeen;
    for (const IktoArrayPtr& array : arrays) {
        if (!array) continue;
        const IktoControllerList controllers = wantedControllers(*array, o.adapters);
        if (controllers.empty()) continue;
        ++shown;
        for (const IktoControllerPtr& c : controllers) {
            ++controllerCount;
            adaptersSeen.insert(adapterOf(c));
            if (const std::string conflict = conflictText(c); !conflict.empty()) printWarning(conflict);
        }
        out.push_back(arrayJson(*array, controllers, partial));
        if (streaming) stream.settle(*array, controllers, out.back());
    }

    if (o.jsonLines) {
        printEventLine(discoverDoneEvent(shown, controllerCount, partial));
    } else if (o.json) {
        printDocument(out);
    } else if (shown == 0) {
        std::cout << "No arrays found on " << adapterList(searched) << ".\n";
    } else {
        if (!streaming) {
            for (const IktoArrayPtr& array : arrays)
                if (array) addRows(table, *array, wantedControllers(*array, o.adapters));
            table.print(std::cout);
        }
        std::cout << countLine(shown, controllerCount, adaptersSeen.size()) << '\n';
        if (partial)
            std::cout << "Partial: ended once " << o.expect
                      << " controllers had answered; later answers and partners were not waited for.\n";
    }
    return shown == 0 ? kExitFailed : kExitOk;
}

}  // namespace

void addDiscoverCommand(CLI::App& app, int& exitStatus) {
    auto options = std::make_shared<DiscoverOptions>();
    CLI::App* sub = app.add_subcommand(
        "discover",
        "Find the arrays on this host's Ethernet segments (MODEL and PRODUCT VERSION are the numbers each controller "
        "announces for its model and its product family)");
    sub->add_option("--timeout", options->timeout, "Seconds to wait for answers")
        ->check(CLI::Range(CKTOConfigManager::kMinTimeLimit, CKTOConfigManager::kMaxTimeLimit))
        ->capture_default_str();
    sub->add_option("--adapter", options->adapters, "Only controllers found on this adapter (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub->add_flag("--uninitialized", options->uninitializedOnly, "Only arrays not yet initialised");
    sub->add_option("--expect", options->expect,
                    "End as soon as this many controllers have answered (else at the time limit)")
        ->check(CLI::Range(1, 100000));
    sub->add_flag("--no-cache", options->noCache, "Do not record what was found in the discovery cache");
    addJsonOptions(*sub, options->json, options->jsonLines, "Print JSON instead of a table",
                   "Print one JSON event a line as discovery goes on");
    sub->callback([options, &exitStatus] { exitStatus = runDiscover(*options); });
}

}  // namespace kto::cli
