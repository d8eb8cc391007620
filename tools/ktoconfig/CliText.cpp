/*
 * Turns library and controller text into UTF-8 and then into a single line that can be printed to
 * a terminal or log without control characters acting on it.
 */
#include "tools/ktoconfig/CliText.h"

#include "platform/Utf8.h"

namespace kto::cli {

std::string narrow(const std::wstring& text) { return platform::toUtf8(text); }

std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            out.push_back(' ');
        } else if (c < 0x20 || c == 0x7F) {
            out.push_back('?');
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // In UTF-8 these are two bytes, 0xC2 then 0x80 to 0x9F, so one '?' replaces the pair.
            out.push_back('?');  // U+0080..U+009F: C1 controls, CSI among them
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // Trailing blanks go, including those made from a final line end.
    return out;
}

}  // namespace kto::cli
