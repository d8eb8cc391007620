#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the host component reads a best practice's fields: the text rules,
// free of any host access so each can be tested on its own. What the fields
// mean as a whole is written down beside the example document
// (bestpractices/examples/README.md).
namespace kto::com::rules {

enum class DataType { string, istring, integer, boolean };

// "string", "istring", "integer", "boolean" in any letter case; an empty
// text is `fallback`; anything else is no type.
std::optional<DataType> parseDataType(std::wstring_view text, DataType fallback);

// A parameter split into arguments on spaces (runs of spaces count as one).
std::vector<std::string> splitArguments(std::string_view param);
// Every "{value}" in each argument replaced by `value`; never re-split.
std::vector<std::string> substituteValue(std::vector<std::string> args, std::string_view value);

// The value for `key` in a program's output: with an empty key the whole
// output trimmed; otherwise the rest of the first line that (after leading
// blanks) starts with the key followed by "=", ":" or a blank, trimmed.
std::optional<std::wstring> valueByKey(std::wstring_view output, std::wstring_view key);

// Blanks (spaces, tabs, line ends) removed from both ends.
std::wstring_view trim(std::wstring_view text);

// Decimal integer with an optional sign, nothing else.
std::optional<long long> parseInteger(std::wstring_view text);
// true/yes/on/1/enabled/active and false/no/off/0/disabled/inactive, any case.
std::optional<bool> parseBoolean(std::wstring_view text);

// Whether `current` meets `acceptable` under `type`: string exact, istring
// ignoring case, integer equal to N or within A-B (inclusive), boolean the
// same truth. An acceptable or current value that does not read as its
// type is an error (nullopt, `error` says why): nothing was measured. An
// empty current value (a setting not made) is not acceptable.
std::optional<bool> accepts(DataType type, std::wstring_view acceptable, std::wstring_view current,
                            std::wstring& error);

}  // namespace kto::com::rules
