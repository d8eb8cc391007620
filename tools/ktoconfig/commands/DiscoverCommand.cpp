// ktoconfig discover: the arrays on this host's Ethernet segments.
#include <nlohmann/json.hpp>

#include <algorithm>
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
#include "tools/ktoconfig/arrays/KnownCheck.h"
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

struct DiscoverOptions {
    uint32_t timeout = CKTOConfigManager::kDefaultTimeLimit;
    std::vector<std::string> adapters;
    bool json = false;
    bool jsonLines = false;
    bool uninitializedOnly = false;
    uint32_t expect = 0;  // end once this many controllers have answered
    bool noCache = false;
};

std::string text(const std::wstring& w) { return safeText(w); }
std::string keyColumn(const IktoControllerPtr& c) {
    const std::string f = fingerprintOf(c);
    return f.empty() ? "-" : f;
}

// The controllers of an array found on one of the asked adapters (all when
// none was asked).
IktoControllerList wantedControllers(const IktoArray& array, const std::vector<std::string>& adapters) {
    IktoControllerList out;
    for (const IktoControllerPtr& c : array.getControllers()) {
        if (!c) continue;
        if (adapters.empty() || std::find(adapters.begin(), adapters.end(), adapterOf(c)) != adapters.end())
            out.push_back(c);
    }
    return out;
}

std::string modelOf(const IktoControllerPtr& c) {
    const auto* t = dynamic_cast<const IktoTarnelController*>(c.get());
    return t ? std::to_string(t->getControllerModelNum()) : std::string();
}

std::string counted(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "3 arrays (5 controllers) on 1 adapter"
std::string countLine(size_t arrays, size_t controllers, size_t adapters) {
    return counted(arrays, "array", "arrays") + " (" + counted(controllers, "controller", "controllers") + ") on " +
           counted(adapters, "adapter", "adapters");
}

int runDiscover(const DiscoverOptions& o) {
    // A misspelt adapter is said at once, not after the wait.
    const std::vector<std::string> known = discoveryAdapters();
    if (const std::string bad = unknownAdapter(o.adapters, known); !bad.empty()) {
        printError(bad);
        return kExitUsage;
    }
    const std::vector<std::string>& searched = o.adapters.empty() ? known : o.adapters;
    if (o.jsonLines) printEventLine(waitingEvent(o.timeout, searched));

    IktoArrayList arrays;
    std::wstring message;
    int32_t code = 0;
    bool partial = false;  // ended early: some arrays may not be whole
    {
        Countdown countdown("Discovering controllers", o.timeout);
        if (o.expect > 0) {
            DiscoveryGoal goal;
            goal.expectControllers(o.expect);
            code = _DiscoverUntil(arrays, goal, o.timeout, message, o.uninitializedOnly);
            partial = goal.met();
        } else {
            code = _GetArrays(arrays, CKTOConfigManager::kTarnelProductSelection, message, std::wstring(),
                              o.uninitializedOnly, o.timeout, std::wstring());
        }
    }
    if (code != 0) {
        printLibraryError(code, message);
        return kExitUsage;
    }
    // Only a discovery that waited for every answer says what an array holds.
    if (!partial) {
        LookupOptions cacheOptions;
        cacheOptions.useCache = !o.noCache;
        rememberArrays(arrays, cacheOptions);
    }

    nlohmann::json out = nlohmann::json::array();
    // One line per controller, its serial number beside its MAC address (the
    // names blink and disks take), the array's columns on its first line.
    Table table({"SERVICE TAG", "MODEL", "PRODUCT VERSION", "STATE", "CONTROLLER", "MAC ADDRESS", "ADAPTER", "KEY"});
    size_t shown = 0, controllerCount = 0;
    std::set<std::string> adaptersSeen;
    for (const IktoArrayPtr& array : arrays) {
        if (!array) continue;
        const IktoControllerList controllers = wantedControllers(*array, o.adapters);
        if (controllers.empty()) continue;
        ++shown;
        bool first = true;
        for (const IktoControllerPtr& c : controllers) {
            ++controllerCount;
            const std::string adapter = adapterOf(c);
            adaptersSeen.insert(adapter);
            const std::string conflict = conflictText(c);
            if (!conflict.empty()) printWarning(conflict);
            const std::string name = text(c->getSerialNumber()) + (conflict.empty() ? "" : " (conflict)");
            if (first)
                table.add({text(array->getArrayId()), modelOf(c), std::to_string(array->getProductVersion()),
                           arrayStateText(array->getArrayState()) +
                               (shapeOf(*array).whole() ? std::string() : std::string(" (incomplete)")),
                           name, text(c->getMacAddress()), adapter, keyColumn(c)});
            else
                table.add({"", "", "", "", name, text(c->getMacAddress()), adapter, keyColumn(c)});
            first = false;
        }
        out.push_back(arrayJson(*array, controllers));
        if (partial) out.back()["partial"] = true;
        if (o.jsonLines) printEventLine(foundEvent(out.back()));
    }

    if (o.jsonLines) {
        printEventLine(discoverDoneEvent(shown, controllerCount, partial));
    } else if (o.json) {
        printDocument(out);
    } else if (shown == 0) {
        std::cout << "No arrays found on " << adapterList(searched) << ".\n";
    } else {
        table.print(std::cout);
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
    sub->add_option("--timeout", options->timeout, "Seconds to wait for answers (3 to 120)")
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
