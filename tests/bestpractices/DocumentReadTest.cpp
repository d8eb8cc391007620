// Reading the best-practice document: every field from its element or
// attribute, the forward walk, the list readers and the load failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "bestpractices/BestPracticesXML.h"
#include "tests/bestpractices/DocumentFiles.h"

using kto::test::DocumentDir;
using kto::test::wide;

namespace {

// Puts the entries under host/bestpracticelist, the path the walk starts from, so a case spells
// out only its own elements.
std::string inList(const std::string& entries) {
    return "<?xml version=\"1.0\"?><host><bestpracticelist>" + entries + "</bestpracticelist></host>";
}

// One row of the mapping table. The name becomes the tail of the generated test's name, so it has
// to be unique and hold only letters, digits and underscores.
struct MapCase {
    const char* name;
    std::string xml;  // one best-practice element
    BestPracticeFields fields;
    bool needsChange;
};

// The record kFullElement must produce; the two have to be changed together. The fileentry and the
// type and key of setinfo have no counterpart here, so their text must not turn up in a field.
BestPracticeFields full() {
    BestPracticeFields f;
    f.platform = L"Linux";
    f.os = L"12";
    f.caption = L"Keepalive";
    f.description = L"TCP keepalive";
    f.sourceType = L"command";
    f.sourceDataType = L"integer";
    f.registryRoot = L"HKLM";
    f.registrySource = L"Software\\K";
    f.registryKey = L"V";
    f.sourceCommand = L"/sbin/sysctl";
    f.sourceCommandParam = L"-n net.ipv4.tcp_keepalive_time";
    f.sourceCommandKey = L"k";
    f.acceptableValueDataType = L"integer";
    f.acceptableValue = L"1-300";
    f.requiredValue = L"120";
    f.setCommand = L"/sbin/sysctl";
    f.setCommandParam = L"-w net.ipv4.tcp_keepalive_time={value}";
    f.severity = L"High";
    f.localeId = L"1033";
    f.originalValue = L"7200";
    return f;
}

// Both commandentry elements name the same command, so param and key are what tell the source
// command from the set command. A swap would show as -w in sourceCommandParam or "unused" in
// sourceCommandKey.
const std::string kFullElement =
    "<bp platform=\"Linux\" os=\"12\"><caption>Keepalive</caption><description>TCP keepalive</description>"
    "<sourceinfo type=\"command\" datatype=\"integer\">"
    "<registryentry root=\"HKLM\" source=\"Software\\K\" key=\"V\"/>"
    "<commandentry command=\"/sbin/sysctl\" param=\"-n net.ipv4.tcp_keepalive_time\" key=\"k\"/>"
    "<fileentry filename=\"/etc/x\" key=\"y\"/></sourceinfo>"
    "<acceptablevalue datatype=\"integer\">1-300</acceptablevalue><requiredvalue>120</requiredvalue>"
    "<setinfo type=\"t\"><commandentry command=\"/sbin/sysctl\" param=\"-w net.ipv4.tcp_keepalive_time={value}\" "
    "key=\"unused\"/></setinfo>"
    "<severity>High</severity><localeid>1033</localeid><originalvalue>7200</originalvalue>"
    "<needschange>true</needschange></bp>";

std::vector<MapCase> mapCases() {
    std::vector<MapCase> cases;
    cases.push_back({"every_field", kFullElement, full(), true});
    {
        BestPracticeFields f;
        f.caption = L"Only a caption";
        cases.push_back({"no_sourceinfo_reads_empty", "<x><caption>Only a caption</caption></x>", f, false});
    }
    cases.push_back({"every_child_missing", "<x/>", BestPracticeFields{}, false});
    {
        BestPracticeFields f;
        // CDATA content arrives as it stands: the bracketed word in acceptablevalue stays text and
        // does not become a child element.
        f.caption = L"a < b & c";
        f.acceptableValue = L"<raw>";
        cases.push_back({"cdata_is_text",
                         "<x><caption><![CDATA[a < b & c]]></caption>"
                         "<acceptablevalue><![CDATA[<raw>]]></acceptablevalue></x>",
                         f, false});
    }
    {
        // The repeats carry different values, so reading the last one would show: caption
        // "second", type "command", command "/bin/two" and needschange true. The expected false
        // comes from the first needschange.
        BestPracticeFields f;
        f.caption = L"first";
        f.sourceType = L"registry";
        f.sourceCommand = L"/bin/one";
        cases.push_back({"first_occurrence_counts",
                         "<x><caption>first</caption><caption>second</caption>"
                         "<sourceinfo type=\"registry\"><commandentry command=\"/bin/one\"/>"
                         "<commandentry command=\"/bin/two\"/></sourceinfo>"
                         "<sourceinfo type=\"command\"/><needschange>false</needschange>"
                         "<needschange>true</needschange></x>",
                         f, false});
    }
    {
        BestPracticeFields f;
        // The caption holds raw UTF-8, the description numeric references: F6 is ö and DF is ß,
        // which gives Größe. Both spellings must end up as the same wide characters.
        f.caption = L"Zeitüberschreitung für Sitzungen — 超时";
        f.description = L"Größe";
        cases.push_back({"utf8_text", "<x><caption>Zeitüberschreitung für Sitzungen — 超时</caption>"
                                      "<description>Gr&#xF6;&#xDF;e</description></x>",
                         f, false});
    }
    {
        BestPracticeFields f;
        // Only the text ahead of the child element is taken: the result is "lead", not
        // "leadboldtail" or "leadtail".
        f.caption = L"lead";
        cases.push_back({"text_before_a_child_element", "<x><caption>lead<b>bold</b>tail</caption></x>", f, false});
    }
    // The comparison with "true" ignores letter case but is otherwise exact: "yes" is no synonym,
    // and the leading space in the padded case is not trimmed away, so both give false.
    cases.push_back({"needschange_capitals", "<x><needschange>TRUE</needschange></x>", {}, true});
    cases.push_back({"needschange_mixed", "<x><needschange>tRuE</needschange></x>", {}, true});
    cases.push_back({"needschange_yes_is_no", "<x><needschange>yes</needschange></x>", {}, false});
    cases.push_back({"needschange_padded_is_no", "<x><needschange> true</needschange></x>", {}, false});
    return cases;
}

class MapTable : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapTable, ElementBecomesItsRecord) {
    const MapCase& c = GetParam();
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", inList(c.xml))), error)) << error;
    auto bp = doc.GetFirstBestPractice();
    ASSERT_TRUE(bp);
    EXPECT_TRUE(bp->fields() == c.fields);
    EXPECT_EQ(bp->needsChange(), c.needsChange);
    EXPECT_FALSE(bp->applyRequested());
    EXPECT_FALSE(bp->getFailedToApply());
    EXPECT_EQ(doc.GetNextBestPractice(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fields, MapTable, ::testing::ValuesIn(mapCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentWalk, VisitsEveryElementForwardWhateverItsName) {
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    // The text and CDATA between the elements must be stepped over, the leading other element
    // passed by on the way to host, and the second host left unread; its caption would otherwise
    // appear as a fourth entry.
    const std::string xml =
        "<?xml version=\"1.0\"?><other/><host><bestpracticelist>stray text<a><caption>1</caption></a>"
        "<b><caption>2</caption></b><![CDATA[more]]><c><caption>3</caption></c></bestpracticelist></host>"
        "<host><bestpracticelist><d><caption>second host</caption></d></bestpracticelist></host>";
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", xml)), error)) << error;
    std::vector<std::wstring> seen;
    for (auto bp = doc.GetFirstBestPractice(); bp; bp = doc.GetNextBestPractice()) seen.push_back(bp->getCaption());
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"1", L"2", L"3"}));
    EXPECT_EQ(doc.GetNextBestPractice(), nullptr);  // stays at the end
}

