#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

// Wide printf with one convention for every message and trace line of the
// library: in a wide format, %s and %ws take wide text, %hs and %S take
// narrow text, %c/%wc a wide character, %hc/%C a narrow one. glibc's wide
// printf reads %s as narrow and rejects %ws, so formats are translated first.
namespace kto {

// Translates a format of the convention above into glibc's wide printf form.
std::wstring translateWideFormat(const wchar_t* fmt);

// Formats into buf (capacity cap, terminator included). Returns the number of
// characters written; output that does not fit is cut, and buf is always
// terminated (cap > 0).
size_t vwformatInto(wchar_t* buf, size_t cap, const wchar_t* fmt, va_list args);
size_t wformatInto(wchar_t* buf, size_t cap, const wchar_t* fmt, ...);

std::wstring vwformat(const wchar_t* fmt, va_list args);
std::wstring wformat(const wchar_t* fmt, ...);

}  // namespace kto
