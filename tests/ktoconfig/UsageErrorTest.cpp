// Usage errors as the administrator meets them: one line, the first fault
// in the order typed, what was expected, the nearest name for a misspelling,
// and with --json the same error as the one document on stdout.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/ktoconfig/RunKtoconfig.h"
#include "tools/ktoconfig/output/UsageError.h"

namespace {

using kto::test::ktoconfig;
using kto::test::Outcome;
using nlohmann::json;
namespace fs = std::filesystem;

// Gives each test an empty scratch directory. The path depends on the process id only, so tests in
// one process share it and rely on TearDown removing the tree before the next SetUp.
class UsageErrors : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = fs::temp_directory_path() / ("kto-usage-" + std::to_string(::getpid()));
        fs::create_directories(work_ / "data");
    }
    void TearDown() override { fs::remove_all(work_); }
    // Runs the program with its user data directory pointed into the scratch tree, so the
    // administrator's own files play no part in the outcome.
    Outcome run(const std::vector<std::string>& args) {
        return ktoconfig(args, {"XDG_DATA_HOME=" + (work_ / "data").string()}, work_);
    }
    fs::path work_;
};

TEST_F(UsageErrors, OneLineNamingTheFirstFaultTyped) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"bp", "frob"}, "unknown command 'bp frob' (commands: check, apply, drivers, hotfixes)"},
        {{"discovr", "--json"}, "unknown command 'discovr'; did you mean 'discover'?"},
        {{"bp", "chek"}, "unknown command 'bp chek'; did you mean 'bp check'?"},
        {{"bp"}, "bp: a command is needed (check, apply, drivers, hotfixes)"},
        {{"discover", "--timeout", "abc"}, "discover: --timeout abc: expected a whole number from 3 to 120"},
        {{"discover", "--timeout=1"}, "discover: --timeout 1: expected a whole number from 3 to 120"},
        {{"discover", "--timeout"}, "discover: --timeout needs a value"},
        {{"status", "--array", "X", "--done-state", "abc"}, "status: --done-state abc: expected a number"},
        {{"blink", "--array", "X", "--code", "9"}, "blink: --code 9: expected one of off (0), on (1), blink (2)"},
        {{"discover", "--jsn"}, "unknown option '--jsn' for 'discover'; did you mean '--json'?"},
        {{"discover", "extra"}, "unexpected argument 'extra' for 'discover'"},
        {{"status"}, "status: --array is required"},
        // Typed order: what comes first on the line is said first, and a
        // stray word before a missing option.
        {{"status", "--bogus", "--timeout", "abc"}, "unknown option '--bogus' for 'status'"},
        {{"status", "--timeout", "abc", "--bogus"}, "status: --timeout abc: expected a whole number from 3 to 120"},
        {{"status", "--bogus"}, "unknown option '--bogus' for 'status'"},
        {{"status", "--array", "X", "--json-lines"}, "status: --json-lines requires --watch"},
        {{"configure", "--array", "X", "--settings", "."}, "configure: --settings .: is a folder, not a file"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, "ktoconfig: error: " + c.line + "\n");
        std::vector<std::string> withJson = c.args;
        withJson.push_back("--json");
        // --json excludes --json-lines; after a bare --timeout it would be its value.
        if (c.args.back() == "--json-lines" || c.args.back() == "--timeout") continue;
        const Outcome j = run(withJson);
        EXPECT_EQ(j.status, 2) << c.line;
        const json doc = json::parse(j.out, nullptr, false);
        EXPECT_EQ(doc["error"], (json{{"code", 2}, {"hex", "0x00000002"}, {"message", c.line}})) << j.out;
    }
}

TEST_F(UsageErrors, AnUnknownCommandFarFromAnyListsThemAll) {
    const Outcome r = run({"frobnicate"});
    EXPECT_EQ(r.status, 2);
    // Only the start of the list is compared, so a command added further along does not break this
    // test.
    EXPECT_TRUE(r.err.starts_with("ktoconfig: error: unknown command 'frobnicate' (commands: discover, configure, "))
        << r.err;
    // The first newline must be the last character. For an empty text both sides would also be
    // equal, since npos is size_t's 0 - 1; the prefix check above rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
}

// Each option says what value it takes in words, its range and default; the
// parser's types and its relations between options never show.
TEST_F(UsageErrors, HelpNamesValuesInWordsWithoutTheParsersInternals) {
    const std::vector<std::vector<std::string>> commands = {
        {},          {"discover"}, {"configure"}, {"status"}, {"blink"},           {"disks"},
        {"connect"}, {"host"},     {"iscsi", "login"}, {"iscsi", "add-portal"}, {"bp", "apply"}, {"settings", "template"}};
    for (std::vector<std::string> args : commands) {
        args.push_back("--help");
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const char* internal : {"UINT", "TEXT", "FLOAT", "INT ", "Needs:", "Excludes:", "REQUIRED", " in ["})
            EXPECT_EQ(r.out.find(internal), std::string::npos) << internal << " in\n" << r.out;
    }
    struct Said {
        std::vector<std::string> args;
        std::string line;
    };
    for (const Said& c : {Said{{"status", "--help"}, "  --timeout SECONDS (3\u2013120, default 8)\n"},
                          Said{{"blink", "--help"}, "  --code off|on|blink (default on)\n"},
                          Said{{"configure", "--help"}, "  --settings FILE (required) "}}) {
        const Outcome r = run(c.args);
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << " in\n" << r.out;
    }
}

TEST_F(UsageErrors, BareProgramPrintsTheUsageWhereErrorsGo) {
    const Outcome r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: ktoconfig"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("discover"), std::string::npos) << r.err;
}

TEST(UsageError, NearestWordOnlyWhenItIsALikelyMisspelling) {
    const std::vector<std::string> commands = {"discover", "configure", "status", "blink", "disks"};
    struct Case {
        const char* word;
        const char* nearest;
    };
    // A dropped letter, two swapped letters and a shortened word such as 'conf' find their
    // command, although 'conf' is five letters short of 'configure'. An empty result means that no
    // suggestion is made.
    for (const Case& c : {Case{"discovr", "discover"}, Case{"stauts", "status"}, Case{"disk", "disks"},
                          Case{"conf", "configure"}, Case{"frobnicate", ""}, Case{"x", ""}})
        EXPECT_EQ(kto::cli::nearestWord(c.word, commands), c.nearest) << c.word;
}

}  // namespace