TEST(DocumentWalk, YieldsNothingWithoutAListOrHost) {
    DocumentDir dir;
    // In turn: no list, an empty list, a list with text only, a capitalised Host, which does not
    // match since names are case-sensitive, and a host that is not at the top level. Each must
    // still load, since an absent list is no load failure.
    for (const std::string xml : {"<host/>", "<host><bestpracticelist/></host>", "<host><bestpracticelist>  text "
                                  "</bestpracticelist></host>", "<Host><bestpracticelist><a/></bestpracticelist></Host>",
                                  "<root><host><bestpracticelist><a/></bestpracticelist></host></root>"}) {
        BestPracticesXML doc;
        std::wstring error;
        ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", xml)), error)) << xml;
        EXPECT_EQ(doc.GetFirstBestPractice(), nullptr) << xml;
        EXPECT_EQ(doc.GetNextBestPractice(), nullptr) << xml;
    }
}

TEST(DocumentWalk, NextBeforeFirstOrWithoutDocumentIsNone) {
    BestPracticesXML empty;
    EXPECT_EQ(empty.GetNextBestPractice(), nullptr);
    EXPECT_EQ(empty.GetFirstBestPractice(), nullptr);
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", inList("<a/><b/>"))), error));
    // The list has two elements, yet GetNextBestPractice does not start a walk itself: until
    // GetFirstBestPractice has been called there is no position to move on from.
    EXPECT_EQ(doc.GetNextBestPractice(), nullptr);
}

