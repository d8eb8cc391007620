#include "tools/ktoconfig/input/CommonOptions.h"

#include <algorithm>

#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {

void addArrayOption(CLI::App& sub, std::string& tag) {
    sub.add_option("--array", tag, "Service tag of the array")->required();
}

CLI::Option* addJsonOption(CLI::App& sub, bool& json, const std::string& help) { return sub.add_flag("--json", json, help); }

void addJsonOptions(CLI::App& sub, bool& json, bool& lines, const std::string& jsonHelp,
                    const std::string& linesHelp, const std::string& needs) {
    CLI::Option* document = addJsonOption(sub, json, jsonHelp);
    CLI::Option* events = sub.add_flag("--json-lines", lines, linesHelp)->excludes(document);
    if (!needs.empty()) events->needs(needs);
}

bool SecretArgument::refused() const {
    if (!given) return false;
    printError(what + " is never taken from the command line, where other users can read it; give " + fileOption +
               " FILE, answer the prompt, or pipe it on stdin");
    return true;
}

void addRefusedSecretOption(CLI::App& sub, const std::string& name, SecretArgument& argument) {
    // Not offered: only there to say why, instead of "unknown option".
    sub.add_option_function<std::string>(name, [&argument](const std::string&) { argument.given = true; }, "")
        ->group("");
}

void addVerbosityOptions(CLI::App& app) {
    app.add_flag("-q,--quiet")->description("Print only results and errors: no countdowns, notes or warnings");
    app.add_flag("-v,--verbose")->description("Also say what is waited for and why");
    for (CLI::App* sub : app.get_subcommands({})) addVerbosityOptions(*sub);
}

std::vector<std::string> commandLineOf(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
    const auto end = std::find(args.begin(), args.end(), "--");
    if (std::find(args.begin(), end, "--version") != end) return args;
    // Only the program's own options come before the command, and none of
    // them takes a value: the first word that is not an option is the command.
    const auto command =
        std::find_if(args.begin(), end, [](const std::string& a) { return a.empty() || a[0] != '-'; });
    std::vector<std::string> moved;
    std::vector<std::string> out;
    for (auto it = args.begin(); it != args.end(); ++it) {
        const bool json = *it == "--json" || *it == "--json-lines";
        if (json && it < command) moved.push_back(*it);
        else out.push_back(*it);
    }
    if (moved.empty() || command == end) return args;
    const auto at = std::find(out.begin(), out.end(), "--");
    out.insert(at, moved.begin(), moved.end());
    return out;
}

}  // namespace kto::cli
