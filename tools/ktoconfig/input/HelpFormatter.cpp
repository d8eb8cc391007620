#include "tools/ktoconfig/input/HelpFormatter.h"

#include <cctype>
#include <map>
#include <vector>

namespace kto::cli {
namespace {

// What each value names, by option; others go by the parser's type.
const std::map<std::string, std::string>& valueNames() {
    static const std::map<std::string, std::string> names = {
        {"--timeout", "SECONDS"},     {"--interval", "SECONDS"},   {"--wait", "SECONDS"},
        {"--settings", "FILE"},       {"--password-file", "FILE"}, {"--secret-file", "FILE"},
        {"--target-secret-file", "FILE"}, {"--document", "FILE"},  {"--array", "TAG"},
        {"--controller", "SERIAL|MAC"}, {"--code", "off|on|blink"}, {"--adapter", "NAME"},
        {"--target", "NAME"},         {"--portal", "ADDRESS[:PORT]"}, {"--user", "NAME"},
        {"--target-user", "NAME"},    {"--subnet", "CIDR"},        {"--multipath", "POLICY"},
        {"--key-fingerprint", "SHA256:..."}, {"--product-version", "N"}, {"--expect", "N"},
        {"--done-state", "N"},        {"--failed-state", "N"},     {"--only", "N"},
        {"portal", "PORTAL"},
    };
    return names;
}

// "UINT in [3 - 120]" anywhere in the parser's text: "3–120".
std::string rangeOf(const std::string& type) {
    const size_t open = type.find(" in [");
    if (open == std::string::npos) return "";
    const size_t close = type.find(']', open);
    const size_t dash = type.find(" - ", open);
    if (close == std::string::npos || dash == std::string::npos || dash > close) return "";
    return type.substr(open + 5, dash - open - 5) + "\u2013" + type.substr(dash + 3, close - dash - 3);
}

std::string byType(const std::string& type) {
    const std::string base = type.substr(0, type.find(':'));
    if (base == "UINT" || base == "INT" || base == "FLOAT") return "N";
    return "VALUE";
}

}  // namespace

std::string optionValueText(const std::string& name, const std::string& parserType, const std::string& defaultValue,
                            bool required, bool repeatable) {
    const auto known = valueNames().find(name);
    std::string out = " " + (known != valueNames().end() ? known->second : byType(parserType));
    if (repeatable) out += "...";
    std::vector<std::string> notes;
    if (const std::string range = rangeOf(parserType); !range.empty()) notes.push_back(range);
    if (!defaultValue.empty()) notes.push_back("default " + defaultValue);
    if (required) notes.push_back("required");
    if (!notes.empty()) {
        out += " (";
        for (size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : "") + notes[i];
        out += ")";
    }
    return out;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    // A flag has no value to name.
    if (option->get_type_size() == 0 || option->get_type_name().empty()) return "";
    std::string name = option->get_name(false, true);
    if (const size_t comma = name.rfind(','); comma != std::string::npos) name = name.substr(comma + 1);
    if (name.empty()) name = option->get_name(true, false);
    return optionValueText(name, option->get_type_name(), option->get_default_str(), option->get_required(),
                           option->get_expected_max() == CLI::detail::expected_max_vector_size);
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
    const std::string left = "  " + make_option_name(option, positional) + make_option_opts(option);
    size_t columns = 0;
    for (char c : left) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    const size_t width = get_column_width();
    std::string out = left;
    if (columns >= width) out += "\n" + std::string(width, ' ');
    else out += std::string(width - columns, ' ');
    return out + make_option_desc(option) + "\n";
}

void useHelpFormatter(CLI::App& app) {
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(34);
    app.formatter(formatter);
    for (CLI::App* sub : app.get_subcommands({})) useHelpFormatter(*sub);
}

}  // namespace kto::cli
