#pragma once
// --help in the program's own words: each option's value as a name of what
// to give ("--timeout SECONDS (3–120, default 8)", "--code off|on|blink
// (default on)", "--settings FILE (required)"), never the parser's types,
// checks or internal relations between options.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace kto::cli {

class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override;
    // Aligned by characters, not bytes (the ranges hold a dash of three bytes).
    std::string make_option(const CLI::Option* option, bool positional) const override;
};

// The formatter for the program and every command.
void useHelpFormatter(CLI::App& app);

// For tests: what make_option_opts writes after the option's names.
std::string optionValueText(const std::string& name, const std::string& parserType, const std::string& defaultValue,
                            bool required, bool repeatable);

}  // namespace kto::cli
