// The host component's best-practice work: values read from the settings
// tree and from real programs, judged and changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/component/BestPracticeEngine.h"
#include "platform/Platform.h"
#include "platform/Registry.h"

namespace {

using kto::com::applyBestPractice;
using kto::com::EngineLimits;
using kto::com::evaluateBestPractice;
using kto::platform::Registry;
using kto::platform::ScopedBackend;
using kto::platform::SimRegistry;

// A configuration file that real programs can read and edit, deleted when the object goes. The
// name joins the process id and the object's own address, so test processes running side by side
// and objects alive together do not share a file. Keep it in one place: a copy would carry the
// same path, and the first of the two to go would delete the file for both.
struct TempFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kto-bpengine-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(reinterpret_cast<uintptr_t>(this)) + ".conf");
    // The stream is a temporary that closes at the end of the statement, so the whole text is on
    // disk before a test starts a program on it.
    explicit TempFile(const std::string& text) { std::ofstream(path) << text; }
    ~TempFile() { std::filesystem::remove(path); }
    // Opens the path afresh on each call, which matters because sed -i puts a new file in place of
    // the old one under the same name.
    std::string text() const {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::wstring wpath() const { return path.wstring(); }
};

// Builds an entry for one value under a fixed HKLM path. The required value stays empty, so a test
// that wants apply to write something must set it first.
BestPracticeFields registryBp(std::wstring key, std::wstring type, std::wstring acceptable) {
    BestPracticeFields f;
    f.sourceType = L"Registry";
    f.sourceDataType = std::move(type);
    f.registryRoot = L"HKLM";
    f.registrySource = L"Software\\Brannock Storage\\Host";
    f.registryKey = std::move(key);
    f.acceptableValue = std::move(acceptable);
    return f;
}

// Builds an entry measured by running a program, judged as an integer from 5 to 20 unless the test
// replaces that. With an empty key the whole output is the value; with a key, only what follows it
// on its line. No set command is given, so apply has nothing to run until a test adds one.
BestPracticeFields commandBp(std::wstring command, std::wstring param, std::wstring key = {}) {
    BestPracticeFields f;
    f.sourceType = L"command";
    f.sourceDataType = L"integer";
    f.sourceCommand = std::move(command);
    f.sourceCommandParam = std::move(param);
    f.sourceCommandKey = std::move(key);
    f.acceptableValue = L"5-20";
    return f;
}

// The test framework builds a new fixture for each test, so values written to the settings tree by
// one test are not seen by the next.
class Engine : public ::testing::Test {
protected:
    // Must stay above the backend guard: members are destroyed in reverse order, so the guard lets
    // go of the tree before the tree itself is gone.
    SimRegistry reg;
    ScopedBackend<Registry> useRegistry{reg, &kto::platform::setRegistry};
    // The error texts expected below quote both limits, 300 ms and 64 * 1024 = 65536 bytes, so a
    // change here must be made there too.
    EngineLimits fast{std::chrono::milliseconds(300), 64 * 1024};
};

TEST_F(Engine, RegistryValuesJudgedByType) {
    // Numbers are stored as text. The entry's data type decides how they are judged, so 15 is
    // parsed only when the entry says integer.
    ASSERT_EQ(kto::platform::writeString(reg, "Software\\Brannock Storage\\Host", "Timeout", L"15"), 0);
    ASSERT_EQ(kto::platform::writeString(reg, "Software\\Brannock Storage\\Host", "Policy", L"Round-Robin"), 0);
    // The rows separate a failed evaluation from a bad setting. A missing value is still ok, with
    // an empty current value and a change needed. An unknown data type or an unreadable acceptable
    // value is not ok, and then the current value stays empty although 15 is stored, and no change
    // is asked for.
    struct Case {
        BestPracticeFields bp;
        bool ok;
        std::wstring current;
        bool needsChange;
        std::wstring error;
    } cases[] = {
        {registryBp(L"Timeout", L"integer", L"5-20"), true, L"15", false, L""},
        {registryBp(L"Timeout", L"integer", L"30"), true, L"15", true, L""},
        {registryBp(L"Policy", L"istring", L"round-robin"), true, L"Round-Robin", false, L""},
        {registryBp(L"Policy", L"string", L"round-robin"), true, L"Round-Robin", true, L""},
        {registryBp(L"Missing", L"integer", L"5-20"), true, L"", true, L""},
        {registryBp(L"Timeout", L"dword", L"15"), false, L"", false,
         L"unknown source data type 'dword' (string, istring, integer or boolean)"},
        {registryBp(L"Timeout", L"integer", L"soon"), false, L"", false,
         L"acceptable value 'soon' is not an integer or a range A-B"},
    };
    for (const auto& c : cases) {
        const auto ev = evaluateBestPractice(c.bp, fast);
        EXPECT_EQ(ev.ok, c.ok) << c.bp.registryKey << ": " << ev.error;
        EXPECT_EQ(ev.current, c.current) << c.bp.registryKey;
        EXPECT_EQ(ev.needsChange, c.needsChange) << c.bp.registryKey;
        EXPECT_EQ(ev.error, c.error) << c.bp.registryKey;
    }
}

