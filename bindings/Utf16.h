#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Text crosses the managed boundary as UTF-16; inside, wide text is UTF-32
// (wchar_t is 32-bit here). These are the only conversions between the two.
namespace kto::bind {

static_assert(sizeof(wchar_t) == 4, "the boundary assumes a 32-bit wchar_t");

// Decodes UTF-16 (surrogate pairs joined). An unpaired surrogate becomes
// U+FFFD, so a text argument is never refused for its encoding.
std::wstring utf16ToWide(std::u16string_view in);

// Encodes wide text as UTF-16, characters outside the BMP as surrogate pairs.
// A value that is no Unicode scalar (a surrogate, or above U+10FFFF) becomes
// U+FFFD so that the managed side never receives malformed text.
std::u16string wideToUtf16(std::wstring_view in);

// Length of a null-terminated UTF-16 string.
size_t utf16Length(const char16_t* s);

}  // namespace kto::bind
