// Lines kept together and written a batch at a time (ktoconfig's way): two
// processes writing at once leave every line whole, once and in each
// process's order; a process that ends with exit() (a failed command), with
// an error line before an abrupt _exit, or through the interrupt clean-up
// loses none of its lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AbruptEnd.h"
#include "tests/bestpractices/DocumentFiles.h"
#include "trace/ArvTrace.h"

namespace {

namespace fs = std::filesystem;

// A log folder of the test's own, removed at the end.
struct LogFolder {
    fs::path root;
    explicit LogFolder(const std::string& name)
        : root(kto::test::trustedScratch() / (name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root / "Corvantis" / "TaviClient");
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    }
    ~LogFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::vector<std::string> lines() const {
        std::ifstream in(root / "Corvantis" / "TaviClient" / "KTTraceLog.log", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::vector<std::string> out;
        const std::string text = all.str();
        for (size_t pos = 0; pos < text.size();) {
            const size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) {
                out.push_back("UNTERMINATED " + text.substr(pos));
                break;
            }
            out.push_back(text.substr(pos, end - pos));
            pos = end + 2;
        }
        return out;
    }
};

// Runs each body in a child process, all at once; their exit statuses.
std::vector<int> inProcesses(const std::vector<std::function<void()>>& bodies) {
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    std::vector<int> statuses;
    for (pid_t pid : children) {
        int status = 0;
        statuses.push_back(pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                                              : -1);
    }
    return statuses;
}

// "writer W line N" lines: each once, whole, and in order per writer.
void expectInOrder(const std::vector<std::string>& lines, int writers, int perWriter) {
    const std::string pad(100, 'x');
    std::vector<int> next(static_cast<size_t>(writers), 0);
    size_t bad = 0;
    for (const std::string& line : lines) {
        const size_t body = line.find("||INFO|Kept::run|");
        int src = 0, w = -1, n = -1, used = 0;
        if (body == std::string::npos ||
            std::sscanf(line.c_str() + body, "||INFO|Kept::run|%d|writer %d line %d %n", &src, &w, &n, &used) != 3 ||
            w < 0 || w >= writers || line.substr(body + static_cast<size_t>(used)) != pad ||
            n != next[static_cast<size_t>(w)]) {
            if (++bad < 5) ADD_FAILURE() << "out of place or mangled: " << line;
            continue;
        }
        ++next[static_cast<size_t>(w)];
    }
    EXPECT_EQ(bad, 0u);
    for (int w = 0; w < writers; ++w) EXPECT_EQ(next[static_cast<size_t>(w)], perWriter) << "writer " << w;
}

TEST(TraceKeptLines, TwoProcessesAtOnceKeepEveryLineWholeAndInOrder) {
    LogFolder folder("kto-kept");
    constexpr int kLines = 3000;  // about 180 bytes each: many batches per process
    auto writer = [](int w) {
        return [w] {
            ArvTrace t;
            t.keepLinesTogether();
            const std::wstring pad(100, L'x');
            for (int i = 0; i < kLines; ++i)
                t.trace(2, __FILE__, __LINE__, "Kept::run", L"writer %d line %d %s", w, i, pad.c_str());
        };
    };
    EXPECT_EQ(inProcesses({writer(0), writer(1)}), (std::vector<int>{0, 0}));
    expectInOrder(folder.lines(), 2, kLines);
}

// The process's own trace object, as ktoconfig sets it up.
void traceLines(int writer, int count) {
    arvTraceKeepLinesTogether();
    const std::wstring pad(100, L'x');
    for (int i = 0; i < count; ++i)
        KTO_TRACE(2, "Kept::run", L"writer %d line %d %s", writer, i, pad.c_str());
}

TEST(TraceKeptLines, NoLineIsLostWhenTheProcessEnds) {
    LogFolder folder("kto-kept-end");
    const std::vector<std::function<void()>> endings = {
        // A failed command: exit() with a status.
        [] {
            traceLines(0, 5);
            std::exit(1);
        },
        // An error line goes out at once, with what was kept before it.
        [] {
            traceLines(1, 4);
            KTO_TRACE(1, "Kept::run", L"writer 1 line 4 %s", std::wstring(100, L'x').c_str());
            ::_exit(3);
        },
        // An interrupt: the clean-up actions, then _exit.
        [] {
            traceLines(2, 5);
            kto::platform::runAbruptEndActions();
            ::_exit(130);
        },
    };
    EXPECT_EQ(inProcesses(endings), (std::vector<int>{1, 3, 130}));
    std::vector<std::string> lines;
    for (std::string& line : folder.lines())
        if (line.find("Kept::run") != std::string::npos) {
            // The error line of writer 1 reads as the others for the check.
            if (const size_t e = line.find("||ERROR|"); e != std::string::npos) line.replace(e, 8, "||INFO|");
            lines.push_back(line);
        }
    expectInOrder(lines, 3, 5);
}

}  // namespace
