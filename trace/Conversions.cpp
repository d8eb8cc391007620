/*
 * Converts text between multibyte and wide form in two passes, one to count and one to fill, and
 * renders eight bytes as hex.
 */
#include "trace/Conversions.h"

#include <cstdlib>
#include <cwchar>
#include <vector>

void NarrowToWide(const char* in, std::wstring& out) {
    out.clear();
    if (!in) return;
    std::mbstate_t st{};
    const char* src = in;
    const size_t n = std::mbsrtowcs(nullptr, &src, 0, &st);
    if (n == static_cast<size_t>(-1)) return;
    std::wstring w(n, L'\0');
    st = std::mbstate_t{};
    src = in;
    // The limit n + 1 lets the call reach the terminator, which it writes over the string's own.
    if (std::mbsrtowcs(w.data(), &src, n + 1, &st) != n) return;
    out = std::move(w);
}

std::string WideToNarrow(const std::wstring& in) {
    // Measured first, so a multibyte locale's longer result is never cut.
    std::mbstate_t st{};
    // Conversion stops at the first null character, so anything after an embedded one is dropped.
    const wchar_t* src = in.c_str();
    const size_t n = std::wcsrtombs(nullptr, &src, 0, &st);
    if (n == static_cast<size_t>(-1)) return {};
    std::string s(n, '\0');
    st = std::mbstate_t{};
    src = in.c_str();
    if (std::wcsrtombs(s.data(), &src, n + 1, &st) != n) return {};
    return s;
}

std::wstring BytesToHexString(const uint8_t* bytes) {
    static const wchar_t digits[] = L"0123456789abcdef";
    if (!bytes) return {};
    std::wstring s(16, L'0');
    for (int i = 0; i < 8; ++i) {
        // High half first: 0xA3 becomes "a3".
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return s;
}
