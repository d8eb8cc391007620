// What ktoconfig bp shows of a run, its --only numbers and the dry run's copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/ktoconfig/output/BestPracticeReport.h"

namespace kto::cli {
namespace {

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
    const auto j = checkJson(rows);
    EXPECT_EQ(j[0]["currentValue"], "7200");
    EXPECT_TRUE(j[0]["needsChange"].get<bool>());
    EXPECT_FALSE(j[1].contains("currentValue"));
    EXPECT_EQ(j[1]["error"], "cannot run /x: No such file");
}

TEST(BestPracticeReport, OnlyNumbersOfTheRun) {
    EXPECT_EQ(checkNumbers({1, 3}, 3), "");
    EXPECT_EQ(checkNumbers({4}, 3), "no best practice number 4 (1 to 3)");
    EXPECT_EQ(checkNumbers({0}, 3), "no best practice number 0 (1 to 3)");
    EXPECT_EQ(checkNumbers({1}, 0), "no best practice number 1: this host has none");
}

TEST(BestPracticeReport, DryRunCopyKeepsModeAndLeavesNothing) {
    const std::filesystem::path original =
        std::filesystem::temp_directory_path() / ("kto-bp-report-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(original) << "<host/>";
    ::chmod(original.c_str(), 0664);
    std::filesystem::path folder;
    {
        DocumentCopy copy(original);
        folder = copy.path().parent_path();
        EXPECT_NE(folder, original.parent_path());
        struct stat st {};
        ASSERT_EQ(::stat(copy.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        std::ifstream in(copy.path());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<host/>");
        EXPECT_EQ(copy.original(L"Commands of " + copy.path().wstring() + L" are not run"),
                  L"Commands of " + original.wstring() + L" are not run");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::remove(original);
    EXPECT_THROW(DocumentCopy{original}, std::runtime_error);
}

}  // namespace
}  // namespace kto::cli
