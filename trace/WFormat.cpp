#include "trace/WFormat.h"

#include <locale.h>

#include <cerrno>
#include <cstddef>
#include <cwchar>
#include <type_traits>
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

// The conversions trace lines use, rendered directly: glibc's wide printf
// costs a locale switch and a stream set-up per call, a large share of a
// line. Anything else (precision, '*', '+', ' ', '#', h/hh numbers, %c,
// null or non-ASCII narrow text, output that does not fit) is left to
// glibc; the caller then formats from a fresh copy of the arguments, so the
// result is the same either way.
struct Direct {
    wchar_t* buf;
    size_t cap;  // terminator included
    size_t n = 0;
    bool room(size_t k) const { return n + k < cap; }
    void pad(size_t k) {
        while (k--) buf[n++] = L' ';
    }
};

// Digits last first; a constant base lets the compiler divide by multiplying.
template <unsigned Base>
size_t digitsOf(unsigned long long v, bool upper, wchar_t* digits) {
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    size_t k = 0;
    do {
        digits[k++] = set[v % Base];
        v /= Base;
    } while (v);
    return k;
}

bool directNumber(Direct& out, unsigned long long magnitude, bool negative, int base, bool upper, size_t width,
                  bool left, bool zero) {
    wchar_t digits[24];
    size_t k = base == 16 ? digitsOf<16>(magnitude, upper, digits) : digitsOf<10>(magnitude, upper, digits);
    const size_t len = k + (negative ? 1 : 0);
    const size_t total = width > len ? width : len;
    if (!out.room(total)) return false;
    if (!left && !zero) out.pad(total - len);
    if (negative) out.buf[out.n++] = L'-';
    if (!left && zero)
        for (size_t i = len; i < total; ++i) out.buf[out.n++] = L'0';
    while (k) out.buf[out.n++] = digits[--k];
    if (left) out.pad(total - len);
    return true;
}

template <class CharT>
bool directText(Direct& out, const CharT* text, size_t width, bool left) {
    if (!text) return false;
    size_t len = 0;
    if constexpr (sizeof(CharT) == 1) {
        for (const CharT* p = text; *p; ++p, ++len)
            if (static_cast<unsigned char>(*p) >= 0x80) return false;  // multibyte: glibc decodes it
    } else {
        len = std::wcslen(text);
    }
    const size_t total = width > len ? width : len;
    if (!out.room(total)) return false;
    if (!left) out.pad(total - len);
    if constexpr (sizeof(CharT) == 1) {
        for (size_t i = 0; i < len; ++i) out.buf[out.n + i] = static_cast<wchar_t>(text[i]);
    } else {
        std::wmemcpy(out.buf + out.n, text, len);
    }
    out.n += len;
    if (left) out.pad(total - len);
    return true;
}

bool formatDirect(wchar_t* buf, size_t cap, const wchar_t* fmt, va_list args, size_t& written) {
    Direct out{buf, cap};
    for (const wchar_t* p = fmt; *p;) {
        if (*p != L'%') {
            // A run of plain text up to the next conversion, copied whole.
            const wchar_t* end = p;
            while (*end && *end != L'%') ++end;
            const size_t k = static_cast<size_t>(end - p);
            if (!out.room(k)) return false;
            std::wmemcpy(out.buf + out.n, p, k);
            out.n += k;
            p = end;
            continue;
        }
        ++p;
        if (*p == L'%') {
            if (!out.room(1)) return false;
            out.buf[out.n++] = L'%';
            ++p;
            continue;
        }
        bool left = false, zero = false;
        for (;; ++p) {
            if (*p == L'-') left = true;
            else if (*p == L'0') zero = true;
            else break;
        }
        size_t width = 0;
        while (isDigit(*p)) width = width * 10 + static_cast<size_t>(*p++ - L'0');
        if (width > 256) return false;
        enum class Size { Int, Long, LongLong, SizeT } size = Size::Int;
        enum class Text { Default, Narrow, Wide } text = Text::Default;
        if (*p == L'h' && p[1] != L'h') { text = Text::Narrow; ++p; }
        else if (*p == L'w') { text = Text::Wide; ++p; }
        else if (p[0] == L'l' && p[1] == L'l') { size = Size::LongLong; p += 2; }
        else if (*p == L'l') { size = Size::Long; text = Text::Wide; ++p; }
        else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') { size = Size::LongLong; p += 3; }
        else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') { p += 3; }
        else if (*p == L'I' || *p == L'z') { size = Size::SizeT; ++p; }
        const wchar_t conv = *p++;
        switch (conv) {
            case L'd':
            case L'i': {
                if (text == Text::Narrow) return false;  // %hd: a short
                long long v = size == Size::Int        ? va_arg(args, int)
                              : size == Size::Long     ? va_arg(args, long)
                              : size == Size::LongLong ? va_arg(args, long long)
                                                       : static_cast<long long>(va_arg(args, ptrdiff_t));
                const bool negative = v < 0;
                const unsigned long long m =
                    negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                if (!directNumber(out, m, negative, 10, false, width, left, zero)) return false;
                break;
            }
            case L'u':
            case L'x':
            case L'X': {
                if (text == Text::Narrow) return false;
                const unsigned long long v = size == Size::Int        ? va_arg(args, unsigned)
                                             : size == Size::Long     ? va_arg(args, unsigned long)
                                             : size == Size::LongLong ? va_arg(args, unsigned long long)
                                                                      : va_arg(args, size_t);
                if (!directNumber(out, v, false, conv == L'u' ? 10 : 16, conv == L'X', width, left, zero))
                    return false;
                break;
            }
            case L's':
                if (zero || size == Size::LongLong || size == Size::SizeT) return false;
                if (text == Text::Narrow ? !directText(out, va_arg(args, const char*), width, left)
                                         : !directText(out, va_arg(args, const wchar_t*), width, left))
                    return false;
                break;
            case L'S':
                if (zero || size != Size::Int || text != Text::Default) return false;
                if (!directText(out, va_arg(args, const char*), width, left)) return false;
                break;
            default: return false;
        }
    }
    out.buf[out.n] = L'\0';
    written = out.n;
    return true;
}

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
    {
        va_list copy;
        va_copy(copy, args);
        size_t written = 0;
        const bool done = formatDirect(buf, cap, fmt, copy, written);
        va_end(copy);
        if (done) return written;
    }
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
