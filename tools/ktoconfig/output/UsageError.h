#pragma once
// Usage errors in one style: one line, the first fault in the order the
// user typed it, saying what was expected and, for a misspelt command or
// option, the nearest one the program has.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kto::cli {

// The message (without the "ktoconfig: error: " prefix) for a parse error
// of `app` on `args` (the arguments after the program name).
std::string usageErrorText(const CLI::App& app, const CLI::Error& error, const std::vector<std::string>& args);

// The choice nearest to `word` by edit distance, "" when none is near
// enough to be a likely misspelling.
std::string nearestWord(const std::string& word, const std::vector<std::string>& choices);

}  // namespace kto::cli
