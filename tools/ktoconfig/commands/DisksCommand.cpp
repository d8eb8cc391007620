// ktoconfig disks: the disks each controller of an array sees.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include "discovery/KTOConfigMgr.h"
#include "protocol/DiskInfo.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Listing.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/arrays/PerController.h"

namespace kto::cli {
namespace {

// Asks the chosen controllers of one array for their disks, one after another, and prints the
// answers as a table or as JSON. A controller that fails gets an error entry and the loop goes on,
// so the others are still listed. Table rows and JSON entries are built side by side, and the
// print step is given both along with the flag that chooses.
struct DisksOptions {
    std::string array;
    std::string controller;
    LookupOptions lookup;
    bool json = false;
};

int runDisks(const DisksOptions& o) {
    const ControllerLookup found = findControllers(o.array, o.controller, o.lookup);
    if (found.controllers.empty()) return found.exitStatus;

    int status = kExitOk;
    // What a disk's status means belongs to the controller: shown as its code.
    Listing listing({{"CONTROLLER", "serialNumber"}, {"", "macAddress"}, {"", "error"}},
                    {.key = "disks",
                     .columns = {{"ENCLOSURE", "enclosureIndex"},
                                 {"POSITION", "enclosurePosition"},
                                 {"STATUS (CONTROLLER'S CODE)", "controllerStatus"}},
                     .repeatOuter = true});
    for (const IktoControllerPtr& c : found.controllers) {
        std::vector<std::shared_ptr<IktoDiskInfo>> disks;
        const ApiResult r = c->getDiskInfo(disks);
        const std::string serial = safeText(c->getSerialNumber());
        const std::string mac = safeText(c->getMacAddress());
        if (r.resultCode == 0) {
            Listing list = listing.inner();
            for (const auto& d : disks)
                if (d) list.add({d->getEnclosureIndex(), d->getEnclosurePosition(), d->getDiskStatus()});
            listing.add({serial, mac, Listing::Cell::absent()}, std::move(list), "no disks");
        } else {
            status = std::max(status, exitCodeFor(r.resultCode));
            const std::string why = failureText(r, "controller status");
            listing.add({serial, mac, errorObject(r.resultCode, why)}, listing.inner(), "failed: " + why);
        }
    }
    printPerController(o.json, *found.array, listing);
    if (status != kExitOk)
        printError("not every controller of array " + safeText(found.array->getArrayId()) + " gave its disks");
    return status;
}

}  // namespace

void addDisksCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<DisksOptions>();
    CLI::App* sub = app.add_subcommand("disks", "List the disks the controllers of an array see");
    addArrayOption(*sub, o->array);
    sub->add_option("--controller", o->controller, "Only this controller (serial number or MAC address)");
    addLookupOptions(*sub, o->lookup);
    addJsonOption(*sub, o->json);
    sub->callback([o, &exitStatus] { exitStatus = runDisks(*o); });
}

}  // namespace kto::cli
