// The small services: UTF-8, named mutexes, the daemon pipe, folders, errors.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/DebugOut.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/Module.h"
#include "platform/Pipe.h"
#include "platform/Sync.h"
#include "platform/Utf8.h"

namespace kto::platform {
namespace {

namespace fs = std::filesystem;

// Exercises the platform services through their factories and free functions, checking return
// values and the effects left on disk, in the environment or on a socket. TempDir gives a test a
// folder named after the process id, made in the constructor and deleted with its contents in the
// destructor; two instances alive at once in one process would share that folder. Env changes a
// variable read by a Linux backend and restores the former state when its scope ends. Declare the
// folder before the objects that use it, since destruction runs in reverse.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("kto-plat-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Sets an environment variable for a scope.
struct Env {
    std::string name;
    // Empty when the variable was not set, so the destructor can unset it again instead of leaving
    // an empty value behind.
    std::optional<std::string> old;
    Env(const char* n, const char* v) : name(n) {
        // Copied into a string before the change, because a later setenv or unsetenv may
        // invalidate the pointer from getenv.
        if (const char* o = std::getenv(n)) old = o;
        // A null v means the variable is absent for the whole scope.
        if (v) ::setenv(n, v, 1);
        else ::unsetenv(n);
    }
    ~Env() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

TEST(Utf8, Table) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    // One row or more for each UTF-8 length from one to four bytes. U+20AC shows the split: its
    // bits divide into 0x2, 0x02 and 0x2C, which give E2, 82 and AC.
    const Case cases[] = {
        {L"", ""},
        {L"abc", "abc"},
        {L"\u00E9", "\xC3\xA9"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf8(c.wide), c.utf8);
        EXPECT_EQ(fromUtf8(c.utf8), c.wide);
    }
    // Invalid both ways becomes U+FFFD.
    EXPECT_EQ(toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(toUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    // The literal is split because a hex escape takes every hex digit after it, so an unbroken
    // "\xFFb" would be read as one number.
    EXPECT_EQ(fromUtf8("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(fromUtf8("\xC3"), L"\uFFFD");                 // cut short
    EXPECT_EQ(fromUtf8("\xC0\xAF"), L"\uFFFD");             // overlong '/'
    EXPECT_EQ(fromUtf8("\xED\xA0\x80"), L"\uFFFD");         // encoded surrogate
    EXPECT_EQ(fromUtf8("\xE2\x82" "A"), L"\uFFFDA");        // resyncs on the next lead byte
}

TEST(Utf8, IntoRefusesWhatDoesNotFit) {
    char buf[4];
    // Exactly four bytes fit in four, so no room is kept for a terminating zero.
    EXPECT_EQ(toUtf8Into(L"abcd", buf, 4), 4u);
    EXPECT_EQ(toUtf8Into(L"abcde", buf, 4), kNoFit);
    EXPECT_EQ(toUtf8Into(L"ab\u20AC", buf, 4), kNoFit);  // 5 bytes
    EXPECT_EQ(toUtf8Into(L"a\u20AC", buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "a\xE2\x82\xAC");
}

TEST(LinuxSync, ThreadsAndOpenFilesExcludeEachOtherAndWaitsAreBounded) {
    TempDir dir;
    auto sync = makeLinuxSync();
    std::unique_ptr<NamedMutex> a, b;
    ASSERT_EQ(sync->openMutex("ArvDebugFileMutex", dir.path.string(), a), 0);
    ASSERT_EQ(sync->openMutex("ArvDebugFileMutex", dir.path.string(), b), 0);
    EXPECT_TRUE(fs::exists(dir.path / "ArvDebugFileMutex.lock"));
    {
        MutexLock held(*a, std::chrono::milliseconds(0));
        ASSERT_EQ(held.result(), WaitResult::Acquired);
        // Another thread on the same object, and another open of the same lock file.
        WaitResult sameObject = WaitResult::Acquired;
        // sameObject starts as Acquired, the result the check rejects, so the thread must
        // overwrite it. It is read only after join, which orders the two accesses.
        std::thread t([&] {
            MutexLock l(*a, std::chrono::milliseconds(20));
            sameObject = l.result();
        });
        t.join();
        EXPECT_EQ(sameObject, WaitResult::TimedOut);
        MutexLock other(*b, std::chrono::milliseconds(20));
        EXPECT_EQ(other.result(), WaitResult::TimedOut);
    }
    // Both earlier holders are gone with the block, so a zero wait is enough to take a free lock.
    MutexLock again(*b, std::chrono::milliseconds(0));
    EXPECT_EQ(again.result(), WaitResult::Acquired);
    std::unique_ptr<NamedMutex> c;
    EXPECT_EQ(sync->openMutex("../escape", dir.path.string(), c), EINVAL);
    EXPECT_EQ(sync->openMutex("m", (dir.path / "missing").string(), c), ENOENT);
}

TEST(LinuxSync, PlantedLinkIsNotFollowed) {
    TempDir dir;
    // The link dangles: an open that followed it and created the file would make "target" appear,
    // which the last check rules out.
    fs::create_symlink(dir.path / "target", dir.path / "M.lock");
    std::unique_ptr<NamedMutex> m;
    EXPECT_EQ(makeLinuxSync()->openMutex("M", dir.path.string(), m), ELOOP);
    EXPECT_FALSE(fs::exists(dir.path / "target"));
}

TEST(LinuxFiles, AppendAndReplaceWhole) {
    TempDir dir;
    auto files = makeLinuxFiles();
    const std::string path = (dir.path / "log.txt").string();
    std::unique_ptr<AppendFile> f1, f2;
    ASSERT_EQ(files->openAppend(path, f1), 0);
    ASSERT_EQ(files->openAppend(path, f2), 0);
    EXPECT_EQ(f1->append("one\r\n", 5), 0);
    EXPECT_EQ(f2->append("two\r\n", 5), 0);  // both land at the end
    // f1 last wrote when the file was 5 bytes long. Writing on from there would overwrite "two",
    // so this append must go to the current end, at byte 10.
    EXPECT_EQ(f1->append("three\r\n", 7), 0);
    std::string text;
    EXPECT_EQ(files->readFile(path, text), 0);
    EXPECT_EQ(text, "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(files->writeFileAtomic(path, "new"), 0);
    EXPECT_EQ(files->readFile(path, text), 0);
    EXPECT_EQ(text, "new");
    // Only log.txt may remain: the atomic replacement must leave no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    EXPECT_TRUE(files->isDirectory(dir.path.string()));
    EXPECT_FALSE(files->isDirectory(path));
    std::unique_ptr<AppendFile> f3;
    EXPECT_EQ(files->openAppend((dir.path / "no" / "x").string(), f3), ENOENT);
    EXPECT_EQ(files->writeFileAtomic((dir.path / "no" / "x").string(), "x"), ENOENT);
}

TEST(LinuxPipe, WritesReachTheDaemonAndAbsenceIsAnError) {
    TempDir dir;
    Env env("KTO_PIPE_DIR", dir.path.c_str());
    auto pipe = makeLinuxPipe();
    std::unique_ptr<PipeConnection> c;
    EXPECT_EQ(pipe->connect("ArvTrace", c), ENOENT);  // no daemon: an error, quietly

    // The test plays the daemon, listening on a stream socket whose file name is the pipe name
    // inside KTO_PIPE_DIR.
    const int srv = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(srv, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string path = (dir.path / "ArvTrace").string();
    std::strcpy(sa.sun_path, path.c_str());
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(srv, 4), 0);
    ASSERT_EQ(pipe->connect("ArvTrace", c), 0);
    const int peer = ::accept(srv, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // The length is passed explicitly because the data holds zero bytes, at which a C string would
    // end.
    EXPECT_EQ(c->write("h\0i\0", 4), 0);
    char got[4] = {};
    // MSG_WAITALL is needed since a stream socket may hand over the four bytes in pieces.
    EXPECT_EQ(::recv(peer, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::memcmp(got, "h\0i\0", 4), 0);

    std::unique_ptr<PipeConnection> dup;
    EXPECT_EQ(pipe->duplicate(c->nativeHandle(), dup), 0);
    EXPECT_NE(dup->nativeHandle(), c->nativeHandle());

    // The daemon goes away: writes fail with an error, not SIGPIPE.
    ::close(peer);
    ::close(srv);
    int e = 0;
    // Stops at the first error. If ten writes all succeed, e stays 0 and the check below fails.
    for (int i = 0; i < 10 && e == 0; ++i) e = c->write("xxxx", 4);
    EXPECT_TRUE(e == EPIPE || e == ECONNRESET) << e;
    EXPECT_EQ(pipe->connect("../x", c), EINVAL);
}

TEST(LinuxKnownFolders, LocalAppData) {
    auto k = makeLinuxKnownFolders();
    {
        Env x("XDG_DATA_HOME", "/data/home/");
        EXPECT_EQ(k->localAppData(), "/data/home");
    }
    {
        // A relative XDG_DATA_HOME is passed over, and the folder is then built from HOME.
        Env x("XDG_DATA_HOME", "relative/ignored");
        Env h("HOME", "/home/someone");
        EXPECT_EQ(k->localAppData(), "/home/someone/.local/share");
    }
    {
        Env x("XDG_DATA_HOME", nullptr);
        Env h("HOME", "/home/other/");
        EXPECT_EQ(k->localAppData(), "/home/other/.local/share");
    }
}

TEST(LinuxModule, OwnFolderIsWhereThisCodeLies) {
    char exe[4096] = {};
    // readlink writes no terminator, so one byte of the zeroed buffer is held back for it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // The layers are linked statically into this test program.
    EXPECT_EQ(fs::path(makeLinuxModule()->ownFolder()), fs::canonical(exe).parent_path());
    EXPECT_EQ(makeLinuxModule()->mainProgramSymbol("no_such_symbol_here"), nullptr);
}

TEST(ErrorText, Texts) {
    EXPECT_EQ(errnoText(ENOENT), L"No such file or directory");
    EXPECT_EQ(resultCodeText(0x80070057u), L"The parameter is incorrect.");
    // EACCES is 13, so the code is 0x8007000D, and its low part is looked up as an errno value.
    EXPECT_EQ(resultCodeText(0x80070000u | EACCES), L"Permission denied");
    EXPECT_EQ(resultCodeText(0x12345678u), L"Error 0x12345678");
    // A positive error is combined with 0x80070000, so 2 becomes 0x80070002; the negative value
    // below passes through unchanged.
    EXPECT_EQ(resultFromError(2), static_cast<int32_t>(0x80070002u));
    EXPECT_EQ(resultFromError(-5), -5);
}

TEST(SimServices, DebugOutKeepsTexts) {
    SimDebugOut d;
    d.write(L"one");
    d.write(L"two\r\n");
    EXPECT_EQ(d.texts(), (std::vector<std::wstring>{L"one", L"two\r\n"}));
    d.clear();
    EXPECT_TRUE(d.texts().empty());
}

}  // namespace
}  // namespace kto::platform
