// What ktoconfig prints from controller texts: one safe line per text, and
// tables whose columns line up however wide their cells are.
#include <gtest/gtest.h>

#include <functional>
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

// What a listing may say differently to people and to scripts: an absent
// value (no key, "-"), a cell's own text beside its value, columns of one
// form only, and a list per row (its lines under the row's cells).
TEST(Listing, OptionalKeysOwnTextsAndNestedListsStayOneDescription) {
    using Cell = Listing::Cell;
    struct Case {
        const char* what;
        std::function<Listing()> make;
        const char* json;
        const char* table;
    };
    const Listing::Nested disks{"disks", {{"POS", "position"}, {"STATUS", "status"}}};
    const Case cases[] = {
        {"an absent value has no key and reads - (or its own text)",
         [] {
             Listing l({{"TAG", "tag"}, {"LIGHT", "light"}, {"NOTE", "note"}});
             l.add({"A", Cell::absent(), Cell::absent("")});
             l.add({"B", "on", "lit"});
             return l;
         },
         R"([{"tag":"A"},{"tag":"B","light":"on","note":"lit"}])",
         "TAG  LIGHT  NOTE\n---  -----  ----\nA    -\nB    on     lit\n"},
        {"a number in the JSON, its word in the table",
         [] {
             Listing l(std::vector<Listing::Column>{{"STATE", "state"}});
             l.add({Cell::shown(2, "2 (blink)")});
             return l;
         },
         R"([{"state":2}])", "STATE\n---------\n2 (blink)\n"},
        {"an empty text stays empty in the JSON and reads - (or its own text)",
         [] {
             Listing l({{"KEY", "key"}, {"TARGET", "target"}});
             l.add({Cell::textOr("", "no key"), Cell::textOr("")});
             l.add({Cell::textOr("SHA256:x", "no key"), Cell::textOr("iqn.x")});
             return l;
         },
         R"([{"key":"","target":""},{"key":"SHA256:x","target":"iqn.x"}])",
         "KEY       TARGET\n--------  ------\nno key    -\nSHA256:x  iqn.x\n"},
        {"a key of the JSON only and a column of the table only",
         [] {
             Listing l({{"TAG", "tag"}, {"", "code"}, {"RESULT", ""}});
             l.add({"A", 0, "ok"});
             return l;
         },
         R"([{"tag":"A","code":0}])", "TAG  RESULT\n---  ------\nA    ok\n"},
        {"a list per row: the row's cells on its first line, an empty list said once",
         [&disks] {
             Listing l(std::vector<Listing::Column>{{"CONTROLLER", "serial"}}, disks);
             Listing list = l.inner();
             list.add({0, 0});
             list.add({1, 3});
             l.add({"SN-A"}, std::move(list));
             l.add({"SN-B"}, l.inner(), "failed: no answer");
             return l;
         },
         R"([{"serial":"SN-A","disks":[{"position":0,"status":0},{"position":1,"status":3}]},
             {"serial":"SN-B","disks":[]}])",
         "CONTROLLER  POS  STATUS\n----------  ---  -----------------\nSN-A        0    0\n            1    3\n"
         "SN-B        -    failed: no answer\n"},
        {"a list per row with the row's cells on each line",
         [&disks] {
             Listing::Nested repeated = disks;
             repeated.repeatOuter = true;
             Listing l(std::vector<Listing::Column>{{"CONTROLLER", "serial"}}, repeated);
             Listing list = l.inner();
             list.add({0, 0});
             list.add({1, 3});
             l.add({"SN-A"}, std::move(list));
             return l;
         },
         R"([{"serial":"SN-A","disks":[{"position":0,"status":0},{"position":1,"status":3}]}])",
         "CONTROLLER  POS  STATUS\n----------  ---  ------\nSN-A        0    0\nSN-A        1    3\n"},
    };
    for (const Case& c : cases) {
        const Listing l = c.make();
        EXPECT_EQ(l.json(), nlohmann::json::parse(c.json)) << c.what;
        std::ostringstream out;
        l.table().print(out);
        EXPECT_EQ(out.str(), c.table) << c.what;
    }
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
