#pragma once
#include <CLI/CLI.hpp>

namespace kto::cli {

// Every command adds its subcommand to the program. Its callback runs the
// command and stores the program's exit status in `exitStatus`.
void addDiscoverCommand(CLI::App& app, int& exitStatus);

}  // namespace kto::cli
