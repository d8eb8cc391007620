#pragma once
// What `ktoconfig --version` tells: this program's and the library's
// versions and those of the capture and crypto libraries actually loaded,
// which may differ from the ones it was built against.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

namespace kto::cli {

nlohmann::json versionJson();
std::string versionText();

// Adds --version (and --json beside it) to the program: prints and ends the
// program with status 0 before any command runs.
void addVersionOption(CLI::App& app);

}  // namespace kto::cli
