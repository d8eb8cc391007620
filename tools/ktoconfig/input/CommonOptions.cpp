#include "tools/ktoconfig/input/CommonOptions.h"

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

}  // namespace kto::cli
