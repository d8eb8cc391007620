// Many processes, each with two threads, append to one log through the real
// file lock: every line arrives whole, once, never mixed with another; the
// same holds while the log is set aside at its size limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bestpractices/DocumentFiles.h"
#include "platform/Registry.h"
#include "trace/ArvTrace.h"

namespace {

// The whole run writes 8 * 2 * 1000 = 16,000 lines, the total the first test compares with.
constexpr int kProcesses = 8;
constexpr int kThreads = 2;
constexpr int kLinesPerThread = 1000;  // 2,000 lines per process

// Body of one child. Both threads share a single ArvTrace, so lines compete inside the process as
// well as between processes.
void tracerProcess(int proc) {
    ArvTrace t;
    const std::wstring pad(120, L'x');
    std::vector<std::thread> threads;
    // The lambda takes th by value because the loop changes it while threads run; the rest is
    // taken by reference and outlives them through the join below.
    for (int th = 0; th < kThreads; ++th)
        threads.emplace_back([&, th] {
            for (int i = 0; i < kLinesPerThread; ++i)
                t.trace(2, __FILE__, __LINE__, "Cross::run", L"proc %d thread %d line %d %s", proc, th, i,
                        pad.c_str());
        });
    // Must come before t and pad go out of scope, and destroying a thread that is still joinable
    // would end the process.
    for (auto& th : threads) th.join();
}

// Runs body(0) .. body(count - 1) each in a child process, all at once, and
// waits for them.
void inProcesses(int count, const std::function<void(int)>& body) {
    // Every child is started before the first wait; waiting inside the first loop would run them
    // one after another and leave nothing to compete for the lock.
    std::vector<pid_t> children;
    for (int p = 0; p < count; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child leaves through _exit, so it runs neither the destructors of the calling
            // test nor the rest of the test program. A cleanup object in the caller therefore acts
            // in the parent alone.
            body(p);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal fails the first half, one that ended with an error the
        // second.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// seen[writer][line]: how often each line was found.
void expectEachLineOnce(const std::vector<std::vector<int>>& seen) {
    // Totals are compared once at the end, so a bad run gives two numbers and not thousands of
    // failures.
    size_t missing = 0, doubled = 0;
    for (const auto& s : seen)
        for (int n : s) {
            missing += n == 0;
            doubled += n > 1;
        }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(doubled, 0u);
}

TEST(TraceCrossProcess, LinesFromManyProcessesStayWhole) {
    namespace fs = std::filesystem;
    const fs::path root = kto::test::trustedScratch() / ("kto-trace-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Corvantis" / "TaviClient");
    // Set before the fork, because the children inherit the environment as it is at that moment.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", root.c_str(), 1), 0);

    inProcesses(kProcesses, tracerProcess);

    std::ifstream in(root / "Corvantis" / "TaviClient" / "KTTraceLog.log", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<std::vector<int>> seen(kProcesses * kThreads, std::vector<int>(kLinesPerThread, 0));
    const std::string pad(120, 'x');
    size_t pos = 0, lines = 0, bad = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "last line unterminated";
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        ++lines;
        // Parsing starts at this marker, and the text before it is checked through the fixed
        // column of "|KTOConfig4|" further down.
        const size_t body = line.find("||INFO|Cross::run|");
        int src = 0, p = -1, th = -1, i = -1, used = 0;
        // %n stores how many characters were read and is not counted in the result, so four
        // numbers mean success. What follows must be exactly the 120 x characters; a fragment of
        // another line in the tail makes the comparison fail. The tests run left to right, so used
        // is read only after sscanf matched.
        if (body == std::string::npos ||
            std::sscanf(line.c_str() + body, "||INFO|Cross::run|%d|proc %d thread %d line %d %n", &src, &p, &th, &i,
                        &used) != 4 ||
            line.substr(body + used) != pad || p < 0 || p >= kProcesses || th < 0 || th >= kThreads || i < 0 ||
            i >= kLinesPerThread || line.find("|KTOConfig4|") != 18) {
            // Reports the first four mangled lines and just counts the others.
            if (++bad < 5) ADD_FAILURE() << "mangled line: " << line;
            continue;
        }
        // Writers are numbered across processes: process 3, thread 1 is 3 * 2 + 1 = 7.
        ++seen[p * kThreads + th][i];
    }
    EXPECT_EQ(bad, 0u);
    // The total alone would not do, since one lost and one doubled line cancel out; the table
    // checked next tells them apart.
    EXPECT_EQ(lines, size_t{kProcesses * kThreads * kLinesPerThread});
    expectEachLineOnce(seen);
    fs::remove_all(root);
}

// Two processes write across the size limit: the log is set aside once as
// "KTTraceLog.log.1" and a new one started under the same name, and between
// the two files every line is there once and whole.
TEST(TraceCrossProcess, RotationAtTheSizeLimitLosesAndSplitsNoLine) {
    namespace fs = std::filesystem;
    constexpr int kWriters = 2;
    constexpr int kLines = 1500;  // about 210 bytes each: 630 KB in all, one limit and a half
    // 409,600 bytes. About 630,000 are written, so the log passes the limit once and some 220,000
    // bytes remain for the new file, too few for a second change.
    constexpr uint32_t kLimit = 400 * 1024;
    const fs::path root = kto::test::trustedScratch() / ("kto-trace-rot-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Corvantis" / "TaviClient");
    // Removes the folder even when an ASSERT leaves the test early. The error_code overload keeps
    // the destructor from throwing.
    struct RemovedAtEnd {
        fs::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{root};
    ASSERT_EQ(::setenv("XDG_DATA_HOME", root.c_str(), 1), 0);
    auto settings = kto::platform::makeDirectoryRegistry((root / "registry").string());
    ASSERT_EQ(kto::platform::writeDword(*settings, "Software\\Arvonics\\LogD", "MaxLogFileSize", kLimit), 0);

    inProcesses(kWriters, [&](int p) {
        // Done inside the child, so the registry in use in the parent stays as it was.
        kto::platform::setRegistry(settings.get());
        ArvTrace t;
        const std::wstring pad(120, L'x');
        for (int i = 0; i < kLines; ++i)
            t.trace(2, __FILE__, __LINE__, "Cross::run", L"proc %d thread 0 line %d %s", p, i, pad.c_str());
    });

    const fs::path folder = root / "Corvantis" / "TaviClient";
    ASSERT_TRUE(fs::exists(folder / "KTTraceLog.log.1")) << "the log was not set aside";
    // The old file must have reached the limit before it was set aside, and the new one must still
    // be below it.
    EXPECT_GE(fs::file_size(folder / "KTTraceLog.log.1"), kLimit);
    EXPECT_LT(fs::file_size(folder / "KTTraceLog.log"), kLimit);
    std::vector<std::vector<int>> seen(kWriters, std::vector<int>(kLines, 0));
    size_t bad = 0;
    // Both files count into the same table, so a line written to the old and the new log shows up
    // as doubled.
    for (const char* name : {"KTTraceLog.log.1", "KTTraceLog.log"}) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        for (size_t pos = 0; pos < text.size();) {
            const size_t end = text.find("\r\n", pos);
            ASSERT_NE(end, std::string::npos) << name << ": last line unterminated";
            const std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            const size_t body = line.find("||INFO|Cross::run|");
            int src = 0, p = -1, i = -1, used = 0;
            // As in the first test, but the thread number is literal text here, which leaves three
            // numbers to convert.
            if (body == std::string::npos ||
                std::sscanf(line.c_str() + body, "||INFO|Cross::run|%d|proc %d thread 0 line %d %n", &src, &p, &i,
                            &used) != 3 ||
                line.substr(body + used) != std::string(120, 'x') || p < 0 || p >= kWriters || i < 0 || i >= kLines) {
                if (++bad < 5) ADD_FAILURE() << name << ": mangled line: " << line;
                continue;
            }
            ++seen[p][i];
        }
    }
    EXPECT_EQ(bad, 0u);
    expectEachLineOnce(seen);
}

}  // namespace
