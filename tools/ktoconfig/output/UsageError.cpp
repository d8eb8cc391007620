#include "tools/ktoconfig/output/UsageError.h"

#include <algorithm>
#include <regex>

#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

// Levenshtein distance kept in a single row: after pass i, row[j] is the distance between the
// first i bytes of a and the first j bytes of b. "disk" and "disc" give 1.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal; it has to be saved before the line
            // below overwrites it.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    // The filter that accepts everything matters: without one, CLI11 returns just the subcommands
    // that were parsed. Nameless ones, such as option groups, are not something a user can type.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (!sub->get_name().empty()) names.push_back(sub->get_name());
    return names;
}

const CLI::App* commandNamed(const CLI::App& app, const std::string& name) {
    // check_name also accepts a command's aliases, which comparing with get_name would miss.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->check_name(name)) return sub;
    return nullptr;
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    // CLI11 keeps long names without their dashes, so they are put back to compare with what was
    // typed.
    for (const CLI::Option* o : app.get_options())
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    return names;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

std::string suggestion(const std::string& word, const std::vector<std::string>& choices,
                       const std::string& path = "") {
    // The path goes in front so that the hint can be typed as it stands: for path "led", word
    // "sett" and choice "set" it reads "; did you mean 'led set'?".
    const std::string near = nearestWord(word, choices);
    return near.empty() ? std::string() : "; did you mean '" + (path.empty() ? near : path + " " + near) + "'?";
}

// The first thing typed that the program does not know, in typed order:
// where it is in `args` and what to say about it. `path` is the command
// the words before it chose ("" for the top level).
struct Stray {
    size_t at = std::string::npos;
    std::string message;
    const CLI::App* command = nullptr;
    std::string path;
};

// Follows the words as the parser would: a command word moves `command` one level down, a known
// option is passed over, and the first word that fits neither ends the walk.
Stray firstStray(const CLI::App& top, const std::vector<std::string>& args) {
    Stray s;
    const CLI::App* command = &top;
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // What follows "--" is no longer read as options or commands.
        if (a == "--") break;
        if (a.size() > 1 && a[0] == '-') {
            // "--timeout=5" is looked up as "--timeout"; without '=' find returns npos and the
            // whole word is taken.
            const std::string name = a.substr(0, a.find('='));
            const CLI::Option* o = command->get_option_no_throw(name);
            if (!o && command != &top) o = top.get_option_no_throw(name);  // --help, --version
            if (!o) {
                s.at = i;
                s.message = "unknown option '" + name + "'" + (path.empty() ? "" : " for '" + path + "'") +
                            suggestion(name, optionNames(*command));
                break;
            }
            // A value typed as a separate word is skipped; otherwise the "5" of "--timeout 5"
            // would be taken for an unknown command.
            if (o->get_items_expected_min() > 0 && a.find('=') == std::string::npos) ++i;  // its value
            continue;
        }
        if (const CLI::App* sub = commandNamed(*command, a)) {
            command = sub;
            path += (path.empty() ? "" : " ") + sub->get_name();
            continue;
        }
        s.at = i;
        const std::vector<std::string> choices = commandNames(*command);
        if (!choices.empty()) {
            const std::string full = path.empty() ? a : path + " " + a;
            s.message = "unknown command '" + full + "'" + suggestion(a, choices, path);
            // With no near name to offer, the message lists what could have been typed here.
            if (s.message.find("did you mean") == std::string::npos) s.message += " (commands: " + joined(choices) + ")";
        } else {
            s.message = "unexpected argument '" + a + "' for '" + path + "'";
        }
        break;
    }
    // Set even when no stray was found: usageErrorText takes its prefix and its list of commands
    // from them.
    s.command = command;
    s.path = path;
    return s;
}

// Where the option a CLI11 message starts with ("--timeout: …") was typed.
size_t typedAt(const std::string& message, const std::vector<std::string>& args, std::string& option) {
    static const std::regex named(R"(^(--[A-Za-z0-9-]+)[: ])");
    std::smatch m;
    if (!std::regex_search(message, m, named)) return std::string::npos;
    option = m[1];
    // rfind from position 0 is a prefix test, so "--timeout=5" counts as "--timeout" but
    // "--timeouts" does not. The first occurrence wins.
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == option || args[i].rfind(option + "=", 0) == 0) return i;
    return std::string::npos;
}

