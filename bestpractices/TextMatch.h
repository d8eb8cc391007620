#pragma once
#include <cwctype>
#include <string_view>

// Document texts match hosts, platforms and ids without regard to letter case.
inline bool sameIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x == y) continue;
        if (x < 0x80 && y < 0x80) {  // the usual case, without a library call
            if (x >= L'A' && x <= L'Z') x += L'a' - L'A';
            if (y >= L'A' && y <= L'Z') y += L'a' - L'A';
            if (x != y) return false;
            continue;
        }
        if (std::towlower(static_cast<wint_t>(x)) != std::towlower(static_cast<wint_t>(y))) return false;
    }
    return true;
}
