#pragma once
#include <CLI/CLI.hpp>

namespace kto::cli {

// Every command adds its subcommand to the program. Its callback runs the
// command and stores the program's exit status in `exitStatus`.
void addDiscoverCommand(CLI::App& app, int& exitStatus);
void addConfigureCommand(CLI::App& app, int& exitStatus);
void addStatusCommand(CLI::App& app, int& exitStatus);
void addBlinkCommand(CLI::App& app, int& exitStatus);
void addDisksCommand(CLI::App& app, int& exitStatus);
void addHostCommand(CLI::App& app, int& exitStatus);
void addIscsiCommand(CLI::App& app, int& exitStatus);
void addConnectCommand(CLI::App& app, int& exitStatus);
void addBestPracticeCommand(CLI::App& app, int& exitStatus);
void addSettingsCommand(CLI::App& app, int& exitStatus);
void addKnownCommand(CLI::App& app, int& exitStatus);

}  // namespace kto::cli
