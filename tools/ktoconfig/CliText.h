#pragma once
#include <string>

namespace kto::cli {

// UTF-8 form of a library text.
std::string narrow(const std::wstring& text);
// A text from a controller or the library made safe for one line of a
// terminal or log: line ends and tabs become blanks, other control
// characters (escape sequences included) become '?'.
std::string oneLine(const std::string& text);
inline std::string oneLine(const std::wstring& text) { return oneLine(narrow(text)); }

}  // namespace kto::cli
