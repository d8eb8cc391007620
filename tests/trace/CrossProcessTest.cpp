// Many processes, each with two threads, append to one log through the real
// file lock: every line arrives whole, once, never mixed with another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace/ArvTrace.h"

namespace {

constexpr int kProcesses = 8;
constexpr int kThreads = 2;
constexpr int kLinesPerThread = 1000;  // 2,000 lines per process

void tracerProcess(int proc) {
    ArvTrace t;
    const std::wstring pad(120, L'x');
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; ++th)
        threads.emplace_back([&, th] {
            for (int i = 0; i < kLinesPerThread; ++i)
                t.trace(2, __FILE__, __LINE__, "Cross::run", L"proc %d thread %d line %d %s", proc, th, i,
                        pad.c_str());
        });
    for (auto& th : threads) th.join();
}

TEST(TraceCrossProcess, LinesFromManyProcessesStayWhole) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kto-trace-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "Corvantis" / "TaviClient");
    ASSERT_EQ(::setenv("XDG_DATA_HOME", root.c_str(), 1), 0);

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            tracerProcess(p);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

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
        const size_t body = line.find("||INFO|Cross::run|");
        int src = 0, p = -1, th = -1, i = -1, used = 0;
        if (body == std::string::npos ||
            std::sscanf(line.c_str() + body, "||INFO|Cross::run|%d|proc %d thread %d line %d %n", &src, &p, &th, &i,
                        &used) != 4 ||
            line.substr(body + used) != pad || p < 0 || p >= kProcesses || th < 0 || th >= kThreads || i < 0 ||
            i >= kLinesPerThread || line.find("|KTOConfig4|") != 18) {
            if (++bad < 5) ADD_FAILURE() << "mangled line: " << line;
            continue;
        }
        ++seen[p * kThreads + th][i];
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(lines, size_t{kProcesses * kThreads * kLinesPerThread});
    size_t missing = 0, doubled = 0;
    for (const auto& s : seen)
        for (int n : s) {
            missing += n == 0;
            doubled += n > 1;
        }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(doubled, 0u);
    fs::remove_all(root);
}

}  // namespace
