// ktoconfig blink: make an array's controllers show their identification
// light, so the person at the rack can tell which one is which.
#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "discovery/KTOConfigMgr.h"
#include "protocol/Blink4.h"
#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Light.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Listing.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/arrays/PerController.h"

namespace kto::cli {
namespace {

std::string blinkCodeName(int code) {
    if (const char* name = lightName(code)) return std::to_string(code) + " (" + name + ")";
    return std::to_string(code);
}

// The default code 1 has to agree with the default text "on" in addBlinkCommand, which only
// affects the help output.
struct BlinkOptions {
    std::string array;
    std::string controller;
    uint16_t code = 1;
    LookupOptions lookup;
    bool json = false;
};

int runBlink(const BlinkOptions& o) {
    const ControllerLookup found = findControllers(o.array, o.controller, o.lookup);
    if (found.controllers.empty()) return found.exitStatus;

    int status = kExitOk;
    Listing listing({{"CONTROLLER", "serialNumber"},
                     {"MAC ADDRESS", "macAddress"},
                     {"RESULT", ""},
                     {"BLINK STATUS", "blinkStatus"},
                     {"", "blinkStatusName"},
                     {"", "error"}});
    for (const IktoControllerPtr& c : found.controllers) {
        std::shared_ptr<IktoBlinkResponse> response;
        const ApiResult r = c->blinkController(o.code, response);
        const std::string serial = safeText(c->getSerialNumber());
        const std::string mac = safeText(c->getMacAddress());
        if (r.resultCode == 0 && response) {
            const int blinkStatus = response->getBlinkStatus();
            const char* light = lightName(blinkStatus);
            listing.add({serial, mac, "ok", Listing::Cell::shown(blinkStatus, blinkCodeName(blinkStatus)),
                         light ? Listing::Cell(light) : Listing::Cell::absent(), Listing::Cell::absent()});
        } else {
            const int s = r.resultCode == 0 ? kExitFailed : exitCodeFor(r.resultCode);
            status = std::max(status, s);
            const std::string why = failureText(r, "error");
            listing.add({serial, mac, "failed: " + why, Listing::Cell::absent(""),
                         Listing::Cell::absent(), errorObject(r.resultCode, why)});
        }
    }
    printPerController(o.json, *found.array, listing);
    if (status != kExitOk) printError("not every controller of array " + safeText(found.array->getArrayId()) +
                                      " took the blink request");
    return status;
}

}  // namespace

void addBlinkCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<BlinkOptions>();
    CLI::App* sub = app.add_subcommand("blink", "Change the identification light of an array's controllers");
    addArrayOption(*sub, o->array);
    sub->add_option("--controller", o->controller, "Only this controller (serial number or MAC address)");
    std::map<std::string, uint16_t> codes;
    for (const auto& [name, value] : kLightStates) codes.emplace(name, value);
    sub->add_option("--code", o->code, "The blink request: off, on or blink (or its number 0, 1 or 2)")
        ->transform(CLI::CheckedTransformer(codes, CLI::ignore_case))
        ->default_str("on");
    addLookupOptions(*sub, o->lookup);
    addJsonOption(*sub, o->json);
    sub->callback([o, &exitStatus] { exitStatus = runBlink(*o); });
}

}  // namespace kto::cli
