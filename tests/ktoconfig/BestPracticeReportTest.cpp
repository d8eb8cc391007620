// What ktoconfig bp shows of a run, its --only numbers and the dry run's copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/bestpractices/DocumentFiles.h"
#include "tools/ktoconfig/output/BestPracticeReport.h"

namespace kto::cli {
namespace {

// Builds an entry without running or measuring anything: the caller decides the current value and
// whether a change is needed. The {value} in the parameter stands for the required value, so the
// change shown for it ends in tcp_keepalive_time=300.
std::shared_ptr<BestPractice> record(const wchar_t* caption, const wchar_t* current, bool needsChange) {
    BestPracticeFields f;
    f.caption = caption;
    f.originalValue = current;
    f.acceptableValue = L"60-600";
    f.requiredValue = L"300";
    f.sourceType = L"command";
    f.setCommand = L"/usr/sbin/sysctl";
    f.setCommandParam = L"-w net.ipv4.tcp_keepalive_time={value}";
    auto bp = std::make_shared<BestPractice>(f);
    bp->setNeedsChange(needsChange);
    return bp;
}

TEST(BestPracticeReport, RowsNumberTheRunInOrderAndShowFailures) {
    auto failed = record(L"Broken\nline", L"stale", true);
    failed->setAnalysisError(L"cannot run /x: No such file");
    IktoBestPracticesList list{record(L"Keepalive", L"7200", true), nullptr, failed};
    const auto rows = bestPracticeRows(list);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[0].change, "/usr/sbin/sysctl -w net.ipv4.tcp_keepalive_time=300");
    EXPECT_EQ(rows[1].number, 3);
    EXPECT_EQ(rows[1].caption, "Broken line");
    std::ostringstream table;
    checkTable(rows).print(table);
    EXPECT_NE(table.str().find("7200"), std::string::npos);
    EXPECT_NE(table.str().find("failed: cannot run /x: No such file"), std::string::npos);
    EXPECT_EQ(table.str().find("stale"), std::string::npos);  // a failed analysis shows no value
    const auto doc = checkJson("/etc/bp.xml", rows);
    EXPECT_EQ(doc["document"], "/etc/bp.xml");
    const auto& j = doc["entries"];
    EXPECT_EQ(j[0]["current"], "7200");
    EXPECT_TRUE(j[0]["needsChange"].get<bool>());
    EXPECT_EQ(j[0]["number"], 1);
    for (const char* repeated : {"index", "currentValue"}) EXPECT_FALSE(j[0].contains(repeated)) << repeated;
    EXPECT_EQ(j[0]["compliant"], false);
    EXPECT_EQ(j[0]["measured"], true);
    EXPECT_EQ(j[0]["recommended"], "300");
    EXPECT_EQ(j[1]["reason"], "cannot run /x: No such file");
    EXPECT_FALSE(j[1].contains("error")) << "error is only ever an error object";
    EXPECT_EQ(j[1]["measured"], false);
    EXPECT_EQ(j[1]["reason"], "cannot run /x: No such file");
    EXPECT_EQ(doc["summary"],
              (nlohmann::json{{"entryCount", 2}, {"compliantCount", 0}, {"needsChangeCount", 1}, {"notMeasuredCount", 1}}));
}

// A compliance gate: any entry needing a change fails it (1); an entry
// that could not be measured is 3 only when nothing needs a change.
TEST(BestPracticeReport, CheckExitStatusAndSummary) {
    struct Case {
        std::vector<char> entries;  // c compliant, n needs change, u not measured
        int exitStatus;
        std::string summary;
    };
    // The three counts add up to the total, as in c, n, u: 1 + 1 + 1 = 3. "not measured" is left
    // out when it is zero, and a count of one reads "1 needs a change" where others read "need".
    const Case cases[] = {
        {{}, 0, "0 best practices: 0 compliant, 0 need a change"},
        {{'c', 'c'}, 0, "2 best practices: 2 compliant, 0 need a change"},
        {{'c', 'n', 'u'}, 1, "3 best practices: 1 compliant, 1 needs a change, 1 not measured"},
        {{'u', 'c'}, 3, "2 best practices: 1 compliant, 0 need a change, 1 not measured"},
        {{'n', 'n'}, 1, "2 best practices: 0 compliant, 2 need a change"},
    };
    for (const Case& c : cases) {
        IktoBestPracticesList list;
        for (char e : c.entries) {
            // A 'u' entry starts out as if compliant; the analysis error set below is what moves
            // it to "not measured".
            auto bp = record(L"x", L"1", e == 'n');
            if (e == 'u') bp->setAnalysisError(L"cannot run");
            list.push_back(bp);
        }
        const auto rows = bestPracticeRows(list);
        EXPECT_EQ(checkExitStatus(rows), c.exitStatus) << c.summary;
        EXPECT_EQ(checkSummary(rows), c.summary);
    }
}

// The second argument is the size of the run and an empty answer means the numbers are fine.
// Numbers start at 1, so 0 is refused like 4 of 3. An empty run has its own text, because "1 to 0"
// would be no range.
TEST(BestPracticeReport, OnlyNumbersOfTheRun) {
    EXPECT_EQ(checkNumbers({1, 3}, 3), "");
    EXPECT_EQ(checkNumbers({4}, 3), "no best practice number 4 (1 to 3)");
    EXPECT_EQ(checkNumbers({0}, 3), "no best practice number 0 (1 to 3)");
    EXPECT_EQ(checkNumbers({1}, 0), "no best practice number 1: this host has none");
}

TEST(BestPracticeReport, DryRunCopyKeepsModeAndLeavesNothing) {
    const std::filesystem::path original =
        kto::test::trustedScratch() / ("kto-bp-report-" + std::to_string(::getpid()) + ".xml");
    // The mode is set with chmod because the umask could take bits away from a newly created file.
    // 0664 differs from a plain 0600, so the check below shows that the mode was copied.
    std::ofstream(original) << "<host/>";
    ::chmod(original.c_str(), 0664);
    std::filesystem::path folder;
    {
        // The inner scope ends the copy's life before the test looks for its folder, which the
        // destructor has to remove.
        DocumentCopy copy(original);
        folder = copy.path().parent_path();
        EXPECT_NE(folder, original.parent_path());
        struct stat st {};
        ASSERT_EQ(::stat(copy.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        std::ifstream in(copy.path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<host/>");
        // Messages about the copy name its temporary path; original() puts the user's own path
        // back in.
        EXPECT_EQ(copy.original(L"Commands of " + copy.path().wstring() + L" are not run"),
                  L"Commands of " + original.wstring() + L" are not run");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::remove(original);
    // The braces matter: with parentheses the statement would declare a variable named original
    // instead of copying the file. The document is gone by now, so the copy has to throw.
    EXPECT_THROW(DocumentCopy{original}, std::runtime_error);
}

}  // namespace
}  // namespace kto::cli
