// What ktoconfig prints from controller texts: one safe line per text, and
// tables whose columns line up however wide their cells are.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/ktoconfig/output/Output.h"

namespace kto::cli {
namespace {

TEST(SafeText, ControlCharactersNeverReachTheTerminal) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"DEMO001", "DEMO001"},
        {"\x1b[2Jgone", "?[2Jgone"},            // an escape sequence from the network
        {"a\r\nb\tc", "a  b c"},                // line ends and tabs become blanks
        {"x\xC2\x9B" "31m", "x?31m"},           // C1 CSI
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // other UTF-8 kept
        {"tag\n", "tag"},
        {std::string("n\0ul", 4), "n?ul"},
        {"\x7f", "?"},
    };
    for (const Case& c : cases) EXPECT_EQ(safeText(c.in), c.out) << c.in;
    EXPECT_EQ(safeText(std::wstring(L"\u00dcber\x1b")), "\xC3\x9C" "ber?");
}

TEST(Table, ColumnsAlignByCharactersNotBytes) {
    Table t({"TAG", "MACS", "ADAPTER"});
    t.add({"\xC3\x9C" "BER", "02:4B", "kto0"});
    t.add({"DEMO001", "02:4B 02:4C", "kto1"});
    t.add({"X\x1b", "", ""});
    std::ostringstream out;
    t.print(out);
    EXPECT_EQ(out.str(),
              "TAG      MACS         ADAPTER\n"
              "-------  -----------  -------\n"
              "\xC3\x9C" "BER     02:4B        kto0\n"
              "DEMO001  02:4B 02:4C  kto1\n"
              "X?\n");
}

}  // namespace
}  // namespace kto::cli
