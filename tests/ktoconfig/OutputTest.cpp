// What ktoconfig prints from controller texts: one safe line per text, and
// tables whose columns line up however wide their cells are.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/ktoconfig/output/Listing.h"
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

// The library's texts as the reason of one error line: the code left to
// the line's end (said once), no parentheses inside parentheses.
TEST(LibraryReason, TheCodeOnceAndNoNestedParentheses) {
    struct Case {
        std::string in;
        int32_t code;
        std::string out;
    };
    const Case cases[] = {
        {"Login target failed: (0xefff0029) The target was not found. (target iqn.x:t is not known)",
         static_cast<int32_t>(0xEFFF0029u), "Login target failed: The target was not found: target iqn.x:t is not known"},
        {"Connection failed. (no answer from 198.51.100.7:3260) (code 0xEFFF0003)", static_cast<int32_t>(0xEFFF0003u),
         "Connection failed: no answer from 198.51.100.7:3260"},
        {"Login target failed: (0x80070426) The service has not been started.", static_cast<int32_t>(0x80070426u),
         "Login target failed: The service has not been started"},
        {"Invalid IP[300.1.1.1] for Controller SN-A.", 1023, "Invalid IP[300.1.1.1] for Controller SN-A"},
        {"PacketCapture library intialization failed.", 1003, "PacketCapture library initialization failed"},
        // Another number that merely starts like the code stays.
        {"status 0x80070426 seen", static_cast<int32_t>(0x8007u), "status 0x80070426 seen"},
        {"adapter (eth0) is down", 1004, "adapter (eth0) is down"},
    };
    for (const Case& c : cases) EXPECT_EQ(libraryReason(c.in, c.code), c.out) << c.in;
}

// One description makes both forms: each JSON key under its column, values
// keeping their type there and shown as text in the table.
TEST(Listing, TableAndJsonComeFromOneDescription) {
    Listing listing({{"ADDRESS", "address"}, {"PORT", "port"}});
    listing.add({"203.0.113.20", 3260});
    listing.add({"[fd00::20]", 3262});
    EXPECT_EQ(listing.json(), nlohmann::json::parse(R"([{"address":"203.0.113.20","port":3260},
                                                        {"address":"[fd00::20]","port":3262}])"));
    std::ostringstream out;
    listing.table().print(out);
    EXPECT_EQ(out.str(), "ADDRESS       PORT\n------------  ----\n203.0.113.20  3260\n[fd00::20]    3262\n");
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
