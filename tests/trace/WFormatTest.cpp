// The wide-format helper: the library's format convention rendered by glibc.
#include <gtest/gtest.h>

#include <string>

#include "trace/WFormat.h"

namespace {

using kto::wformat;

TEST(WFormat, ConventionsTable) {
    struct Case {
        std::wstring got, want;
    };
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
    EXPECT_EQ(kto::wformatInto(buf, 8, L"%s", L"0123456789"), 7u);
    EXPECT_EQ(std::wstring(buf), L"0123456");
    EXPECT_EQ(kto::wformatInto(buf, 8, L"%d", 12), 2u);
    EXPECT_EQ(std::wstring(buf), L"12");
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
    EXPECT_EQ(kto::wformatInto(buf, 16, fmt.c_str(), L"!"), 15u);
    EXPECT_EQ(std::wstring(buf), std::wstring(15, L'x'));
    EXPECT_EQ(kto::translateWideFormat(L"%s %hs %ws %S %I64u"), L"%ls %s %ls %s %llu");
}

}  // namespace
