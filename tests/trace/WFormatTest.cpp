// The wide-format helper: the library's format convention rendered by glibc.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "trace/WFormat.h"

namespace {

using kto::wformat;

// The results are computed while the array is built; the loop then compares them and names the
// failing row by its index.
TEST(WFormat, ConventionsTable) {
    struct Case {
        std::wstring got, want;
    };
    // Plain %s takes a wide string here and %hs or %S a narrow one. Short sizes keep the low bits
    // only: 70000 - 65536 = 4464 for %hd and 258 - 256 = 2 for %hhu. A precision cuts a string,
    // while a width only pads it.
    const Case cases[] = {
        {wformat(L"[%s]", L"wide"), L"[wide]"},
        {wformat(L"[%ws]", L"wide"), L"[wide]"},
        {wformat(L"[%ls]", L"wide"), L"[wide]"},
        {wformat(L"[%hs]", "narrow"), L"[narrow]"},
        {wformat(L"[%S]", "narrow"), L"[narrow]"},
        {wformat(L"[%c%hc%C]", L'w', 'n', 'N'), L"[wnN]"},
        {wformat(L"%d|%4d|%-4d|%04d", -7, 42, 42, 42), L"-7|  42|42  |0042"},
        {wformat(L"%x|%08x|%8.8x|%X|%#x", 0xbeefu, 0x1234u, 0xabu, 0xabu, 0x1fu),
         L"beef|00001234|000000ab|AB|0x1f"},
        {wformat(L"%u|%lu|%I64d|%lld|%zu|%I32d", 4000000000u, 7ul, -5ll, 6ll, size_t{8}, 9), L"4000000000|7|-5|6|8|9"},
        {wformat(L"%hd|%hhu", 70000, 258), L"4464|2"},
        {wformat(L"%.3s|%5s|%-5s|", L"abcdef", L"ab", L"ab"), L"abc|   ab|ab   |"},
        {wformat(L"%*d|%.*hs", 5, 1, 2, "xyz"), L"    1|xy"},
        {wformat(L"100%%"), L"100%"},
        // Narrow arguments are UTF-8 whatever the locale.
        {wformat(L"%hs", "gr\xC3\xBC\xC3\x9F"), L"gr\u00FC\u00DF"},
        // A format cut inside a conversion, and %n, print as text.
        {wformat(L"50%"), L"50%"},
        {wformat(L"x%-5"), L"x%-5"},
        {wformat(L"a%nb"), L"a%nb"},
        {wformat(L"%5n!"), L"%5n!"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(WFormat, InvalidNarrowArgumentShowsTheFormat) {
    // A byte sequence that is no UTF-8 cannot be printed; the message keeps
    // its format rather than vanishing.
    EXPECT_EQ(wformat(L"name %hs end", "\xFF\xFE"), L"name %hs end");
}

TEST(WFormat, IntoCutsAndTerminates) {
    wchar_t buf[8];
    // The size counts the terminator and the result does not: 8 places hold 7 digits and the
    // closing null.
    EXPECT_EQ(kto::wformatInto(buf, 8, L"%s", L"0123456789"), 7u);
    EXPECT_EQ(std::wstring(buf), L"0123456");
    EXPECT_EQ(kto::wformatInto(buf, 8, L"%d", 12), 2u);
    EXPECT_EQ(std::wstring(buf), L"12");
    // One place has room for the terminator alone, so the "12" left from before is replaced by an
    // empty string.
    EXPECT_EQ(kto::wformatInto(buf, 1, L"abc"), 0u);
    EXPECT_EQ(buf[0], L'\0');
    EXPECT_EQ(kto::wformatInto(buf, 8, nullptr), 0u);
    EXPECT_EQ(buf[0], L'\0');
}

TEST(WFormat, LongFormatsAndResults) {
    // Longer than the on-stack translation buffer and than the first guess.
    const std::wstring fmt = std::wstring(3000, L'x') + L"%s";
    const std::wstring got = wformat(fmt.c_str(), L"!");
    EXPECT_EQ(got, std::wstring(3000, L'x') + L"!");
    wchar_t buf[16];
    // The cut falls inside the literal text, long before the conversion at its end: 16 places give
    // 15 characters.
    EXPECT_EQ(kto::wformatInto(buf, 16, fmt.c_str(), L"!"), 15u);
    EXPECT_EQ(std::wstring(buf), std::wstring(15, L'x'));
    // In glibc's wide printf %s means narrow and %ls wide, so the string conversions change their
    // spelling, and %I64u becomes %llu.
    EXPECT_EQ(kto::translateWideFormat(L"%s %hs %ws %S %I64u"), L"%ls %s %ls %s %llu");
}

// Formatting into a buffer (the trace line's road) gives what the general
// road gives, character for character, for every kind of conversion.
template <class... Args>
void sameOnBothRoads(const wchar_t* fmt, Args... args) {
    // Every result must fit in 511 characters, or the buffer road would cut it and the two would
    // differ for that reason alone.
    wchar_t buf[512];
    const size_t n = kto::wformatInto(buf, std::size(buf), fmt, args...);
    // Building the string from the returned length checks that number along with the text.
    EXPECT_EQ(std::wstring(buf, n), wformat(fmt, args...)) << "format " << std::wstring(fmt).size() << ": "
                                                            << std::string(fmt, fmt + std::wcslen(fmt));
}

TEST(WFormat, IntoMatchesTheGeneralRoad) {
    sameOnBothRoads(L"Received %d bytes from %hs on adapter %s", 1472, "00:11:22:33:44:55", L"eth0");
    // INT_MIN is the edge case, as its magnitude does not fit in an int.
    sameOnBothRoads(L"%d|%i|%d|%d|%d", 0, -1, INT_MIN, INT_MAX, 7);
    // Zeros go between sign and digits, so %05d of -42 is -0042; with a minus flag the zero flag
    // has no effect. A width below the length, as in %1d of 1234, cuts nothing.
    sameOnBothRoads(L"%5d|%-5d|%05d|%-05d|%1d|%0d", -42, -42, -42, -42, 1234, 9);
    sameOnBothRoads(L"%u|%x|%X|%08X|%02x|%2X", 4294967295u, 0xdeadbeefu, 0xdeadbeefu, 0xabu, 5u, 0x7u);
    sameOnBothRoads(L"%02X-%02X-%02X-%02X-%02X-%02X", 0x00, 0x0A, 0x1B, 0xFF, 0x4b, 0x01);
    sameOnBothRoads(L"%zu|%llu|%lld|%lld|%ld|%lu|%I64d|%I64u|%I32d|%Iu", size_t{0}, ULLONG_MAX, LLONG_MIN, 0ll, -3l,
                    5ul, -9ll, 10ull, -11, size_t{12});
    sameOnBothRoads(L"[%s][%ws][%ls][%hs][%S]", L"w\u00FC\U0001F600", L"x", L"", "ascii", "n");
    sameOnBothRoads(L"[%8s][%-8s][%1s][%8hs][%-8hs]", L"ab", L"ab", L"abc", "cd", "cd");
    sameOnBothRoads(L"[%hs]", "gr\xC3\xBC\xC3\x9F");
    // Invalid UTF-8 must take the same way out on both roads.
    sameOnBothRoads(L"[%hs]", "\xFF bad");
    sameOnBothRoads(L"100%% %c%hc %.2s %*d %+d % d %#x %hd %hhu", L'w', 'n', L"abc", 4, 2, 3, 4, 0x1fu, 70000, 258);
    sameOnBothRoads(L"cut %");
    sameOnBothRoads(L"a%nb");
    // The casts give the nulls the pointer types the conversions expect. The test asks only that
    // both roads agree, not for a particular text.
    sameOnBothRoads(L"%s|%hs", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr));
    sameOnBothRoads(L"no conversions at all");
}

}  // namespace
