#include "trace/WFormat.h"

#include <locale.h>

#include <cerrno>
#include <cwchar>
#include <vector>

namespace kto {

namespace {
bool isFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Appends to a bounded buffer; remembers when it ran out of room.
struct Out {
    wchar_t* buf;
    size_t cap;  // terminator included
    size_t n = 0;
    bool overflow = false;
    void put(wchar_t c) {
        if (n + 1 < cap) buf[n++] = c;
        else overflow = true;
    }
    void put(const wchar_t* s) {
        while (*s) put(*s++);
    }
};

// Translates the library's format convention into glibc's wide printf form.
void translate(const wchar_t* fmt, Out& out) {
    for (const wchar_t* p = fmt; *p;) {
        if (*p != L'%') { out.put(*p++); continue; }
        const wchar_t* start = p;
        const size_t saved = out.n;
        out.put(*p++);
        if (*p == L'%') { out.put(*p++); continue; }
        while (isFlag(*p)) out.put(*p++);
        if (*p == L'*') out.put(*p++);
        while (isDigit(*p)) out.put(*p++);
        if (*p == L'.') {
            out.put(*p++);
            if (*p == L'*') out.put(*p++);
            while (isDigit(*p)) out.put(*p++);
        }
        enum class Width { Default, Narrow, Wide } textWidth = Width::Default;
        const wchar_t* length = L"";
        if (p[0] == L'h' && p[1] == L'h') { length = L"hh"; p += 2; }
        else if (*p == L'h') { textWidth = Width::Narrow; length = L"h"; ++p; }
        else if (*p == L'w') { textWidth = Width::Wide; ++p; }
        else if (p[0] == L'l' && p[1] == L'l') { length = L"ll"; p += 2; }
        else if (*p == L'l') { textWidth = Width::Wide; length = L"l"; ++p; }
        else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') { length = L"ll"; p += 3; }
        else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') { p += 3; }
        else if (*p == L'I' || *p == L'z') { length = L"z"; ++p; }
        else if (*p == L'j' || *p == L't' || *p == L'L') {
            static const wchar_t j[] = L"j", t[] = L"t", L_[] = L"L";
            length = *p == L'j' ? j : *p == L't' ? t : L_;
            ++p;
        }
        const wchar_t conv = *p;
        if (!conv || conv == L'n') {
            // A format cut inside a conversion prints as text (a lone '%'
            // would fail the whole message); %n never writes through an
            // argument and prints as "%n".
            out.n = saved;
            out.put(L"%%");
            for (const wchar_t* q = start + 1; q < p; ++q) out.put(*q);
            if (conv) out.put(*p++);
            continue;
        }
        ++p;
        switch (conv) {
            case L's': out.put(textWidth == Width::Narrow ? L"s" : L"ls"); break;
            case L'S': out.put(textWidth == Width::Wide ? L"ls" : L"s"); break;
            case L'c': out.put(textWidth == Width::Narrow ? L"c" : L"lc"); break;
            case L'C': out.put(textWidth == Width::Wide ? L"lc" : L"c"); break;
            default: out.put(length); out.put(conv); break;
        }
    }
}

// Narrow text arguments are UTF-8 whatever locale the host program chose.
locale_t utf8Locale() {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// vswprintf under the UTF-8 character type. Returns the count, or -1 with
// errno EILSEQ for an argument that is no valid text, or -1 when out of room.
int formatUtf8(wchar_t* buf, size_t cap, const wchar_t* fmt, va_list args) {
    const locale_t loc = utf8Locale();
    const locale_t old = loc ? ::uselocale(loc) : static_cast<locale_t>(nullptr);
    va_list copy;
    va_copy(copy, args);
    errno = 0;
    const int n = std::vswprintf(buf, cap, fmt, copy);
    const int err = errno;
    va_end(copy);
    if (loc) ::uselocale(old);
    errno = err;
    return n;
}

constexpr size_t kStackFormat = 512;
}  // namespace

std::wstring translateWideFormat(const wchar_t* fmt) {
    if (!fmt) return {};
    std::wstring out;
    size_t cap = kStackFormat;
    for (;;) {
        out.assign(cap, L'\0');
        Out o{out.data(), cap};
        translate(fmt, o);
        if (!o.overflow) {
            out.resize(o.n);
            return out;
        }
        cap *= 4;
    }
}

size_t vwformatInto(wchar_t* buf, size_t cap, const wchar_t* fmt, va_list args) {
    if (!buf || cap == 0) return 0;
    buf[0] = L'\0';
    if (!fmt) return 0;
    // Translate on the stack: a trace line must not allocate.
    wchar_t local[kStackFormat];
    Out o{local, kStackFormat};
    translate(fmt, o);
    std::wstring heap;
    const wchar_t* translated = local;
    if (o.overflow) {
        heap = translateWideFormat(fmt);
        translated = heap.c_str();
    } else {
        local[o.n] = L'\0';
    }
    const int n = formatUtf8(buf, cap, translated, args);
    if (n >= 0) return static_cast<size_t>(n);
    // Out of room (or a bad argument): format in full, then cut.
    std::wstring full = vwformat(fmt, args);
    const size_t keep = full.size() < cap - 1 ? full.size() : cap - 1;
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
        const int n = formatUtf8(buf.data(), buf.size(), translated.c_str(), args);
        if (n >= 0 && static_cast<size_t>(n) < buf.size()) return std::wstring(buf.data(), n);
        // An argument that is no valid text fails at any size: show the
        // format itself rather than nothing. Stop growing at a bound too.
        if ((n < 0 && errno == EILSEQ) || buf.size() >= (1u << 20)) return fmt;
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