TEST(DocumentLists, HotFixesAndBlacklistInDocumentOrder) {
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    // The entries' own element names (h, x, d, e) play no part; their place under the list does.
    // Ids and names come from child elements, os and platform from attributes.
    const std::string xml =
        "<host><requiredhotfixlist><h os=\"12\"><Id>multipath-tools</Id><description>dm</description>"
        "<id>lower-case ignored</id></h><x><id>only lower</id></x></requiredhotfixlist>"
        "<driverblacklist><d os=\"Debian GNU/Linux\" platform=\"Linux\"><name>floppy</name><version>1.2</version>"
        "</d><e/></driverblacklist></host>";
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", xml)), error));
    IktoHostHotFixesList fixes;
    doc.GetRequiredHotFixes(fixes);
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(fixes[0]->getId(), L"multipath-tools");
    EXPECT_EQ(fixes[0]->getDescription(), L"dm");
    EXPECT_EQ(fixes[0]->getOs(), L"12");
    EXPECT_EQ(fixes[0]->getCaption(), L"");
    EXPECT_EQ(fixes[0]->getInstallDate(), L"");
    EXPECT_EQ(fixes[1]->getId(), L"");  // "Id" is spelled with a capital I
    IktoHostDriversList drivers;
    doc.GetDriverBlacklist(drivers);
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0]->getName(), L"floppy");
    EXPECT_EQ(drivers[0]->getVersion(), L"1.2");
    EXPECT_EQ(drivers[0]->getOS(), L"Debian GNU/Linux");
    EXPECT_EQ(drivers[0]->getPlatform(), L"Linux");
    EXPECT_EQ(drivers[0]->getPath(), L"");
    // An entry without children or attributes is still appended, as a driver with empty fields.
    EXPECT_EQ(drivers[1]->getName(), L"");
}

TEST(DocumentLists, MissingListsAppendNothing) {
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("d.xml", "<host><bestpracticelist/></host>")), error));
    IktoHostHotFixesList fixes;
    IktoHostDriversList drivers;
    doc.GetRequiredHotFixes(fixes);
    doc.GetDriverBlacklist(drivers);
    EXPECT_TRUE(fixes.empty());
    EXPECT_TRUE(drivers.empty());
}

// Makes a named pipe that nobody writes to. A plain blocking open for reading would wait on it for
// ever, so a loader that tried would hang the test.
std::string fifo(const DocumentDir& dir, const char* name) {
    const std::string path = (dir.path / name).string();
    ::mkfifo(path.c_str(), 0644);
    return path;
}

