#pragma once
// The options many commands share, declared once so they read, check and
// explain themselves alike everywhere.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kto::cli {

// --array TAG (required): the array's service tag.
void addArrayOption(CLI::App& sub, std::string& tag);

// --json, with the help line of the command's table or line form.
CLI::Option* addJsonOption(CLI::App& sub, bool& json, const std::string& help = "Print JSON instead of a table");
// --json and --json-lines (one event a line), which exclude each other;
// with `needs` (e.g. "--watch") --json-lines only goes with that option.
void addJsonOptions(CLI::App& sub, bool& json, bool& lines, const std::string& jsonHelp,
                    const std::string& linesHelp, const std::string& needs = "");

// A secret given on the command line, where every user of the machine can
// read it: the hidden option is there only to say why it is refused and
// what to give instead.
struct SecretArgument {
    std::string what;        // "the password", "the CHAP secret"
    std::string fileOption;  // "--password-file"
    bool given = false;
    // Prints the refusal when the option was given; true then.
    bool refused() const;
};
void addRefusedSecretOption(CLI::App& sub, const std::string& name, SecretArgument& argument);

// -q/--quiet and -v/--verbose, on the program and every command (their
// effect is read before parsing, see verbosityOf).
void addVerbosityOptions(CLI::App& app);

// The arguments after the program name, with a --json or --json-lines typed
// before the command moved to its end, so they reach the command wherever
// they were typed (before --version, --json stays the program's own).
std::vector<std::string> commandLineOf(int argc, const char* const* argv);

}  // namespace kto::cli
