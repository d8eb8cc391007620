// ktoconfig host: the host report, read-only.
#include <iostream>
#include <memory>
#include <string>

#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/HostReport.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/output/Json.h"

namespace kto::cli {
namespace {

// Gathers the host report once as JSON and prints that same document either as it is or as tables.
// The report is printed even when the host's facts could not be read; an error line and
// kExitFailed then follow.
struct HostOptions {
    HostReportOptions report;
    bool json = false;
};

int runHost(const HostOptions& o) {
    const nlohmann::json report = gatherHostReport(o.report);
    if (o.json)
        printDocument(report);
    else
        printHostReport(report, std::cout);
    if (hostFactsRead(report)) return kExitOk;
    // Relies on a report that fails hostFactsRead having a string under host.error: operator[] on
    // a const JSON object needs the key to exist.
    printError("the host's facts cannot be read: " + report["host"]["error"].get<std::string>());
    return kExitFailed;
}

}  // namespace

void addHostCommand(CLI::App& app, int& exitStatus) {
    auto o = std::make_shared<HostOptions>();
    CLI::App* sub = app.add_subcommand(
        "host", "Report this host: facts, iSCSI adapters and sessions, HBAs, multipath, best practices (changes nothing)");
    sub->add_option("--document", o->report.document, "Best-practice document to summarise (as last analysed)");
    addJsonOption(*sub, o->json, "Print JSON instead of tables");
    sub->callback([o, &exitStatus] { exitStatus = runHost(*o); });
}

}  // namespace kto::cli
