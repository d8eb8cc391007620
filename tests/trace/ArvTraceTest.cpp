// The trace object over the sim platform: exact lines, sinks, refresh and
// the file protocol's failure paths.
#include <algorithm>
#include <cerrno>

#include "tests/trace/TraceFixture.h"

namespace kto::test {
namespace {

// Part 4 puts the timestamp in front and part 8 the subsystem and ids, so 12 gives both and 0
// leaves just level, function, line and text. Level 1 is written as ERROR, level 2 as INFO. The
// ids are padded to four places, so 17 gets two spaces before it.
TEST_F(TraceTest, ExactLinesForEveryLevelAndLinePartSet) {
    struct Case {
        uint32_t parts, level;
        std::wstring want;
    };
    const Case cases[] = {
        {12, 1, L"14-Nov-23 22:13:20|KTOConfig4|4321|  17||ERROR|CHello4::run|42|sent 3 frames on eth0\r\n"},
        {12, 2, L"14-Nov-23 22:13:20|KTOConfig4|4321|  17||INFO|CHello4::run|42|sent 3 frames on eth0\r\n"},
        {8, 2, L"KTOConfig4|4321|  17||INFO|CHello4::run|42|sent 3 frames on eth0\r\n"},
        {4, 1, L"14-Nov-23 22:13:20|ERROR|CHello4::run|42|sent 3 frames on eth0\r\n"},
        {0, 2, L"INFO|CHello4::run|42|sent 3 frames on eth0\r\n"},
    };
    for (const Case& c : cases) {
        files.writeFileAtomic(kLog, "");
        FixedIdsTrace t;
        t.lineParts = c.parts;
        t.trace(c.level, "Hello4.cpp", 42, "CHello4::run", L"sent %d frames on %hs", 3, "eth0");
        EXPECT_EQ(logText(), c.want) << "parts " << c.parts << " level " << c.level;
    }
}

// The prefix is worked out once a second and reused; it must still follow
// the second, the line parts, the ids and the subsystem of each line.
TEST_F(TraceTest, LinePrefixFollowsTheSecondThePartsAndTheIds) {
    // Differs from FixedIdsTrace in the process id alone. u writes in the same second as t, so a
    // prefix shared between objects by time would show 4321 instead of 99.
    struct OtherIds : FixedIdsTrace {
        uint32_t getProcessId() override { return 99; }
    };
    FixedIdsTrace t;
    t.trace(2, "f.cpp", 1, "F", L"a");
    t.trace(2, "f.cpp", 2, "F", L"b");
    clock.advance(std::chrono::seconds(1));
    t.trace(2, "f.cpp", 3, "F", L"c");
    // The clock stands still from here on, so a reused prefix has to be dropped because of the
    // changed parts, and further down because of the changed subsystem.
    t.lineParts = kTracePartIds;
    t.trace(2, "f.cpp", 4, "F", L"d");
    t.lineParts = kTracePartTimestamp | kTracePartIds;
    t.trace(2, "f.cpp", 5, "F", L"e");
    OtherIds u;
    u.trace(2, "f.cpp", 6, "F", L"f");
    u.subsystem = L"Other";
    u.trace(2, "f.cpp", 7, "F", L"g");
    EXPECT_EQ(logText(),
              L"14-Nov-23 22:13:20|KTOConfig4|4321|  17||INFO|F|1|a\r\n"
              L"14-Nov-23 22:13:20|KTOConfig4|4321|  17||INFO|F|2|b\r\n"
              L"14-Nov-23 22:13:21|KTOConfig4|4321|  17||INFO|F|3|c\r\n"
              L"KTOConfig4|4321|  17||INFO|F|4|d\r\n"
              L"14-Nov-23 22:13:21|KTOConfig4|4321|  17||INFO|F|5|e\r\n"
              L"14-Nov-23 22:13:21|KTOConfig4|  99|  17||INFO|F|6|f\r\n"
              L"14-Nov-23 22:13:21|Other|  99|  17||INFO|F|7|g\r\n");
}

TEST_F(TraceTest, LevelThreeIsNeverWritten) {
    FixedIdsTrace t;
    t.lineParts = 0;
    t.trace(3, "f.cpp", 1, "A::b", L"detail");
    t.trace(2, "f.cpp", 2, "A::b", L"info");
    t.trace(1, "f.cpp", 3, "A::b", L"error");
    EXPECT_EQ(logText(), L"INFO|A::b|2|info\r\nERROR|A::b|3|error\r\n");
}

TEST_F(TraceTest, TimestampFieldsArePadded) {
    clock.set(1704161105);  // 2 Jan 2024 02:05:05 UTC
    FixedIdsTrace t;
    t.lineParts = 4;
    t.trace(2, "f.cpp", 7, "F", L"x");
    EXPECT_EQ(logText(), L"02-Jan-24 02:05:05|INFO|F|7|x\r\n");
}

TEST_F(TraceTest, OverlongMessageIsCutAndStillEndsInCrLf) {
    FixedIdsTrace t;
    const std::wstring big(3000, L'm');
    t.trace(2, "f.cpp", 1, "A::b", L"%s", big.c_str());
    const std::wstring line = logText();
    // The cut line is one character short of kTraceLineChars, CR LF included, so it is the message
    // that gives way and not the line end. A failed size check stops the test before substr()
    // counts back from the end.
    ASSERT_EQ(line.size(), kTraceLineChars - 1);
    EXPECT_EQ(line.substr(line.size() - 4), L"mm\r\n");
    EXPECT_EQ(line.find(L"\r\n"), line.size() - 2);
}

// Messages carry text of others' choosing (a document's caption, a
// controller's name): a line end or another control character in it is
// written as an escape, so it cannot begin a line of its own.
TEST_F(TraceTest, ControlCharactersAreEscapedSoOneCallIsOneLine) {
    FixedIdsTrace t;
    t.lineParts = 0;
    // Both string forms are covered, wide (%s) and narrow (%hs). CR and LF become a backslash and
    // a letter, other controls a backslash, x and two hex digits; tab belongs to the second group
    // and is written as \x09. The line's own CR LF stays as it is.
    t.trace(2, "f.cpp", 1, "f", L"caption %s|%hs", L"x\r\n14-Nov-23 22:13:20|ERROR|forged\x01\x7f\tend",
            "narrow\nline");
    EXPECT_EQ(logText(), L"INFO|f|1|caption x\\r\\n14-Nov-23 22:13:20|ERROR|forged\\x01\\x7F\\x09end|narrow\\nline\r\n");
}

// A log folder others could change (or the working folder, where the log's
// own is missing) gets no file: the lines go to the debugger output and the
// process says so once on stderr.
TEST_F(TraceTest, NoLogFileInAFolderOthersCouldChange) {
    const std::wstring why = L"folder /home/u does not pass: it is owned by user 54321, neither root nor this account";
    files.distrust(kFolder, why);
    files.distrust(".", L"folder /tmp does not pass: it is writable by everyone");
    ::testing::internal::CaptureStderr();
    {
        FixedIdsTrace t;
        EXPECT_EQ(t.activeSinks, kTraceSinkDebug);
        t.trace(2, "f.cpp", 1, "f", L"not in a file");
        EXPECT_TRUE(debugSaw(L"ArvUtil (KTOConfig4): No debug file in " + pf::fromUtf8(kFolder) + L": " + why));
        folders.setLocalAppData(std::nullopt);
        FixedIdsTrace cwd;
        EXPECT_EQ(cwd.activeSinks, kTraceSinkDebug);
        cwd.trace(2, "f.cpp", 1, "f", L"nor here");
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Compared in full: two objects were refused a file, yet stderr holds one line, with the first
    // object's reason.
    EXPECT_EQ(err, "KTOConfig4: no trace log is written: " + pf::toUtf8(why) + "\n");
    EXPECT_EQ(files.contents(kLog), "");
    EXPECT_EQ(files.contents("KTTraceLog.log"), "");
}

// A program with its own warning style gets that line to print itself.
TEST_F(TraceTest, NoLogFileNoticeGoesToTheProgram) {
    static std::string noticed;
    const std::wstring why = L"folder /home/u does not pass: it is writable by everyone";
    files.distrust(kFolder, why);
    arvTraceSetNotice([](const std::string& text) { noticed += text + "|"; });
    ::testing::internal::CaptureStderr();
    {
        FixedIdsTrace t;
        t.trace(2, "f.cpp", 1, "f", L"not in a file");
    }
    arvTraceSetNotice(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(noticed, "no trace log is written: " + pf::toUtf8(why) + "|");
}

// kTraceLineBytes limits the UTF-8 form, and a line over it is dropped whole, not cut like one
// over the character limit. 9 + 1000 + 13 + 2 = 1024 still fits; one more x makes 1025.
TEST_F(TraceTest, LineOverUtf8LimitIsNotWritten) {
    FixedIdsTrace t;
    t.lineParts = 0;
    // "INFO|f|1|" (9 bytes) + 500 two-byte characters + k ASCII + CR LF.
    const std::wstring accents(500, L'\u00E9');
    const std::wstring fits = accents + std::wstring(13, L'x');      // 1024 bytes
    const std::wstring tooBig = accents + std::wstring(14, L'x');    // 1025 bytes
    t.trace(2, "f.cpp", 1, "f", L"%s", tooBig.c_str());
    EXPECT_EQ(files.contents(kLog), "");
    t.trace(2, "f.cpp", 1, "f", L"%s", fits.c_str());
    EXPECT_EQ(files.contents(kLog).size(), kTraceLineBytes);
    t.trace(2, "f.cpp", 1, "f", L"after");
    // logText() is counted in characters, not bytes: 9 of prefix, 513 of message and 2 of line
    // end, hence the offset of fits.size() + 11.
    EXPECT_EQ(logText().substr(fits.size() + 11), L"INFO|f|1|after\r\n");
}

TEST_F(TraceTest, ConstructionAndDestructionTellTheDebugger) {
    {
        FixedIdsTrace t;
        EXPECT_TRUE(debugSaw(L"Creating ArvTrace object for subsystem KTOConfig4"));
        EXPECT_EQ(t.activeSinks, kTraceSinkFile);
        EXPECT_TRUE(t.setupOk);
        EXPECT_EQ(std::wstring(t.logPath.get()), pf::fromUtf8(kLog));
    }
    EXPECT_TRUE(debugSaw(L"Destroying ArvTrace object for subsystem KTOConfig4"));
}

TEST_F(TraceTest, MissingAppFolderPutsTheLogInTheCurrentDirectory) {
    // A folder that does not exist and no folder at all lead to the same relative path. The file
    // is emptied after each round so that the next exact comparison starts afresh.
    for (const std::optional<std::string>& appData :
         {std::optional<std::string>("/nowhere"), std::optional<std::string>()}) {
        folders.setLocalAppData(appData);
        FixedIdsTrace t;
        EXPECT_EQ(std::wstring(t.logPath.get()), L"KTTraceLog.log");
        t.lineParts = 0;
        t.trace(2, "f.cpp", 5, "f", L"here");
        EXPECT_EQ(pf::fromUtf8(files.contents("KTTraceLog.log")), L"INFO|f|5|here\r\n");
        files.writeFileAtomic("KTTraceLog.log", "");
    }
}

// A refresh check and a re-initialisation are two things: the check runs on the first call and
// then not again within 30 s, and it re-initialises here because setup had failed. At 10 s nothing
// is tried; at 10 + 21 = 31 s the file opens, which gives the stamp 22:13:51.
TEST_F(TraceTest, UnusableLogFallsBackToDebugOutputAndRetriesOnRefresh) {
    files.failOpen(kLog, EACCES);
    FixedIdsTrace t;
    EXPECT_TRUE(debugSaw(L"ArvUtil (KTOConfig4): Unable to create debug file " + pf::fromUtf8(kLog) + L", error 13"));
    EXPECT_TRUE(debugSaw(L"Failed to set up trace file, trying debug print"));
    EXPECT_EQ(t.activeSinks, kTraceSinkDebug);
    EXPECT_FALSE(t.setupOk);
    t.lineParts = 0;  // a re-initialisation without the daemon brings the timestamp back
    t.trace(2, "f.cpp", 1, "f", L"to the debugger");
    EXPECT_TRUE(debugSaw(L"14-Nov-23 22:13:20|INFO|f|1|to the debugger\r\n"));
    EXPECT_EQ(t.reinitCount, 1);  // the first call always checks

    files.failOpen(kLog, 0);
    clock.advance(std::chrono::seconds(10));
    t.trace(2, "f.cpp", 2, "f", L"still debugger");  // within 30 s: no new check
    EXPECT_EQ(t.reinitCount, 1);
    clock.advance(std::chrono::seconds(21));
    t.trace(2, "f.cpp", 3, "f", L"to the file");
    EXPECT_EQ(t.reinitCount, 2);
    EXPECT_EQ(t.activeSinks, kTraceSinkFile);
    EXPECT_EQ(logText(), L"14-Nov-23 22:13:51|INFO|f|3|to the file\r\n");
}

// Each step moves the clock 31 s, past the 30 s between checks, so that the key alone decides: its
// appearance counts as a change, an unchanged stamp does not, and a value written to it does. The
// four line ends counted at the bottom show that no re-initialisation lost a line.
TEST_F(TraceTest, RefreshReinitialisesOnlyWhenTheSettingsKeyChanges) {
    FixedIdsTrace t;
    t.trace(2, "f.cpp", 1, "f", L"a");
    EXPECT_EQ(t.reinitCount, 0);  // key absent, file open
    registry.createKey("Software\\Arvonics\\LogD");
    clock.advance(std::chrono::seconds(31));
    t.trace(2, "f.cpp", 1, "f", L"b");
    EXPECT_EQ(t.reinitCount, 1);
    clock.advance(std::chrono::seconds(31));
    t.trace(2, "f.cpp", 1, "f", L"c");
    EXPECT_EQ(t.reinitCount, 1);  // same stamp as recorded
    registry.writeValue("Software\\Arvonics\\LogD", "Level", "2");
    clock.advance(std::chrono::seconds(31));
    t.trace(2, "f.cpp", 1, "f", L"d");
    EXPECT_EQ(t.reinitCount, 2);
    const std::wstring log = logText();
    EXPECT_EQ(std::count(log.begin(), log.end(), L'\n'), 4);
}

// The size limit comes from the settings key; past it the log is set aside
// as "<log>.1", replacing the one before, and a new log starts under its name.
TEST_F(TraceTest, LogIsSetAsideAtItsSizeLimit) {
    const std::string key = "Software\\Arvonics\\LogD";
    struct Case {
        const char* name;
        const char* setting;  // nullptr: value absent
        uint64_t limit;
    } const cases[] = {
        {"default", nullptr, 16u << 20},
        {"bytes", "100000", 100000},
        {"raised to the least", "10", 64u << 10},
        {"never", "0", 0},
        {"unreadable gives the default", "lots", 16u << 20},
    };
    for (const Case& c : cases) {
        if (c.setting) registry.writeValue(key, "MaxLogFileSize", c.setting);
        else registry.deleteValue(key, "MaxLogFileSize");
        // The object is built after the value is stored, so it starts with that limit. 10 is below
        // the least limit and becomes 64 x 1024 = 65536, while 0 turns the limit off.
        FixedIdsTrace t;
        EXPECT_EQ(t.maxLogBytes(), c.limit) << c.name;
    }

    registry.writeValue(key, "MaxLogFileSize", "65536");
    files.writeFileAtomic(kLog, "");
    FixedIdsTrace writer, other;
    const std::wstring pad(1000, L'p');
    int lines = 0;
    auto count = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    // One second per line, so each line looks at the log first.
    auto write = [&](FixedIdsTrace& t) {
        clock.advance(std::chrono::seconds(1));
        t.trace(2, "f.cpp", ++lines, "f", L"%s", pad.c_str());
    };
    const std::string previous = std::string(kLog) + ".1";
    while (files.contents(previous).empty() && lines < 200) write(writer);
    const std::string first = files.contents(previous);
    EXPECT_GE(first.size(), 65536u);
    EXPECT_LT(first.size(), 65536u + 1100u);
    EXPECT_EQ(count(first), lines - 1);
    EXPECT_EQ(count(files.contents(kLog)), 1) << "the line that found the limit starts the new log";
    // The other object follows the name to the new log.
    write(other);
    EXPECT_EQ(files.contents(previous), first);
    EXPECT_EQ(count(files.contents(kLog)), 2);
    // Only one earlier log is kept.
    const int before = lines;
    while (files.contents(previous) == first && lines < 400) write(writer);
    EXPECT_EQ(count(files.contents(previous)), lines - before + 1) << "the two lines of the new log and all but the last after them";
    EXPECT_EQ(count(files.contents(kLog)), 1);
}

TEST_F(TraceTest, LogFolderAppearingLaterMovesTheLog) {
    folders.setLocalAppData(std::string("/later"));
    FixedIdsTrace t;
    t.lineParts = 0;
    t.trace(2, "f.cpp", 1, "f", L"cwd");
    files.addDirectory("/later/Corvantis/TaviClient");
    // The new key and the 31 s make the next call re-initialise, which looks for the folder again.
    // That also resets lineParts, so the second line carries a timestamp and the first does not.
    registry.createKey("Software\\Arvonics\\LogD");
    clock.advance(std::chrono::seconds(31));
    t.trace(2, "f.cpp", 2, "f", L"moved");
    EXPECT_EQ(files.contents("KTTraceLog.log"), "INFO|f|1|cwd\r\n");
    EXPECT_EQ(files.contents("/later/Corvantis/TaviClient/KTTraceLog.log"), "14-Nov-23 22:13:51|INFO|f|2|moved\r\n");
}

TEST_F(TraceTest, FileMutexResults) {
    FixedIdsTrace t;
    t.lineParts = 0;
    // A wait that times out or fails does not hold the mutex, so those lines are dropped and the
    // debugger is told. An abandoned mutex does pass to the waiter, so that line is written all
    // the same.
    sync.forceResult("ArvDebugFileMutex", pf::WaitResult::TimedOut);
    t.trace(2, "f.cpp", 1, "f", L"lost");
    EXPECT_TRUE(debugSaw(L"ArvUtil: Debug File Mutex could not be acquired.  Result 258, Error 0"));
    sync.forceResult("ArvDebugFileMutex", pf::WaitResult::Failed);
    t.trace(2, "f.cpp", 2, "f", L"lost too");
    EXPECT_TRUE(debugSaw(L"ArvUtil: Debug File Mutex could not be acquired.  Result -1, Error 5"));
    sync.forceResult("ArvDebugFileMutex", pf::WaitResult::Abandoned);
    t.trace(2, "f.cpp", 3, "f", L"kept");
    EXPECT_TRUE(debugSaw(L"ArvUtil: Debug File Mutex was abandoned"));
    t.trace(2, "f.cpp", 4, "f", L"normal");
    EXPECT_EQ(logText(), L"INFO|f|3|kept\r\nINFO|f|4|normal\r\n");
}

TEST_F(TraceTest, MissingMutexDropsFileLinesSilently) {
    sync.failOpen(EACCES);
    FixedIdsTrace t;
    EXPECT_TRUE(debugSaw(L"ArvUtil (KTOConfig4): Unable to create mutex ArvDebugFileMutex, error 13"));
    // The file sink stays active, with no fallback to the debugger, although without the mutex the
    // line is dropped.
    EXPECT_EQ(t.activeSinks, kTraceSinkFile);
    t.trace(2, "f.cpp", 1, "f", L"dropped");
    EXPECT_EQ(files.contents(kLog), "");
}

// UTF-16LE bytes of a text, as the daemon receives them.
std::string utf16le(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) {
        uint32_t u = static_cast<uint32_t>(c);
        auto unit = [&](uint32_t v) {
            out += static_cast<char>(v & 0xFF);
            out += static_cast<char>(v >> 8);
        };
        // A character beyond 0xFFFF becomes two units. For U+1F600, 0x1F600 - 0x10000 = 0xF600;
        // the upper ten bits give 0xD83D and the lower ten 0xDE00, so the bytes are 3D D8 00 DE.
        if (u >= 0x10000) {
            u -= 0x10000;
            unit(0xD800 | (u >> 10));
            unit(0xDC00 | (u & 0x3FF));
        } else {
            unit(u);
        }
    }
    return out;
}

TEST_F(TraceTest, DaemonSinkWritesUtf16AndReconnectsOnce) {
    pipe.listen("ArvTrace");
    FixedIdsTrace t;
    t.requestSinks(kTraceSinkDaemon);
    EXPECT_TRUE(debugSaw(L"GetTracerHandle not found"));
    EXPECT_EQ(t.activeSinks, kTraceSinkDaemon);
    EXPECT_EQ(t.lineParts.load(), kTracePartIds);  // the daemon stamps lines itself
    t.trace(1, "f.cpp", 9, "f", L"\U0001F600 up");
    const std::wstring line1 = L"KTOConfig4|4321|  17||ERROR|f|9|\U0001F600 up\r\n";
    EXPECT_EQ(pipe.received("ArvTrace"), utf16le(line1));
    ArvHandle h = nullptr;
    EXPECT_TRUE(t.tracerHandle(&h));

    pipe.close("ArvTrace");  // daemon gone: one reconnect, which fails; the line is dropped
    t.trace(2, "f.cpp", 10, "f", L"lost");
    EXPECT_TRUE(debugSaw(L"ArvTrace KTOConfig4: failed to write to trace pipe, error 32"));
    EXPECT_TRUE(debugSaw(L"ArvTrace KTOConfig4: failed to open trace pipe ArvTrace, error 111"));

    pipe.listen("ArvTrace");  // back: the next line reconnects and goes through
    t.trace(2, "f.cpp", 11, "f", L"back");
    // Only the new line arrives: the one written while the daemon was away is not kept for later.
    EXPECT_EQ(pipe.received("ArvTrace"), utf16le(L"KTOConfig4|4321|  17||INFO|f|11|back\r\n"));

    t.requestSinks(kTraceSinkFile);  // closing the pipe brings the timestamp back
    EXPECT_EQ(t.lineParts.load(), kTracePartIds | kTracePartTimestamp);
    EXPECT_FALSE(t.tracerHandle(&h));
    // A refused request also overwrites h, so the handle obtained earlier is not left in it.
    EXPECT_EQ(h, kArvInvalidHandle);
}

TEST_F(TraceTest, AbsentDaemonFallsBackToTheFile) {
    FixedIdsTrace t;
    t.requestSinks(kTraceSinkDaemon);
    EXPECT_TRUE(debugSaw(L"Failed to set up tracing daemon, trying file"));
    EXPECT_EQ(t.activeSinks, kTraceSinkFile);
    // setupOk tells whether the requested sink was obtained, not whether a line can be written:
    // the file fallback is active and it is still false.
    EXPECT_FALSE(t.setupOk);
}

TEST_F(TraceTest, ShutdownClosesEverythingAndDropsLaterLines) {
    FixedIdsTrace t;
    t.lineParts = 0;
    t.trace(2, "f.cpp", 1, "f", L"before");
    t.shutdown();
    EXPECT_FALSE(t.fileHandle);
    EXPECT_FALSE(t.mutexHandle);
    EXPECT_FALSE(t.pipeHandle);
    // Nothing is reopened for a late line: it is dropped, and the log ends with the line before
    // shutdown().
    t.trace(2, "f.cpp", 2, "f", L"after");
    EXPECT_EQ(logText(), L"INFO|f|1|before\r\n");
}

TEST(GlobalTracer, HandleIsInvalidWithoutDaemon) {
    ArvHandle h = nullptr;
    EXPECT_FALSE(GetTracerHandle(&h));
    EXPECT_EQ(h, kArvInvalidHandle);
    // A null result pointer is tolerated and also gives false.
    EXPECT_FALSE(GetTracerHandle(nullptr));
}

}  // namespace
}  // namespace kto::test