// CLI11's wording made to say what was expected.
std::string reworded(const std::string& message) {
    static const std::regex range(R"(^(--[A-Za-z0-9-]+): Value (.*) not in range (\S+) to (\S+)$)");
    static const std::regex noFile(R"(^(--[A-Za-z0-9-]+): File does not exist: (.*)$)");
    static const std::regex folder(R"(^(--[A-Za-z0-9-]+): File is actually a directory: (.*)$)");
    static const std::regex convert(R"(^The value (.*) is not an allowed value for (--[A-Za-z0-9-]+)$)");
    static const std::regex convert2(R"(^Could not convert: (--[A-Za-z0-9-]+) = (.*)$)");
    static const std::regex missing(R"(^(--[A-Za-z0-9-]+): \d+ required .* missing$)");
    static const std::regex choice(R"(^(--[A-Za-z0-9-]+): Check (.*) value in \{(.*)\} OR \{.*\} FAILED$)");
    std::smatch m;
    if (std::regex_match(message, m, choice)) {
        // "blink->2,off->0,on->1": the names in the order of their numbers.
        std::vector<std::pair<std::string, std::string>> pairs;
        const std::string list = m[3].str();
        for (size_t at = 0; at < list.size();) {
            const size_t end = std::min(list.find(',', at), list.size());
            const std::string item = list.substr(at, end - at);
            const size_t arrow = item.find("->");
            if (arrow != std::string::npos) pairs.emplace_back(item.substr(arrow + 2), item.substr(0, arrow));
            at = end + 1;
        }
        std::sort(pairs.begin(), pairs.end());
        std::string names;
        for (const auto& [number, name] : pairs) names += (names.empty() ? "" : ", ") + name + " (" + number + ")";
        return m[1].str() + " " + m[2].str() + ": expected one of " + names;
    }
    if (std::regex_match(message, m, range))
        return m[1].str() + " " + m[2].str() + ": expected a whole number from " + m[3].str() + " to " +
               m[4].str();
    if (std::regex_match(message, m, noFile)) return m[1].str() + " " + m[2].str() + ": no such file";
    if (std::regex_match(message, m, folder)) return m[1].str() + " " + m[2].str() + ": is a folder, not a file";
    if (std::regex_match(message, m, convert)) return m[2].str() + " " + m[1].str() + ": expected a number";
    if (std::regex_match(message, m, convert2)) return m[1].str() + " " + m[2].str() + ": expected a number";
    if (std::regex_match(message, m, missing)) return m[1].str() + " needs a value";
    std::string text = message;
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

// Counting a prefix as distance 1 is what lets "disc" find "discover": the plain distance is 4,
// while a four-letter word is allowed (4 + 2) / 3 = 2.
std::string nearestWord(const std::string& word, const std::vector<std::string>& choices) {
    std::string best;
    size_t bestDistance = std::string::npos;
    for (const std::string& c : choices) {
        // A prefix of a longer name ("disc" for "discover") is near.
        const size_t d = c.rfind(word, 0) == 0 && word.size() >= 2 ? 1 : editDistance(word, c);
        // Strictly less, so of equally near choices the one listed first is kept.
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // Near enough: a third of the word's letters wrong, at least one.
    const size_t allowed = std::max<size_t>(1, (word.size() + 2) / 3);
    return bestDistance <= allowed ? best : std::string();
}

std::string usageErrorText(const CLI::App& app, const CLI::Error& error, const std::vector<std::string>& args) {
    const Stray stray = firstStray(app, args);
    const std::string message = error.what();
    std::string option;
    // With a known "--timeout", the words "stauts --timeout x" put the stray at 0 and the option
    // at 1, so the command is reported; in "--timeout x stauts" the option at 0 comes before the
    // stray at 2.
    const size_t errorAt = typedAt(message, args, option);
    // The first fault in typed order: a stray word before the option the
    // error is about, or any stray word when the error names nothing typed.
    if (stray.at != std::string::npos && (errorAt == std::string::npos || stray.at < errorAt))
        return safeText(stray.message);
    const std::string prefix = stray.path.empty() ? "" : stray.path + ": ";
    // CLI11 raises RequiredError for missing options as well, so the text decides whether a
    // command is what is missing.
    if (error.get_name() == "RequiredError" && message.find("subcommand") != std::string::npos) {
        const std::vector<std::string> choices = commandNames(*stray.command);
        return safeText(prefix + "a command is needed (" + joined(choices) + ")");
    }
    return safeText(prefix + reworded(message));
}

}  // namespace kto::cli
