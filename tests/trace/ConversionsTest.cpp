/*
 * Checks the trace library's string conversions at their edges. Null, empty or unrepresentable
 * input gives an empty result instead of a partial one, and an output parameter loses what it held
 * before.
 */
#include <gtest/gtest.h>

#include "trace/Conversions.h"

namespace {

// The library never sets a locale, so these run in the "C" locale.
TEST(Conversions, NarrowToWide) {
    std::wstring out = L"old";
    NarrowToWide("Controller A1", out);
    EXPECT_EQ(out, L"Controller A1");
    NarrowToWide("", out);
    EXPECT_EQ(out, L"");
    // Filled again so that an empty result proves the call cleared it.
    out = L"old";
    NarrowToWide(nullptr, out);
    EXPECT_EQ(out, L"");
    out = L"old";
    NarrowToWide("caf\xC3\xA9", out);  // not representable in "C"
    EXPECT_EQ(out, L"");
}

TEST(Conversions, WideToNarrow) {
    EXPECT_EQ(WideToNarrow(L"eth0 10.1.2.3"), "eth0 10.1.2.3");
    EXPECT_EQ(WideToNarrow(L""), "");
    EXPECT_EQ(WideToNarrow(L"caf\u00E9"), "");
    EXPECT_EQ(WideToNarrow(L"\u20AC"), "");
}

// Eight bytes give sixteen lower-case digits with leading zeros kept, so 0x01 becomes "01".
TEST(Conversions, BytesToHexString) {
    const uint8_t a[8] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff};
    EXPECT_EQ(BytesToHexString(a), L"00017f80abcdefff");
    const uint8_t z[8] = {};
    EXPECT_EQ(BytesToHexString(z), L"0000000000000000");
    EXPECT_EQ(BytesToHexString(nullptr), L"");
}

}  // namespace
