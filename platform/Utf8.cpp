/*
 * Converts wide text to UTF-8 and back without consulting the locale. Both encoding functions
 * share one code point encoder and differ in where the bytes go: a growing string, or a caller's
 * buffer that may prove too small. Decoding checks each sequence itself and resumes after a bad
 * one, so malformed input costs replacement characters but never stops the conversion.
 */
#include "platform/Utf8.h"

namespace kto::platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point into out[0..3]; returns the byte count.
size_t encode(char32_t c, char* out) {
    // Replaced before the length is chosen, so a surrogate or an out-of-range value always takes
    // the three-byte branch.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}
}  // namespace

size_t toUtf8Into(std::wstring_view text, char* out, size_t cap) {
    size_t n = 0;
    // ASCII runs, the common case, without a check per byte.
    const size_t run = text.size() < cap ? text.size() : cap;
    const wchar_t* in = text.data();
    for (; n + 8 <= run; n += 8) {
        char32_t any = 0;
        for (size_t i = 0; i < 8; ++i) any |= static_cast<char32_t>(in[n + i]);
        // The block holds a non-ASCII character; the loop below still copies the ASCII ones before
        // it.
        if (any >= 0x80) break;
        for (size_t i = 0; i < 8; ++i) out[n + i] = static_cast<char>(in[n + i]);
    }
    while (n < run && static_cast<char32_t>(in[n]) < 0x80) {
        out[n] = static_cast<char>(in[n]);
        ++n;
    }
    // So far each character made one byte, so n is also the count of input consumed. From here it
    // counts output only.
    for (wchar_t w : text.substr(n)) {
        const char32_t c = static_cast<char32_t>(w);
        if (c < 0x80) {  // the common case, one byte
            if (n >= cap) return kNoFit;
            out[n++] = static_cast<char>(c);
            continue;
        }
        char tmp[4];
        const size_t k = encode(c, tmp);
        // Checked before copying, so a sequence is never cut in half at the end of the buffer.
        if (cap - n < k) return kNoFit;
        for (size_t i = 0; i < k; ++i) out[n++] = tmp[i];
    }
    return n;
}

std::string toUtf8(std::wstring_view text) {
    std::string s;
    s.reserve(text.size());
    char tmp[4];
    for (wchar_t w : text) s.append(tmp, encode(static_cast<char32_t>(w), tmp));
    return s;
}

std::wstring fromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++p;
            continue;
        }
        size_t len;
        char32_t c, min;
        // min is the smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is
        // rejected as overlong.
        if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
        else { out += static_cast<wchar_t>(kReplacement); ++p; continue; }
        size_t i = 1;
        for (; i < len && p + i < end && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3F);
        if (i < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Malformed: replace what was consumed (at least one byte) and resync.
            out += static_cast<wchar_t>(kReplacement);
            // i stops at the first byte that is no continuation, so in E2 82 41 two bytes become
            // one U+FFFD and the 41 is still read as 'A'.
            p += i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        p += len;
    }
    return out;
}

}  // namespace kto::platform