// A source that cannot be used must give an error naming the offending text, not count as a
// missing value, which would be reported as a setting to change.
TEST_F(Engine, RefusalsOfTheRegistrySource) {
    // The path steps upwards with '..'. It is refused as an invalid argument instead of being
    // resolved to some other place.
    auto escaping = registryBp(L"Timeout", L"integer", L"5");
    escaping.registrySource = L"Software\\..\\..\\etc";
    auto otherRoot = registryBp(L"Timeout", L"integer", L"5");
    otherRoot.registryRoot = L"HKCU";
    auto unknown = registryBp(L"Timeout", L"integer", L"5");
    unknown.sourceType = L"wmi";
    const std::pair<BestPracticeFields, std::wstring> cases[] = {
        {escaping, L"registry value 'Software\\..\\..\\etc\\Timeout' cannot be read: Invalid argument"},
        {otherRoot, L"registry root 'HKCU' is not supported: only HKLM is"},
        {unknown, L"unknown source type 'wmi' (registry or command)"},
    };
    for (const auto& [bp, error] : cases) {
        const auto ev = evaluateBestPractice(bp, fast);
        EXPECT_FALSE(ev.ok);
        EXPECT_EQ(ev.error, error);
        std::wstring applyError;
        // Only the evaluation of the unknown source type is checked here; the two registry cases
        // go on to apply.
        if (bp.sourceType == L"wmi") continue;
        EXPECT_FALSE(applyBestPractice(bp, applyError, fast));
    }
}

// The acceptable value is a range and cannot be stored, so apply writes the separate required
// value. Nothing is stored beforehand, so this also covers creating the value.
TEST_F(Engine, RegistryApplyWritesTheRequiredValue) {
    auto bp = registryBp(L"Timeout", L"integer", L"5-20");
    bp.requiredValue = L"15";
    std::wstring error;
    ASSERT_TRUE(applyBestPractice(bp, error, fast)) << error;
    std::wstring v;
    // Reads the tree directly, so the write is confirmed without relying on the engine's own
    // reading.
    ASSERT_EQ(kto::platform::readString(reg, "Software\\Brannock Storage\\Host", "Timeout", v), 0);
    EXPECT_EQ(v, L"15");
    const auto ev = evaluateBestPractice(bp, fast);
    EXPECT_TRUE(ev.ok && !ev.needsChange);
}

// The full cycle with real programs: cat measures 120, which is outside 5-20, sed rewrites the
// line, and a second measurement finds 15.
TEST_F(Engine, CommandSourceReadsARealFileAndTheSetCommandChangesIt) {
    // The first and last lines are there to be left alone: neither the measurement nor the edit
    // may pick them up.
    TempFile conf("# timeout = 1\nnode.session.timeo.replacement_timeout = 120\nother = 3\n");
    auto bp = commandBp(L"/usr/bin/cat", conf.wpath(), L"node.session.timeo.replacement_timeout");
    bp.requiredValue = L"15";
    bp.setCommand = L"/usr/bin/sed";
    // The text is split at spaces into -i, -e, the sed script and the path, so the script is
    // written without spaces and the temporary path must have none either. {value} becomes 15
    // inside the script.
    bp.setCommandParam = L"-i -e s/^node.session.timeo.replacement_timeout.*/"
                         L"node.session.timeo.replacement_timeout={value}/ " + conf.wpath();
    auto ev = evaluateBestPractice(bp, fast);
    ASSERT_TRUE(ev.ok) << ev.error;
    EXPECT_EQ(ev.current, L"120");
    EXPECT_TRUE(ev.needsChange);
    std::wstring error;
    ASSERT_TRUE(applyBestPractice(bp, error, fast)) << error;
    // The whole file is compared, to show that only one line changed. The spaces around '='
    // disappear because the pattern covers the rest of the line.
    EXPECT_EQ(conf.text(), "# timeout = 1\nnode.session.timeo.replacement_timeout=15\nother = 3\n");
    ev = evaluateBestPractice(bp, fast);
    ASSERT_TRUE(ev.ok) << ev.error;
    EXPECT_EQ(ev.current, L"15");
    EXPECT_FALSE(ev.needsChange);
}

