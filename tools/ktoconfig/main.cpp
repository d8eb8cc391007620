// ktoconfig: the storage administrator's command line over the library.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <set>
#include <string>

#include "platform/Command.h"
#include "tools/ktoconfig/commands/Command.h"
#include "tools/ktoconfig/input/CommonOptions.h"
#include "tools/ktoconfig/input/HelpFormatter.h"
#include "tools/ktoconfig/output/ExitCode.h"
#include "tools/ktoconfig/output/Json.h"
#include "tools/ktoconfig/output/Output.h"
#include "tools/ktoconfig/output/UsageError.h"
#include "tools/ktoconfig/process/ArrayRights.h"
#include "tools/ktoconfig/process/Interrupt.h"
#include "tools/ktoconfig/process/Library.h"
#include "tools/ktoconfig/process/SocketHandOff.h"
#include "tools/ktoconfig/process/Version.h"

int main(int argc, char** argv) {
    kto::platform::ownTheProcess();  // before anything is opened
    kto::cli::settleArrayRights();
    kto::cli::setJsonMode(kto::cli::jsonModeOf(argc, argv));
    kto::cli::setVerbosity(kto::cli::verbosityOf(argc, argv));
    kto::cli::installInterruptHandler();
    CLI::App app{"Discover, configure and inspect storage arrays on this host's Ethernet segments."};
    app.name("ktoconfig");
    app.require_subcommand(1);
    // Every usage error is one line of ours (see the catch below).
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "ktoconfig: error: " + kto::cli::safeText(e.what()) + "\n";
    });
    int exitStatus = kto::cli::kExitOk;

    kto::cli::addVersionOption(app);
    // One line per command.
    kto::cli::addDiscoverCommand(app, exitStatus);
    kto::cli::addConfigureCommand(app, exitStatus);
    kto::cli::addStatusCommand(app, exitStatus);
    kto::cli::addBlinkCommand(app, exitStatus);
    kto::cli::addDisksCommand(app, exitStatus);
    kto::cli::addHostCommand(app, exitStatus);
    kto::cli::addIscsiCommand(app, exitStatus);
    kto::cli::addConnectCommand(app, exitStatus);
    kto::cli::addBestPracticeCommand(app, exitStatus);
    kto::cli::addSettingsCommand(app, exitStatus);
    kto::cli::addKnownCommand(app, exitStatus);
    kto::cli::addVerbosityOptions(app);
    kto::cli::useHelpFormatter(app);

    // Only once the command line holds a command: --help, --version and a
    // usage error start no library and leave no trace log behind.
    // Commands that reach arrays are refused first to anyone without the
    // right, before any socket is opened.
    app.parse_complete_callback([&app] {
        static const std::set<std::string> kArrayCommands = {"discover", "configure", "status",           "blink",
                                                             "disks",    "connect",   "settings template"};
        for (const CLI::App* sub : app.get_subcommands()) {
            if (kArrayCommands.count(sub->get_name())) kto::cli::requireArrayRights();
            for (const CLI::App* inner : sub->get_subcommands())
                if (kArrayCommands.count(sub->get_name() + " " + inner->get_name())) kto::cli::requireArrayRights();
        }
        kto::cli::startLibrary();
    });

    const std::vector<std::string> args = kto::cli::commandLineOf(argc, argv);
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        if (args.empty()) {
            // No command is a usage error: the usage goes where errors go,
            // so a script's stdout stays empty.
            std::cerr << app.help();
            return kto::cli::kExitUsage;
        }
        kto::cli::printError(kto::cli::usageErrorText(app, e, args));
        return kto::cli::finishJson(kto::cli::kExitUsage, std::cout);
    } catch (const kto::cli::ArrayRightsRefused&) {
        return kto::cli::finishJson(kto::cli::kExitFailed, std::cout);
    } catch (const std::exception& e) {
        kto::cli::printError(e.what());
        return kto::cli::finishJson(kto::cli::kExitUsage, std::cout);
    }
    const int status = kto::cli::finishJson(exitStatus, std::cout);
    std::cout.flush();
    kto::cli::handOffPacketSockets();
    return status;
}
