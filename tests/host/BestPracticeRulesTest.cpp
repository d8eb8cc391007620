// The text rules the host component reads best-practice fields by.
#include <gtest/gtest.h>

#include "host/component/BestPracticeRules.h"

namespace {

using namespace kto::com::rules;

// Tabs, quotes, semicolons and $( ) have no meaning and stay in the argument, as no shell reads
// the text. Runs of spaces, also at either end, produce no empty arguments.
TEST(BestPracticeRules, ArgumentsSplitOnSpacesOnly) {
    EXPECT_EQ(splitArguments("  -n   net.ipv4.tcp_keepalive_time "),
              (std::vector<std::string>{"-n", "net.ipv4.tcp_keepalive_time"}));
    // The quoted part is cut at its space into two arguments that keep their quotes, so an
    // argument with a space cannot be written this way.
    EXPECT_EQ(splitArguments("a;rm\t-rf $(x) 'b c'"), (std::vector<std::string>{"a;rm\t-rf", "$(x)", "'b", "c'"}));
    EXPECT_TRUE(splitArguments("").empty());
}

// Substitution works on the finished list, so it must come after splitting. With the value '1 2',
// the argument '{value}{value}' becomes the single argument '1 21 2'.
TEST(BestPracticeRules, ValueIsSubstitutedIntoEachArgumentAndNeverSplit) {
    EXPECT_EQ(substituteValue({"-w", "k={value}", "{value}{value}", "plain"}, "1 2"),
              (std::vector<std::string>{"-w", "k=1 2", "1 21 2", "plain"}));
}

// An empty key takes the whole trimmed output. Otherwise the first line starting with the key as a
// whole word counts, with '=', ':' or blanks before the value, and case matters.
TEST(BestPracticeRules, ValueByKey) {
    struct Case {
        const wchar_t* output;
        const wchar_t* key;
        // No value means that no line has the key. An empty text means that the key was found with
        // nothing after it.
        std::optional<std::wstring> value;
    } cases[] = {
        {L"  120 \n", L"", L"120"},
        {L"", L"", L""},
        {L"# node.session.timeo.replacement_timeout = 5\nnode.session.timeo.replacement_timeout = 120\n",
         L"node.session.timeo.replacement_timeout", L"120"},
        {L"timeout=15\ntimeout=20", L"timeout", L"15"},
        {L"State: enabled", L"State", L"enabled"},
        {L"defaults {\n\tpath_grouping_policy   multibus\n}", L"path_grouping_policy", L"multibus"},
        {L"keyword = x\nkey = y", L"key", L"y"},  // a longer word is not the key
        {L"key\nkey  \t", L"key", L""},
        {L"nothing here", L"key", std::nullopt},
        {L"Key = 1", L"key", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(valueByKey(c.output, c.key), c.value) << c.output;
}

// The second argument is used only for an empty type. An unknown word gives no type instead of the
// default, so a misspelt entry is noticed.
TEST(BestPracticeRules, DataTypes) {
    EXPECT_EQ(parseDataType(L"", DataType::istring), DataType::istring);
    EXPECT_EQ(parseDataType(L"INTEGER", DataType::string), DataType::integer);
    EXPECT_EQ(parseDataType(L"Boolean", DataType::string), DataType::boolean);
    EXPECT_EQ(parseDataType(L"dword", DataType::string), std::nullopt);
    EXPECT_EQ(parseDataType(L"strings", DataType::string), std::nullopt);
}

// In a range such as -10-10 the first minus is a sign and the second the separator, so -3 is
// accepted, and both ends of a range count as inside. A reversed range or a number too large to
// parse gives no verdict.
TEST(BestPracticeRules, Acceptance) {
    struct Case {
        DataType type;
        const wchar_t* acceptable;
        const wchar_t* current;
        // Three outcomes: acceptable, not acceptable, or no value when the comparison could not be
        // made.
        std::optional<bool> fine;
    } cases[] = {
        {DataType::string, L"multibus", L"multibus", true},
        {DataType::string, L"multibus", L"Multibus", false},
        {DataType::istring, L"enabled", L"ENABLED", true},
        {DataType::istring, L"enabled", L"disabled", false},
        {DataType::integer, L"120", L" 120", true},
        {DataType::integer, L"120", L"121", false},
        {DataType::integer, L"5-20", L"5", true},
        {DataType::integer, L"5-20", L"20", true},
        {DataType::integer, L"5-20", L"21", false},
        {DataType::integer, L"-10-10", L"-3", true},
        {DataType::integer, L"5 - 20", L"7", true},
        // A measured value of the wrong kind measures nothing.
        {DataType::integer, L"5-20", L"abc", std::nullopt},
        {DataType::integer, L"5-20", L"", false},  // not set
        {DataType::integer, L"20-5", L"7", std::nullopt},
        {DataType::integer, L"many", L"7", std::nullopt},
        {DataType::integer, L"99999999999999999999", L"7", std::nullopt},
        {DataType::boolean, L"true", L"enabled", true},
        {DataType::boolean, L"yes", L"0", false},
        {DataType::boolean, L"false", L"maybe", std::nullopt},
        {DataType::boolean, L"perhaps", L"1", std::nullopt},
    };
    for (const Case& c : cases) {
        std::wstring error;
        EXPECT_EQ(accepts(c.type, c.acceptable, c.current, error), c.fine) << c.acceptable << " / " << c.current;
        // The error text is set exactly when there is no verdict. A plain 'not acceptable' leaves
        // it empty, so a caller can tell the two apart.
        EXPECT_EQ(error.empty(), c.fine.has_value()) << c.acceptable;
    }
}

}  // namespace