// A non-zero exit status alone is not a failure when the program printed a usable value. Compare
// ls below, which exits with 2, prints no value and is reported as an error.
TEST_F(Engine, AValueSaidWithAFailingStatusStillCounts) {
    TempFile conf("a\nb\n");
    auto bp = commandBp(L"/usr/bin/grep", L"-c zzz " + conf.wpath());
    // Replaces the default range, since the expected count of 0 lies outside 5-20.
    bp.acceptableValue = L"0";
    const auto ev = evaluateBestPractice(bp, fast);  // grep prints 0 and exits 1
    ASSERT_TRUE(ev.ok) << ev.error;
    EXPECT_EQ(ev.current, L"0");
    EXPECT_FALSE(ev.needsChange);
}

// The rows fail at different stages: before the start, at the start, while running, on the
// output's size or content, on the key lookup and on the type. The sleep asks for 10 s against a
// limit of 300 ms, and head for 3000000 bytes against 65536.
TEST_F(Engine, CommandsThatGiveNoValue) {
    TempFile conf("x = 1\n");
    const std::pair<BestPracticeFields, std::wstring> cases[] = {
        {commandBp(L"usr/bin/cat", conf.wpath()), L"command 'usr/bin/cat' is not an absolute path"},
        {commandBp(L"", L""), L"command '' is not an absolute path"},
        {commandBp(L"/usr/bin/kto-no-such-program", L""), L"/usr/bin/kto-no-such-program cannot be run: "},
        {commandBp(L"/usr/bin/sleep", L"10"), L"/usr/bin/sleep did not finish within 300 ms"},
        {commandBp(L"/usr/bin/printf", L"\\001\\377\\n"),
         L"/usr/bin/printf printed something that is not one line of text"},
        {commandBp(L"/usr/bin/head", L"-c 3000000 /dev/zero"), L"/usr/bin/head printed more than 65536 bytes"},
        {commandBp(L"/usr/bin/cat", conf.wpath(), L"y"), L"/usr/bin/cat printed no line for 'y'"},
        {commandBp(L"/usr/bin/ls", L"/kto-nothing-here"),
         L"/usr/bin/ls exited with status 2: /usr/bin/ls: cannot access '/kto-nothing-here': No such file or "
         L"directory"},
        // An integer entry whose program prints no number could not be measured.
        {commandBp(L"/usr/bin/echo", L"notanumber"), L"the measured value 'notanumber' is not an integer"},
        {commandBp(L"/usr/bin/cat", conf.wpath(), L"x"), L""},  // the control case: it reads
    };
    for (const auto& [bp, error] : cases) {
        const auto ev = evaluateBestPractice(bp, fast);
        // An empty expected text marks the control row. It reads 1, which is outside 5-20, but
        // only the success of the measurement is checked.
        if (error.empty()) {
            EXPECT_TRUE(ev.ok) << ev.error;
            continue;
        }
        EXPECT_FALSE(ev.ok) << bp.sourceCommand;
        // Only the beginning is compared, because some messages go on with text from the system or
        // the program.
        EXPECT_TRUE(ev.error.starts_with(error)) << ev.error;
    }
}

// Each failed apply must return false and leave a reason the user can act on.
TEST_F(Engine, ApplyFailuresSayWhy) {
    auto noSet = commandBp(L"/usr/bin/cat", L"/dev/null");
    auto failing = commandBp(L"/usr/bin/cat", L"/dev/null");
    failing.setCommand = L"/usr/bin/ls";
    // The error expected below names /kto-nothing-here, which shows that the required value was
    // put into the argument before the program ran.
    failing.setCommandParam = L"/kto-nothing-{value}";
    failing.requiredValue = L"here";
    // Copied after the other fields are set, so the relative command name is the only difference.
    // It is refused as it stands and not searched for on the path.
    auto relative = failing;
    relative.setCommand = L"sysctl";
    auto emptyRegistry = registryBp(L"Timeout", L"integer", L"");
    const std::pair<BestPracticeFields, std::wstring> cases[] = {
        {noSet, L"no set command is given: change this setting by hand"},
        {failing, L"/usr/bin/ls exited with status 2: /usr/bin/ls: cannot access '/kto-nothing-here'"},
        {relative, L"command 'sysctl' is not an absolute path"},
        {emptyRegistry, L"no required value is given to write"},
    };
    for (const auto& [bp, error] : cases) {
        std::wstring why;
        EXPECT_FALSE(applyBestPractice(bp, why, fast));
        EXPECT_TRUE(why.starts_with(error)) << why;
    }
}

}  // namespace
