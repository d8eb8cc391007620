/*
 * Converts text between UTF-16 and 32-bit wide characters, putting U+FFFD in place of what has no
 * valid form instead of failing. Both directions use the same surrogate arithmetic, so well-formed
 * text survives a round trip.
 */
#include "bindings/Utf16.h"

namespace kto::bind {
namespace {
constexpr bool isHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool isLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

size_t utf16Length(const char16_t* s) {
    return std::char_traits<char16_t>::length(s);
}

std::wstring utf16ToWide(std::u16string_view in) {
    std::wstring out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t u = in[i];
        if (isHigh(u) && i + 1 < in.size() && isLow(in[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra ++i then steps
            // over the low half already used.
            out.push_back(static_cast<wchar_t>(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00)));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            out.push_back(L'\uFFFD');
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::u16string wideToUtf16(std::wstring_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (wchar_t wc : in) {
        char32_t cp = static_cast<char32_t>(wc);
        if (isHigh(cp) || isLow(cp) || cp > 0x10FFFF) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose low ten bits 0x200
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace kto::bind