TEST(DocumentLoad, FailuresCarryTheParserText) {
    DocumentDir dir;
    // The files are written while this table is built, before the first load. text.xml serves
    // twice: as a file without markup and as a plain file used like a folder, which makes opening
    // a path below it fail.
    struct Case {
        std::string path;
        const wchar_t* text;
    } cases[] = {
        {(dir.path / "missing.xml").string(), L"File was not found"},
        {dir.path.string(), L"Error reading from file/stream"},
        {dir.write("text.xml", "this is not XML"), L"Unknown error"},  // no element at all
        {dir.write("open.xml", "<host><bestpracticelist>"), L"Start-end tags mismatch"},
        {dir.write("bad.xml", "<host><a x=1/></host>"), L"Error parsing element attribute"},
        {dir.write("empty.xml", ""), L"Unknown error"},
        // The file cannot be opened: the parser's text for any such failure.
        {(dir.path / "text.xml" / "under-a-file.xml").string(), L"File was not found"},
        // No document: a device or a pipe is refused, not read (it may never end or never open).
        {"/dev/zero", L"Error reading from file/stream"},
        {fifo(dir, "pipe.xml"), L"Error reading from file/stream"},
    };
    for (const Case& c : cases) {
        BestPracticesXML doc;
        std::wstring error;
        EXPECT_FALSE(doc.LoadDocument(wide(c.path), error)) << c.path;
        EXPECT_EQ(error, c.text) << c.path;
        // After a failed load there must be no part-parsed tree to walk: open.xml already had its
        // host and bestpracticelist when parsing stopped.
        EXPECT_EQ(doc.GetFirstBestPractice(), nullptr);
    }
}

// The last two statuses lie past the known texts and share "Unknown error". no_document_element is
// pugixml's status for input without an element, hence that text for text.xml and empty.xml above.
TEST(DocumentLoad, StatusTextsStopAtTheKnownStatuses) {
    EXPECT_EQ(loadStatusText(pugi::status_ok), L"No error");
    EXPECT_EQ(loadStatusText(pugi::status_file_not_found), L"File was not found");
    EXPECT_EQ(loadStatusText(pugi::status_end_element_mismatch), L"Start-end tags mismatch");
    EXPECT_EQ(loadStatusText(pugi::status_append_invalid_root), L"Unknown error");
    EXPECT_EQ(loadStatusText(pugi::status_no_document_element), L"Unknown error");
}

TEST(DocumentLoad, ALaterLoadForgetsTheEarlierDocument) {
    DocumentDir dir;
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("a.xml", inList("<a><caption>A</caption></a>"))), error));
    // Gives the walk a position in the first document, which the failed load below must drop
    // together with the tree; a kept position would point into freed nodes.
    ASSERT_TRUE(doc.GetFirstBestPractice());
    EXPECT_FALSE(doc.LoadDocument(wide((dir.path / "none.xml").string()), error));
    EXPECT_EQ(doc.GetFirstBestPractice(), nullptr);
    EXPECT_EQ(doc.GetNextBestPractice(), nullptr);
}

TEST(DocumentLoad, TenMegabytesLoadAndWalk) {
    DocumentDir dir;
    std::string entries;
    // One entry is 1045 characters: 30 for the opening tags, 1000 for the caption, 15 for the
    // closing tags. The loop stops at the first length of at least 10485760, which takes 10035
    // entries, the count the walk must reach.
    const std::string one = "<bp platform=\"Linux\"><caption>" + std::string(1000, 'c') + "</caption></bp>";
    while (entries.size() < 10u * 1024 * 1024) entries += one;
    BestPracticesXML doc;
    std::wstring error;
    ASSERT_TRUE(doc.LoadDocument(wide(dir.write("big.xml", inList(entries))), error)) << error;
    size_t n = 0;
    for (auto bp = doc.GetFirstBestPractice(); bp; bp = doc.GetNextBestPractice()) ++n;
    EXPECT_EQ(n, entries.size() / one.size());
}

}  // namespace
