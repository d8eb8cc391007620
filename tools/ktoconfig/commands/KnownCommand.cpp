// ktoconfig known: the controllers this host has met, each with the key it
// is pinned to; forget drops one (a controller replaced on purpose).
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "tools/ktoconfig/arrays/KnownControllers.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Listing.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

struct KnownOptions {
    std::string serial;
    bool json = false;
};

std::string timeText(int64_t seconds) { return KnownControllers::timeText(seconds); }

std::string portalsText(const KnownPortals& p) {
    size_t count = 0;
    for (const auto& d : p.faultDomains) count += d.ports.size();
    return (p.origin == "configure" ? "sent at configure " : "accepted ") + timeText(p.time) + " (" +
           std::to_string(count) + " ports)";
}

// A controller's portals in the names every document uses (the store file
// keeps its own).
nlohmann::json portalsJson(const KnownPortals& p) {
    nlohmann::json domains = nlohmann::json::array();
    for (const auto& d : p.faultDomains) {
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& port : d.ports) ports.push_back({{"address", port.address}, {"netmask", port.netmask}});
        domains.push_back({{"id", d.id}, {"address", d.address}, {"netmask", d.netmask}, {"ports", ports}});
    }
    return {{"origin", p.origin},
            {"time", p.time},
            {"managementAddress", p.managementIp},
            {"eth0", {{"address", p.eth0Ip}}},
            {"faultDomains", domains}};
}

Listing knownListing(const std::vector<KnownController>& controllers) {
    Listing listing({{"CONTROLLER", "serialNumber"},
                     {"SERVICE TAG", "serviceTag"},
                     {"MAC ADDRESS", "macAddress"},
                     {"KEY", "keyFingerprint"},
                     {"FIRST SEEN", "firstSeen"},
                     {"LAST SEEN", "lastSeen"},
                     {"PORTALS", "portals"}});
    using Cell = Listing::Cell;
    for (const KnownController& c : controllers)
        listing.add({c.serial, c.serviceTag, c.mac,
                     Cell::textOr(c.keyFingerprint, "no key"),
                     Cell::shown(c.firstSeen, timeText(c.firstSeen)), Cell::shown(c.lastSeen, timeText(c.lastSeen)),
                     c.portals ? Cell::shown(portalsJson(*c.portals), portalsText(*c.portals)) : Cell::absent()});
    return listing;
}

int runList(const KnownOptions& o) {
    KnownControllers store(KnownControllers::defaultPath());
    if (auto why = store.load(false)) {
        printError("the known-controllers store " + store.path() + " cannot be used: " + safeText(*why));
        return kExitFailed;
    }
    const Listing listing = knownListing(store.controllers());
    if (o.json) printDocument({{"path", store.path()}, {"controllers", listing.json()}});
    else if (listing.empty()) std::cout << "No controller is known yet (" << store.path() << ").\n";
    else listing.table().print(std::cout);
    return kExitOk;
}

int runForget(const KnownOptions& o) {
    KnownControllers store(KnownControllers::defaultPath());
    if (auto why = store.load(false)) {
        printError("the known-controllers store " + store.path() + " cannot be used: " + safeText(*why));
        return kExitFailed;
    }
    if (!store.forget(o.serial)) {
        printError("no controller " + safeText(o.serial) + " is known (" + store.path() + ")");
        return kExitFailed;
    }
    if (auto why = store.save()) {
        printError("the known-controllers store " + store.path() + " was not written: " + safeText(*why));
        return kExitFailed;
    }
    if (o.json) printDocument({{"serialNumber", o.serial}, {"path", store.path()}});
    else std::cout << "Forgot " << safeText(o.serial) << ": its key is taken as new the next time it answers.\n";
    return kExitOk;
}

}  // namespace

void addKnownCommand(CLI::App& app, int& exitStatus) {
    CLI::App* known = app.add_subcommand("known", "The controllers this host has met and the keys they are pinned to");
    known->require_subcommand(1);
    auto o = std::make_shared<KnownOptions>();
    CLI::App* list = known->add_subcommand("list", "List the known controllers with their key fingerprints");
    list->add_flag("--json", o->json, "Print one JSON document");
    list->callback([o, &exitStatus] { exitStatus = runList(*o); });
    CLI::App* forget = known->add_subcommand("forget", "Forget a controller (one replaced on purpose)");
    forget->add_option("serial", o->serial, "Serial number of the controller")->required();
    forget->add_flag("--json", o->json, "Print one JSON document");
    forget->callback([o, &exitStatus] { exitStatus = runForget(*o); });
}

}  // namespace kto::cli
