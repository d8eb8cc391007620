#include "trace/WFormat.h"

#include <cwchar>
#include <vector>

namespace kto {

namespace {
bool isFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
}  // namespace

std::wstring translateWideFormat(const wchar_t* fmt) {
    std::wstring out;
    if (!fmt) return out;
    for (const wchar_t* p = fmt; *p;) {
        if (*p != L'%') { out += *p++; continue; }
        out += *p++;
        if (*p == L'%') { out += *p++; continue; }
        while (isFlag(*p)) out += *p++;
        if (*p == L'*') out += *p++;
        while (isDigit(*p)) out += *p++;
        if (*p == L'.') {
            out += *p++;
            if (*p == L'*') out += *p++;
            while (isDigit(*p)) out += *p++;
        }
        // Length modifier in the source convention.
        enum class Width { Default, Narrow, Wide } textWidth = Width::Default;
        std::wstring length;
        if (p[0] == L'h' && p[1] == L'h') { length = L"hh"; p += 2; }
        else if (*p == L'h') { textWidth = Width::Narrow; length = L"h"; ++p; }
        else if (*p == L'w') { textWidth = Width::Wide; ++p; }
        else if (p[0] == L'l' && p[1] == L'l') { length = L"ll"; p += 2; }
        else if (*p == L'l') { textWidth = Width::Wide; length = L"l"; ++p; }
        else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') { length = L"ll"; p += 3; }
        else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') { p += 3; }
        else if (*p == L'I' || *p == L'z') { length = L"z"; ++p; }
        else if (*p == L'j' || *p == L't' || *p == L'L') { length = *p; ++p; }
        wchar_t conv = *p;
        if (!conv) break;
        ++p;
        switch (conv) {
            case L's': out += (textWidth == Width::Narrow) ? L"s" : L"ls"; break;
            case L'S': out += (textWidth == Width::Wide) ? L"ls" : L"s"; break;
            case L'c': out += (textWidth == Width::Narrow) ? L"c" : L"lc"; break;
            case L'C': out += (textWidth == Width::Wide) ? L"lc" : L"c"; break;
            default: out += length; out += conv; break;
        }
    }
    return out;
}

size_t vwformatInto(wchar_t* buf, size_t cap, const wchar_t* fmt, va_list args) {
    if (!buf || cap == 0) return 0;
    buf[0] = L'\0';
    if (!fmt) return 0;
    const std::wstring translated = translateWideFormat(fmt);
    va_list copy;
    va_copy(copy, args);
    int n = std::vswprintf(buf, cap, translated.c_str(), copy);
    va_end(copy);
    if (n >= 0) return static_cast<size_t>(n);
    // vswprintf fails when the output does not fit: format in full, then cut.
    std::wstring full = vwformat(fmt, args);
    size_t keep = full.size() < cap - 1 ? full.size() : cap - 1;
    wmemcpy(buf, full.data(), keep);
    buf[keep] = L'\0';
    return keep;
}

size_t wformatInto(wchar_t* buf, size_t cap, const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    size_t n = vwformatInto(buf, cap, fmt, args);
    va_end(args);
    return n;
}

std::wstring vwformat(const wchar_t* fmt, va_list args) {
    if (!fmt) return {};
    const std::wstring translated = translateWideFormat(fmt);
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), translated.c_str(), copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buf.size()) return std::wstring(buf.data(), n);
        // glibc gives -1 both for "too small" and for an encoding error; stop
        // growing at a bound so a bad argument cannot loop for ever.
        if (buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 4);
    }
}

std::wstring wformat(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::wstring s = vwformat(fmt, args);
    va_end(args);
    return s;
}

}  // namespace kto
