// ktoconfig settings template: a settings file for a discovered array, so
// nobody writes one by hand.
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/ktoconfig/arrays/ArrayLookup.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/input/SettingsTemplate.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

// Finds an array and prints a settings file for it as JSON on standard output, ready to be
// redirected. A subnet, when given, is parsed before the lookup, so a wrong one is refused without
// searching for the array.
struct TemplateOptions {
    std::string array;
    std::string subnet;
    LookupOptions lookup;
};

int runTemplate(const TemplateOptions& o) {
    std::optional<Subnet> subnet;
    if (!o.subnet.empty()) {
        // Without --subnet the optional stays empty and is passed on that way. Only a text that
        // was given and does not parse is an error.
        subnet = parseSubnet(o.subnet);
        if (!subnet) {
            printError("--subnet " + o.subnet + " is not an IPv4 subnet such as 10.10.1.0/24 (prefix 8 to 30)");
            return kExitUsage;
        }
    }
    const ArrayLookup found = findArray(o.array, o.lookup);
    // The lookup's own exit status says why there is no array.
    if (!found.array) return found.exitStatus;
    try {
        // The whole text is built before the first write, so if settingsTemplate throws, standard
        // output gets no half-written file.
        std::cout << settingsTemplate(*found.array, subnet).dump(2) << "\n";
    } catch (const std::runtime_error& e) {
        printError(e.what());
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

void addSettingsCommand(CLI::App& app, int& exitStatus) {
    CLI::App* settings = app.add_subcommand("settings", "Settings files for configure");
    settings->require_subcommand(1);
    auto o = std::make_shared<TemplateOptions>();
    CLI::App* sub = settings->add_subcommand(
        "template", "Print a settings file for a discovered array: its controllers, fault domains and ports");
    addArrayOption(*sub, o->array);
    sub->add_option("--subnet", o->subnet, "Propose the addresses in this IPv4 subnet (for example 10.10.1.0/24)");
    addLookupOptions(*sub, o->lookup);
    sub->callback([o, &exitStatus] { exitStatus = runTemplate(*o); });
}

}  // namespace kto::cli
